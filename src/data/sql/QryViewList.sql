SELECT ViewID, ViewName FROM MetaData_Views ORDER BY ViewName
