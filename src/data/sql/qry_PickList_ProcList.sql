SELECT so.name
FROM sysobjects so
LEFT JOIN information_schema.parameters isp
ON so.name = isp.SPECIFIC_NAME
WHERE so.xtype = 'P'
AND so.name NOT LIKE 'SP_%'
AND so.name LIKE '%[_]PickList'
GROUP BY so.name
ORDER BY so.name
