// The data module dmData: the one connection, the catalogue of named queries
// with their declared fields, and the connect sequence with the schema bootstrap.
#pragma once

#include "untConnection.h"
#include "untQuery.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class TdmData : public QObject
{
    Q_OBJECT
public:
    explicit TdmData(QObject* AParent = nullptr);
    ~TdmData() override;

    // The creation handler: the connection closed and without a connection string.
    void DataModuleCreate();
    // Connects with the four settings, probes the schema, bootstraps it when the
    // probe or the lists fail, and loads the lists. True when the connection is
    // open and every list is loaded; never throws.
    bool QuorvilConnected(const QString& ServerName, const QString& UserName,
                          const QString& Password, const QString& aDatabaseName);
    // Opens the lists that are not open, in their order; throws the first failure.
    void LoadData();
    // Why the last QuorvilConnected failed, for the window to tell; empty after
    // a success.
    QString LastFailureCause() const;
    const std::optional<TFailure>& LastFailure() const { return FLastFailure; }

    // The SQL text of a catalogue query, as compiled into the program.
    static QString CatalogueSql(const QString& AQueryName);

    TConnection* Connection = nullptr;

    // Probe and schema bootstrap, executed by QuorvilConnected only.
    TQuery* qry_TestDatabase = nullptr;
    TQuery* qry_CreateTableViews = nullptr;
    TQuery* qry_CreateTableMetaData = nullptr;
    TQuery* qry_CreateProc_MetaData_FieldGroups = nullptr;
    TQuery* qry_CreateProc_MetaData_FieldList = nullptr;
    TQuery* qry_CreateProc_MetaData_FieldProperties = nullptr;
    TQuery* qry_CreateProc_MetaData_ViewID = nullptr;
    TQuery* qry_CreateProc_MetaData_ViewProperties = nullptr;
    // Run after the seven bootstrap statements: the seven alone make neither the
    // columns the view, column and button queries read nor the button table.
    // One column per ALTER TABLE ... ADD, which Babelfish requires as well.
    TQuery* qry_ExtendTableViews = nullptr;
    TQuery* qry_ExtendTableMetaData = nullptr;
    TQuery* qry_CreateTableButtons = nullptr;

    // Lists opened by LoadData, in its order.
    TQuery* QryProcedureList = nullptr;
    TQuery* QryViewList = nullptr;
    TQuery* QryControlList = nullptr;
    TQuery* qry_Views_ProcList = nullptr;
    TQuery* qry_Add_ProcList = nullptr;
    TQuery* qry_Update_ProcList = nullptr;
    TQuery* qry_Delete_ProcList = nullptr;
    TQuery* qry_PagerPosList = nullptr;
    TQuery* qry_PickList_ProcList = nullptr;
    TQuery* qry_PickList_Alignment = nullptr;
    TQuery* QryViewNavBarNodes = nullptr;

    // Per-view queries, edited through the main window's controls.
    TQuery* qryViewDetail = nullptr;
    TQuery* QryMetaData = nullptr;
    TQuery* QryButtons = nullptr;

    // Writing queries.
    TQuery* QrySetNewView = nullptr;
    TQuery* qryMetaDataInsert = nullptr;
    TQuery* qryMetaDataDelete = nullptr;
    TQuery* qryMetaDataDeleteField = nullptr;
    TQuery* qryMetaDataUpdateFieldPos = nullptr;
    TQuery* qry_FieldPosUp = nullptr;
    TQuery* qry_FieldPosDown = nullptr;

    // The column synchronisation's steps for many rows at once: each walks a
    // list of field names on the server (RowListParam), one statement per name
    // as the single-row queries above would send it, in one request.
    TQuery* qryMetaDataDeleteFields = nullptr;
    TQuery* qryMetaDataUpdateFieldPositions = nullptr;
    TQuery* qryMetaDataInsertRows = nullptr;

    // The view procedure's call; its text is set by the column synchronisation.
    TQuery* QryFieldlist = nullptr;

    // Declared result fields, named after their query and column.
    TField* QryProcedureListname = nullptr;
    TField* QryProcedureListParamCount = nullptr;
    TField* QryViewListViewID = nullptr;
    TField* QryViewListViewName = nullptr;
    TField* QryControlListControlID = nullptr;
    TField* QryControlListDescr = nullptr;
    TField* qry_Views_ProcListname = nullptr;
    TField* qry_Views_ProcListParamCount = nullptr;
    TField* qry_PickList_ProcListname = nullptr;
    TField* qry_PickList_AlignmentID = nullptr;
    TField* qry_PickList_AlignmentDesciption = nullptr;
    TField* QryViewNavBarNodesNavbarNodeID = nullptr;
    TField* QryViewNavBarNodesNavBarNodesName = nullptr;
    TField* QryViewNavBarNodesCategoryName = nullptr;
    TField* qryViewDetailViewID = nullptr;
    TField* qryViewDetailViewName = nullptr;
    TField* qryViewDetailGridName = nullptr;
    TField* qryViewDetailDetailGridName = nullptr;
    TField* qryViewDetailGridCaption = nullptr;
    TField* qryViewDetailKeyFieldName = nullptr;
    TField* qryViewDetailProcName = nullptr;
    TField* qryViewDetailController = nullptr;
    TField* qryViewDetailAction = nullptr;
    TField* qryViewDetailAction_ADD = nullptr;
    TField* qryViewDetailAction_UPDATE = nullptr;
    TField* qryViewDetailAction_DELETE = nullptr;
    TField* qryViewDetailShowVisibleComponent = nullptr;
    TField* qryViewDetailShowRefresh = nullptr;
    TField* qryViewDetailShowAdd = nullptr;
    TField* qryViewDetailShowEdit = nullptr;
    TField* qryViewDetailShowDelete = nullptr;
    TField* qryViewDetailShowExport = nullptr;
    TField* qryViewDetailShowGroupPanel = nullptr;
    TField* qryViewDetailPagerPosition = nullptr;
    TField* qryViewDetailEndlessPaging = nullptr;
    TField* qryViewDetailShowPagerFirstPageButton = nullptr;
    TField* qryViewDetailShowPagerLastPageButton = nullptr;
    TField* qryViewDetailShowPagerSizeItem = nullptr;
    TField* qryViewDetailPagerItems = nullptr;
    TField* qryViewDetailPagerPageSize = nullptr;
    TField* qryViewDetailAutoHeight = nullptr;
    TField* qryViewDetailIsViewHeaderVisible = nullptr;
    TField* qryViewDetailViewHeaderHeight = nullptr;
    TField* qryViewDetailIsViewFooterVisible = nullptr;
    TField* qryViewDetailViewFooterHeight = nullptr;
    TField* qryViewDetailButtonFunction = nullptr;
    TField* qryViewDetailButtonFunctionParameters = nullptr;
    TField* qryViewDetailEditFormCaptionAdd = nullptr;
    TField* qryViewDetailEditFormCaptionEdit = nullptr;
    TField* qryViewDetailShowFilterRow = nullptr;
    TField* qryViewDetailShowFilterRowMenu = nullptr;
    TField* qryViewDetailNavBarNodeID = nullptr;
    TField* qryViewDetailBeginCallBack = nullptr;
    TField* qryViewDetailFocusedRowChanged = nullptr;
    TField* qryViewDetailRowDblClick = nullptr;
    TField* qryViewDetailSelectionChange = nullptr;
    TField* qryViewDetailInit = nullptr;
    TField* qryViewDetailEndCallBack = nullptr;
    TField* qryViewDetailRowClick = nullptr;
    TField* QryMetaDataViewID = nullptr;
    TField* QryMetaDataProcName = nullptr;
    TField* QryMetaDataFieldPos = nullptr;
    TField* QryMetaDataFieldName = nullptr;
    TField* QryMetaDataFieldCaption = nullptr;
    TField* QryMetaDataCaptionGroup = nullptr;
    TField* QryMetaDataIsVisable = nullptr;
    TField* QryMetaDataControl = nullptr;
    TField* QryMetaDataDisplayFormat = nullptr;
    TField* QryMetaDataColomnWidth = nullptr;
    TField* QryMetaDataListProcedure = nullptr;
    TField* QryMetaDataIsReadOnly = nullptr;
    TField* QryMetaDataAlignment = nullptr;
    TField* QryButtonsButtonID = nullptr;
    TField* QryButtonsViewID = nullptr;
    TField* QryButtonsButtonName = nullptr;
    TField* QryButtonsButtonCaption = nullptr;
    TField* QryButtonsButtonAction = nullptr;
    TField* QryButtonsButtonWidth = nullptr;
    TField* QryButtonsButtonImage = nullptr;
    TField* QryButtonsIsSubMenu = nullptr;
    TField* QryButtonsParentID = nullptr;
    TField* QryButtonsButtonPos = nullptr;
    TField* QryButtonsSubMenuPos = nullptr;
    TField* QryButtonsToolTip = nullptr;
    TField* QryButtonsIsActive = nullptr;

    // The seven bootstrap statements and the extension, in the order they run.
    QList<TQuery*> BootstrapQueries() const;
    // The lists of LoadData, in its order.
    QList<TQuery*> ListQueries() const;
    // Every query of the module.
    QList<TQuery*> Queries() const;

private:
    TQuery* MakeQuery(const QString& AName, bool AWithSql = true);
    TQuery* MakeRowBatchQuery(const QString& AName);
    void DeclareFields();
    bool Failed(const TFailure& AFailure);
    // The SQL of the statement that failed: ARunning's, or that of the first list
    // LoadData left closed.
    QString StatementSql(const TQuery* ARunning) const;

    QList<TQuery*> FQueries;
    std::optional<TFailure> FLastFailure;
};

// The one data module of the program, made by the program's start-up.
extern TdmData* dmData;
