SELECT so.name, isnull(count(isp.SPECIFIC_NAME),0) AS ParamCount
FROM sysobjects so
LEFT JOIN information_schema.parameters isp
ON so.name = isp.SPECIFIC_NAME
WHERE xtype = 'P'
AND name NOT LIKE 'SP_%'
GROUP BY so.name
