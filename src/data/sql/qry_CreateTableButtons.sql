CREATE TABLE dbo.MetaData_Buttons (
    ButtonID INT IDENTITY (1,1) NOT NULL,
    ViewID INT NULL,
    ButtonName VARCHAR (100) NULL,
    ButtonCaption VARCHAR (40) NULL,
    ButtonAction VARCHAR (100) NULL,
    ButtonWidth INT NULL,
    ButtonImage VARCHAR (100) NULL,
    IsSubMenu BIT CONSTRAINT DF_MetaData_Buttons_IsSubMenu DEFAULT ((0)) NULL,
    ParentID INT NULL,
    ButtonPos INT CONSTRAINT DF_MetaData_Buttons_ButtonPos DEFAULT ((0)) NULL,
    SubMenuPos INT CONSTRAINT DF_MetaData_Buttons_SubMenuPos DEFAULT ((0)) NULL,
    ToolTip VARCHAR (200) NULL,
    IsActive BIT CONSTRAINT DF_MetaData_Buttons_IsActive DEFAULT ((1)) NULL,
    CONSTRAINT PK_MetaData_Buttons PRIMARY KEY (ButtonID),
    CONSTRAINT FK_MetaData_Buttons_MetaData_Views FOREIGN KEY (ViewID) REFERENCES dbo.MetaData_Views (ViewID)
)
