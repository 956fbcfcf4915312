BEGIN TRANSACTION
INSERT INTO MetaData_Columns(ViewID,ProcName,FieldPos,FieldName,FieldCaption) VALUES (:ViewID,:ProcName,:FieldPos,:FieldName,:FieldCaption)
COMMIT
