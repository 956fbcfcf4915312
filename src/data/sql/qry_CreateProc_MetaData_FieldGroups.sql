CREATE PROCEDURE MetaData_FieldGroups
    @ViewID INT
AS
SET NOCOUNT ON
SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED

DECLARE @Item INT
DECLARE @ItemCount INT
DECLARE @GroupCaption VARCHAR (50)
DECLARE @LastCaption VARCHAR (50)

CREATE TABLE #Fields ( ID INT IDENTITY (1,1), FieldPos INT, GroupCaption VARCHAR (50) )
DECLARE @Result TABLE ( ID INT IDENTITY (1,1), GroupCaption VARCHAR (50) )

INSERT INTO #Fields (FieldPos, GroupCaption)
SELECT FieldPos, CaptionGroup FROM dbo.MetaData_Columns WHERE ViewID = @ViewID ORDER BY FieldPos

SET @Item = 1
SELECT @ItemCount = max(ID) FROM #Fields
SET @LastCaption = NULL

WHILE @Item <= @ItemCount
BEGIN
    SELECT @GroupCaption = GroupCaption FROM #Fields WHERE ID = @Item
    IF @GroupCaption <> isnull(@LastCaption, '')
    BEGIN
        INSERT INTO @Result (GroupCaption) VALUES (@GroupCaption)
        SET @LastCaption = @GroupCaption
    END
    SET @Item = @Item + 1
END

SELECT ID, GroupCaption FROM @Result ORDER BY ID
