CREATE PROCEDURE MetaData_ViewProperties
    @ViewID INT
AS
SET NOCOUNT ON
SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED

SELECT ViewName, GridName, GridCaption, KeyFieldName, ProcName, Controller, Actoin,
    ShowCommandColumn, ShowAdd, ShowEdit, ShowDelete, ShowGroupPanel, PagerPosition,
    ShowPagerFirstPageButton, ShowPagerLastPageButton, ShowPagerSizeItem, PagerItems, PagerPageSize
FROM dbo.MetaData_Views
WHERE ViewID = @ViewID
