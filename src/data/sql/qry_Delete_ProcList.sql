SELECT so.name, isnull(count(isp.SPECIFIC_NAME),0) AS ParamCount
FROM sysobjects so
LEFT JOIN information_schema.parameters isp
ON so.name = isp.SPECIFIC_NAME
WHERE so.xtype = 'P'
AND so.name NOT LIKE 'SP_%'
AND so.name LIKE '%[_]Delete'
GROUP BY so.name
