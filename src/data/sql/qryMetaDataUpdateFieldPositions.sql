UPDATE MetaData_Columns SET FieldPos = @Row WHERE ViewID = :ViewID AND FieldName = @FieldName
