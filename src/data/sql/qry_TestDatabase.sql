SELECT * FROM MetaData_Views
