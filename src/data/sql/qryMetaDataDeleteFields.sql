DELETE FROM MetaData_Columns WHERE ViewID = :ViewID AND FieldName = @FieldName
