UPDATE MetaData_Columns SET FieldPos = :FieldPos WHERE ViewID = :ViewID AND FieldName = :FieldName
