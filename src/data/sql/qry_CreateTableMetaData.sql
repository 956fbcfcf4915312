CREATE TABLE dbo.MetaData_Columns (
    ViewID INT NULL,
    FieldPos INT NULL,
    ProcName VARCHAR (100) NULL,
    FieldName VARCHAR (50) NULL,
    FieldCaption VARCHAR (50) NULL,
    CaptionGroup VARCHAR (50) NULL,
    IsVisable BIT CONSTRAINT DF_MetaData_Columns_IsVisable DEFAULT ((1)) NULL,
    Control INT CONSTRAINT DF_MetaData_Columns_Control DEFAULT ((0)) NULL,
    DisplayFormat VARCHAR (50) NULL,
    ColomnWidth INT CONSTRAINT DF_MetaData_Columns_ColomnWidth DEFAULT ((100)) NULL,
    ListProcedure VARCHAR (100) NULL,
    CONSTRAINT FK_MetaData_Columns_MetaData_Views FOREIGN KEY (ViewID) REFERENCES dbo.MetaData_Views (ViewID)
)
CREATE UNIQUE INDEX IX_MetaData_Columns ON dbo.MetaData_Columns (ViewID, FieldPos)
