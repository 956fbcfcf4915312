CREATE TABLE #Controles ( ControlID INT IDENTITY (0,1) NOT NULL, Descr VARCHAR (20) NOT NULL )
INSERT INTO #Controles VALUES('Text Box')
INSERT INTO #Controles VALUES('Combo Box')
INSERT INTO #Controles VALUES('Check Box')
INSERT INTO #Controles VALUES('Date Edit')
INSERT INTO #Controles VALUES('Image')
SELECT * FROM #Controles
