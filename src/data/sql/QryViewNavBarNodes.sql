SELECT NavbarNodeID,CategoryName,NavBarNodesName FROM NavBarNodes nbn INNER JOIN NavBarCategories nbc ON nbn.CategoryID = nbc.CategoryID ORDER BY CategoryName,NavBarNodesName
