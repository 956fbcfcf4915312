INSERT INTO MetaData_Views ( ViewName, GridName, PagerPosition, ShowPagerFirstPageButton, ShowPagerLastPageButton, ShowPagerSizeItem, PagerPageSize ) VALUES ( :ViewName, 'GridView', 1, 1, 1, 0, 200 )
