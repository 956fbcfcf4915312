SELECT
ViewID, ViewName, GridName, DetailGridName, GridCaption, KeyFieldName, ProcName, Controller,
Action, Action_ADD, Action_UPDATE, Action_DELETE, ShowVisibleComponent, ShowRefresh,
ShowAdd, ShowEdit, ShowDelete, ShowExport, ShowGroupPanel, PagerPosition, EndlessPaging,
ShowPagerFirstPageButton, ShowPagerLastPageButton, ShowPagerSizeItem, PagerItems, PagerPageSize,
AutoHeight, IsViewHeaderVisible, ViewHeaderHeight, IsViewFooterVisible, ViewFooterHeight,
ButtonFunction, ButtonFunctionParameters, EditFormCaptionAdd, EditFormCaptionEdit,
ShowFilterRow, ShowFilterRowMenu, NavBarNodeID, BeginCallBack, FocusedRowChanged,
RowDblClick, SelectionChange, Init, EndCallBack, RowClick
FROM dbo.MetaData_Views WHERE ViewID = :ViewID
