-- A small served-application database for trying Quorvil out: the metadata
-- tables with a few views, columns and buttons, the navigation bar, and some
-- business tables with their view, pick-list and editing procedures.
-- Batches are separated by GO lines.

CREATE TABLE dbo.MetaData_Views (
    ViewID INT IDENTITY (1, 1) NOT NULL,
    ViewName VARCHAR (100) NULL,
    GridName VARCHAR (100) NULL,
    DetailGridName VARCHAR (100) NULL,
    GridCaption VARCHAR (100) NULL,
    KeyFieldName VARCHAR (100) NULL,
    ProcName VARCHAR (100) NULL,
    Controller VARCHAR (100) NULL,
    Action VARCHAR (100) NULL,
    Action_ADD VARCHAR (100) NULL,
    Action_UPDATE VARCHAR (100) NULL,
    Action_DELETE VARCHAR (100) NULL,
    ShowVisibleComponent INT NULL CONSTRAINT DF_MetaData_Views_ShowVisibleComponent DEFAULT ((0)),
    ShowRefresh BIT NULL CONSTRAINT DF_MetaData_Views_ShowRefresh DEFAULT ((0)),
    ShowAdd BIT NULL CONSTRAINT DF_MetaData_Views_ShowAdd DEFAULT ((0)),
    ShowEdit BIT NULL CONSTRAINT DF_MetaData_Views_ShowEdit DEFAULT ((0)),
    ShowDelete BIT NULL CONSTRAINT DF_MetaData_Views_ShowDelete DEFAULT ((0)),
    ShowExport BIT NULL CONSTRAINT DF_MetaData_Views_ShowExport DEFAULT ((0)),
    ShowGroupPanel BIT NULL CONSTRAINT DF_MetaData_Views_ShowGroupPanel DEFAULT ((0)),
    PagerPosition INT NULL,
    EndlessPaging BIT NULL CONSTRAINT DF_MetaData_Views_EndlessPaging DEFAULT ((0)),
    ShowPagerFirstPageButton BIT NULL CONSTRAINT DF_MetaData_Views_ShowPagerFirstPageButton DEFAULT ((0)),
    ShowPagerLastPageButton BIT NULL CONSTRAINT DF_MetaData_Views_ShowPagerLastPageButton DEFAULT ((0)),
    ShowPagerSizeItem BIT NULL CONSTRAINT DF_MetaData_Views_ShowPagerSizeItem DEFAULT ((0)),
    PagerItems VARCHAR (50) NULL,
    PagerPageSize INT NULL,
    AutoHeight BIT NULL CONSTRAINT DF_MetaData_Views_AutoHeight DEFAULT ((0)),
    IsViewHeaderVisible BIT NULL CONSTRAINT DF_MetaData_Views_IsViewHeaderVisible DEFAULT ((0)),
    ViewHeaderHeight INT NULL,
    IsViewFooterVisible BIT NULL CONSTRAINT DF_MetaData_Views_IsViewFooterVisible DEFAULT ((0)),
    ViewFooterHeight INT NULL,
    ButtonFunction VARCHAR (500) NULL,
    ButtonFunctionParameters VARCHAR (250) NULL,
    EditFormCaptionAdd VARCHAR (40) NULL,
    EditFormCaptionEdit VARCHAR (40) NULL,
    ShowFilterRow BIT NULL CONSTRAINT DF_MetaData_Views_ShowFilterRow DEFAULT ((0)),
    ShowFilterRowMenu BIT NULL CONSTRAINT DF_MetaData_Views_ShowFilterRowMenu DEFAULT ((0)),
    NavBarNodeID INT NULL,
    BeginCallBack VARCHAR (500) NULL,
    FocusedRowChanged VARCHAR (500) NULL,
    RowDblClick VARCHAR (500) NULL,
    SelectionChange VARCHAR (500) NULL,
    Init VARCHAR (500) NULL,
    EndCallBack VARCHAR (500) NULL,
    RowClick VARCHAR (500) NULL,
    CONSTRAINT PK_MetaData_Views PRIMARY KEY (ViewID)
)
GO

