CREATE PROCEDURE MetaData_FieldProperties
    @ViewID INT,
    @FieldName VARCHAR(50)
AS
SET NOCOUNT ON
SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED

SELECT FieldPos, FieldName, FieldCaption, CaptionGroup, IsVisable, Control, DisplayFormat, ColomnWidth, ListProcedure
FROM dbo.MetaData_Columns
WHERE ViewID = @ViewID AND FieldName = @FieldName
