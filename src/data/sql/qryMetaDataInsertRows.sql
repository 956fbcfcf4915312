BEGIN TRANSACTION
INSERT INTO MetaData_Columns(ViewID,ProcName,FieldPos,FieldName,FieldCaption) VALUES (:ViewID,:ProcName,:FieldPos + @Row,@FieldName,@FieldName)
COMMIT