CREATE TABLE dbo.MetaData_Columns (
    ViewID INT NULL,
    ProcName VARCHAR (100) NULL,
    FieldPos INT NULL,
    FieldName VARCHAR (50) NULL,
    FieldCaption VARCHAR (50) NULL,
    CaptionGroup VARCHAR (50) NULL,
    IsVisable BIT NULL CONSTRAINT DF_MetaData_Columns_IsVisable DEFAULT ((1)),
    Control INT NULL CONSTRAINT DF_MetaData_Columns_Control DEFAULT ((0)),
    DisplayFormat VARCHAR (50) NULL,
    ColomnWidth INT NULL CONSTRAINT DF_MetaData_Columns_ColomnWidth DEFAULT ((100)),
    ListProcedure VARCHAR (100) NULL,
    IsReadOnly BIT NULL CONSTRAINT DF_MetaData_Columns_IsReadOnly DEFAULT ((0)),
    Alignment INT NULL CONSTRAINT DF_MetaData_Columns_Alignment DEFAULT ((1)),
    CONSTRAINT FK_MetaData_Columns_MetaData_Views FOREIGN KEY (ViewID) REFERENCES dbo.MetaData_Views (ViewID)
)
CREATE UNIQUE INDEX IX_MetaData_Columns ON dbo.MetaData_Columns (ViewID, FieldPos)
GO

CREATE TABLE dbo.MetaData_Buttons (
    ButtonID INT IDENTITY (1, 1) NOT NULL CONSTRAINT PK_MetaData_Buttons PRIMARY KEY,
    ViewID INT NULL CONSTRAINT FK_MetaData_Buttons_MetaData_Views REFERENCES dbo.MetaData_Views (ViewID),
    ButtonName VARCHAR (100) NULL,
    ButtonCaption VARCHAR (40) NULL,
    ButtonAction VARCHAR (100) NULL,
    ButtonWidth INT NULL,
    ButtonImage VARCHAR (100) NULL,
    IsSubMenu BIT NULL,
    ParentID INT NULL,
    ButtonPos INT NULL,
    SubMenuPos INT NULL,
    ToolTip VARCHAR (200) NULL,
    IsActive BIT NULL
)
GO

CREATE TABLE dbo.NavBarCategories (
    CategoryID INT IDENTITY (1, 1) NOT NULL CONSTRAINT PK_NavBarCategories PRIMARY KEY,
    CategoryName VARCHAR (30) NULL
)
CREATE TABLE dbo.NavBarNodes (
    NavbarNodeID INT IDENTITY (1, 1) NOT NULL CONSTRAINT PK_NavBarNodes PRIMARY KEY,
    NavBarNodesName VARCHAR (30) NULL,
    CategoryID INT NULL CONSTRAINT FK_NavBarNodes_NavBarCategories REFERENCES dbo.NavBarCategories (CategoryID)
)
GO

-- The served application's own data.
CREATE TABLE dbo.Customers (
    CustomerID INT IDENTITY (1, 1) NOT NULL CONSTRAINT PK_Customers PRIMARY KEY,
    Name VARCHAR (50) NOT NULL,
    City VARCHAR (30) NULL,
    Country VARCHAR (30) NULL,
    Active BIT NOT NULL CONSTRAINT DF_Customers_Active DEFAULT ((1))
)
CREATE TABLE dbo.Orders (
    OrderID INT IDENTITY (1000, 1) NOT NULL CONSTRAINT PK_Orders PRIMARY KEY,
    CustomerID INT NOT NULL CONSTRAINT FK_Orders_Customers REFERENCES dbo.Customers (CustomerID),
    OrderDate DATETIME NOT NULL,
    Status VARCHAR (20) NOT NULL,
    Amount DECIMAL (10, 2) NOT NULL
)
GO

SET NOCOUNT ON
INSERT INTO NavBarCategories (CategoryName) VALUES ('Sales'), ('Administration')
INSERT INTO NavBarNodes (NavBarNodesName, CategoryID) VALUES ('Customers', 1), ('Orders', 1), ('Users', 2)

INSERT INTO Customers (Name, City, Country) VALUES
    ('Alfreds Futterkiste', 'Berlin', 'Germany'),
    ('Bólido Comidas', 'Madrid', 'Spain'),
    ('Chop-suey Chinese', 'Bern', 'Switzerland'),
    ('Du monde entier', 'Nantes', 'France')
INSERT INTO Orders (CustomerID, OrderDate, Status, Amount) VALUES
    (1, '2024-03-01 10:00', 'Open', 120.50),
    (1, '2024-03-05 14:30', 'Shipped', 75.00),
    (2, '2024-03-07 09:15', 'Open', 310.00),
    (4, '2024-03-09 16:45', 'Cancelled', 42.10)

INSERT INTO MetaData_Views (ViewName, GridName, GridCaption, KeyFieldName, ProcName, Controller, Action,
                            ShowVisibleComponent, ShowRefresh, ShowAdd, ShowEdit, ShowDelete, ShowExport,
                            PagerPosition, ShowPagerFirstPageButton, ShowPagerLastPageButton, PagerPageSize,
                            EditFormCaptionAdd, EditFormCaptionEdit, NavBarNodeID)
