CREATE TABLE #PagerPosition ( PositionID INT IDENTITY (0,1) NOT NULL, Descr VARCHAR (20) NOT NULL )
INSERT INTO #PagerPosition VALUES('Top')
INSERT INTO #PagerPosition VALUES('Bottom')
INSERT INTO #PagerPosition VALUES('TopAndBottom')
SELECT * FROM #PagerPosition
