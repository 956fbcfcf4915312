SELECT ViewID, ViewName, ProcName, NavBarNodeID
FROM MetaData_Views
ORDER BY ViewName, ViewID

SELECT ViewID, FieldPos, FieldName, ProcName, ListProcedure
FROM MetaData_Columns
ORDER BY ViewID, FieldPos, FieldName

SELECT so.name, isnull(count(isp.SPECIFIC_NAME),0) AS ParamCount
FROM sysobjects so
LEFT JOIN information_schema.parameters isp
ON so.name = isp.SPECIFIC_NAME
WHERE so.xtype = 'P'
GROUP BY so.name

SELECT NavbarNodeID
FROM NavBarNodes