VALUES ('Customers', 'GridView', 'Customers', 'CustomerID', 'Customer_List', 'Customer', 'Index',
        2, 1, 1, 1, 0, 1, 1, 1, 1, 200, 'New customer', 'Edit customer', 1)
INSERT INTO MetaData_Views (ViewName, GridName, GridCaption, KeyFieldName, ProcName, Controller, Action,
                            PagerPosition, ShowPagerFirstPageButton, ShowPagerLastPageButton, PagerPageSize, NavBarNodeID)
VALUES ('Orders', 'GridView', 'Orders', 'OrderID', 'Order_List', 'Order', 'Index', 1, 1, 1, 200, 2)

INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption, CaptionGroup, IsVisable,
                              Control, DisplayFormat, ColomnWidth, ListProcedure, IsReadOnly, Alignment)
VALUES (1, 'Customer_List', 0, 'CustomerID', 'ID', 'Customer', 0, 0, NULL, 60, NULL, 1, 3),
       (1, 'Customer_List', 1, 'Name', 'Name', 'Customer', 1, 0, NULL, 200, NULL, 0, 1),
       (1, 'Customer_List', 2, 'City', 'City', 'Address', 1, 0, NULL, 120, NULL, 0, 1),
       (1, 'Customer_List', 3, 'Country', 'Country', 'Address', 1, 1, NULL, 120, 'Country_PickList', 0, 1),
       (1, 'Customer_List', 4, 'Active', 'Active', NULL, 1, 2, NULL, 60, NULL, 0, 2)

INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonCaption, ButtonAction, ButtonWidth, IsSubMenu,
                              ButtonPos, SubMenuPos, ToolTip, IsActive)
VALUES (1, 'btnOrders', 'Orders', 'ShowOrders', 80, 0, 1, 0, 'Orders of this customer', 1),
       (1, 'btnExport', 'Export', 'Export', 80, 0, 2, 0, 'Export the list', 1)
GO

-- Procedures the served application reads its grids and lists through.
CREATE PROCEDURE Customer_List @Country VARCHAR (30) = NULL AS
BEGIN
    SET NOCOUNT ON
    SELECT CustomerID, Name, City, Country, Active
    FROM dbo.Customers
    WHERE @Country IS NULL OR Country = @Country
    ORDER BY Name
END
GO

CREATE PROCEDURE Order_List @CustomerID INT AS
BEGIN
    SET NOCOUNT ON
    SELECT o.OrderID, o.OrderDate, c.Name AS Customer, o.Status, o.Amount
    FROM dbo.Orders o
    INNER JOIN dbo.Customers c ON c.CustomerID = o.CustomerID
    WHERE @CustomerID IS NULL OR o.CustomerID = @CustomerID
    ORDER BY o.OrderDate
END
GO

CREATE PROCEDURE Order_Summary_View AS
BEGIN
    SET NOCOUNT ON
    SELECT c.Name AS Customer, COUNT(o.OrderID) AS Orders, SUM(o.Amount) AS Total
    FROM dbo.Customers c
    INNER JOIN dbo.Orders o ON o.CustomerID = c.CustomerID
    GROUP BY c.Name
    ORDER BY c.Name
END
GO

CREATE PROCEDURE Country_PickList AS
BEGIN
    SET NOCOUNT ON
    SELECT DISTINCT Country FROM dbo.Customers WHERE Country IS NOT NULL ORDER BY Country
END
GO

CREATE PROCEDURE Status_PickList AS
BEGIN
    SET NOCOUNT ON
    SELECT 'Open' AS Status UNION ALL SELECT 'Shipped' UNION ALL SELECT 'Cancelled'
END
GO

CREATE PROCEDURE Customer_Add @Name VARCHAR (50), @City VARCHAR (30), @Country VARCHAR (30) AS
BEGIN
    SET NOCOUNT ON
    INSERT INTO dbo.Customers (Name, City, Country) VALUES (@Name, @City, @Country)
    SELECT SCOPE_IDENTITY() AS CustomerID
END
GO

CREATE PROCEDURE Customer_Update @CustomerID INT, @Name VARCHAR (50), @City VARCHAR (30), @Country VARCHAR (30) AS
BEGIN
    SET NOCOUNT ON
    UPDATE dbo.Customers SET Name = @Name, City = @City, Country = @Country WHERE CustomerID = @CustomerID
END
GO

CREATE PROCEDURE Customer_Delete @CustomerID INT AS
BEGIN
    SET NOCOUNT ON
    DELETE FROM dbo.Customers WHERE CustomerID = @CustomerID
END
GO
