// The data module: the catalogue of queries and the connect sequence.
#include "untDataModule.h"

#include "untDataError.h"

#include <QFile>

TdmData* dmData = nullptr;

namespace {

// The failure being handled, as the layer's error.
TDataError CaughtError()
{
    try {
        throw;
    } catch (const TDataError& Error) {
        return Error;
    } catch (const std::exception& Error) {
        return TDataError(QString::fromUtf8(Error.what()));
    } catch (...) {
        return TDataError(QStringLiteral("Unknown error"));
    }
}

} // namespace

// Outside any namespace, as Q_INIT_RESOURCE requires; the SQL texts are in a
// static library, whose resource registration the linker would otherwise drop.
static void InitSqlResources()
{
    Q_INIT_RESOURCE(quorvil_sql);
}

TdmData::TdmData(QObject* AParent)
    : QObject(AParent)
{
    InitSqlResources();
    Connection = new TConnection(this);

    qry_TestDatabase = MakeQuery(QStringLiteral("qry_TestDatabase"));
    qry_CreateTableViews = MakeQuery(QStringLiteral("qry_CreateTableViews"));
    qry_CreateTableMetaData = MakeQuery(QStringLiteral("qry_CreateTableMetaData"));
    qry_CreateProc_MetaData_FieldGroups = MakeQuery(QStringLiteral("qry_CreateProc_MetaData_FieldGroups"));
    qry_CreateProc_MetaData_FieldList = MakeQuery(QStringLiteral("qry_CreateProc_MetaData_FieldList"));
    qry_CreateProc_MetaData_FieldProperties = MakeQuery(QStringLiteral("qry_CreateProc_MetaData_FieldProperties"));
    qry_CreateProc_MetaData_ViewID = MakeQuery(QStringLiteral("qry_CreateProc_MetaData_ViewID"));
    qry_CreateProc_MetaData_ViewProperties = MakeQuery(QStringLiteral("qry_CreateProc_MetaData_ViewProperties"));
    qry_ExtendTableViews = MakeQuery(QStringLiteral("qry_ExtendTableViews"));
    qry_ExtendTableMetaData = MakeQuery(QStringLiteral("qry_ExtendTableMetaData"));
    qry_CreateTableButtons = MakeQuery(QStringLiteral("qry_CreateTableButtons"));

    QryProcedureList = MakeQuery(QStringLiteral("QryProcedureList"));
    QryViewList = MakeQuery(QStringLiteral("QryViewList"));
    QryControlList = MakeQuery(QStringLiteral("QryControlList"));
    qry_Views_ProcList = MakeQuery(QStringLiteral("qry_Views_ProcList"));
    qry_Add_ProcList = MakeQuery(QStringLiteral("qry_Add_ProcList"));
    qry_Update_ProcList = MakeQuery(QStringLiteral("qry_Update_ProcList"));
    qry_Delete_ProcList = MakeQuery(QStringLiteral("qry_Delete_ProcList"));
    qry_PagerPosList = MakeQuery(QStringLiteral("qry_PagerPosList"));
    qry_PickList_ProcList = MakeQuery(QStringLiteral("qry_PickList_ProcList"));
    qry_PickList_Alignment = MakeQuery(QStringLiteral("qry_PickList_Alignment"));
    QryViewNavBarNodes = MakeQuery(QStringLiteral("QryViewNavBarNodes"));

    qryViewDetail = MakeQuery(QStringLiteral("qryViewDetail"));
    QryMetaData = MakeQuery(QStringLiteral("QryMetaData"));
    QryButtons = MakeQuery(QStringLiteral("QryButtons"));

    QrySetNewView = MakeQuery(QStringLiteral("QrySetNewView"));
    qryMetaDataInsert = MakeQuery(QStringLiteral("qryMetaDataInsert"));
    qryMetaDataDelete = MakeQuery(QStringLiteral("qryMetaDataDelete"));
    qryMetaDataDeleteField = MakeQuery(QStringLiteral("qryMetaDataDeleteField"));
    qryMetaDataUpdateFieldPos = MakeQuery(QStringLiteral("qryMetaDataUpdateFieldPos"));
    qry_FieldPosUp = MakeQuery(QStringLiteral("qry_FieldPosUp"));
    qry_FieldPosDown = MakeQuery(QStringLiteral("qry_FieldPosDown"));

    qryMetaDataDeleteFields = MakeRowBatchQuery(QStringLiteral("qryMetaDataDeleteFields"));
    qryMetaDataUpdateFieldPositions = MakeRowBatchQuery(QStringLiteral("qryMetaDataUpdateFieldPositions"));
    qryMetaDataInsertRows = MakeRowBatchQuery(QStringLiteral("qryMetaDataInsertRows"));

    QryFieldlist = MakeQuery(QStringLiteral("QryFieldlist"), false);

    // Parameters with a declared type; the others take the type of their value.
    for (TQuery* Query : {qryViewDetail, QryMetaData, QryButtons, qryMetaDataDelete,
                          qryMetaDataDeleteField, qryMetaDataUpdateFieldPos})
        Query->SetParamType(QStringLiteral("ViewID"), TFieldKind::Integer);
    QrySetNewView->SetParamType(QStringLiteral("ViewName"), TFieldKind::String);
    qryMetaDataDeleteField->SetParamType(QStringLiteral("FieldName"), TFieldKind::String, 50);
    qryMetaDataUpdateFieldPos->SetParamType(QStringLiteral("FieldPos"), TFieldKind::Integer);
    qryMetaDataUpdateFieldPos->SetParamType(QStringLiteral("FieldName"), TFieldKind::String, 50);
    for (TQuery* Query : {qryMetaDataDeleteFields, qryMetaDataUpdateFieldPositions, qryMetaDataInsertRows}) {
        Query->SetParamType(QStringLiteral("FieldNames"), TFieldKind::String);
        Query->SetParamType(QStringLiteral("RowCount"), TFieldKind::Integer);
    }
    qryMetaDataDeleteFields->SetParamType(QStringLiteral("ViewID"), TFieldKind::Integer);
    qryMetaDataUpdateFieldPositions->SetParamType(QStringLiteral("ViewID"), TFieldKind::Integer);
    qryMetaDataInsertRows->SetParamType(QStringLiteral("FieldPos"), TFieldKind::Integer);

    DeclareFields();

    // Where a posted row goes: MetaData_Columns has no primary key, so a column
    // row is found by its unique (ViewID, FieldPos) and must still carry the
    // FieldName it was read with, lest a renumbering meanwhile redirect the write.
    qryViewDetail->SetUpdateTable({QStringLiteral("dbo.MetaData_Views"), {QStringLiteral("ViewID")}, {},
                                   QStringLiteral("ViewID")});
    QryMetaData->SetUpdateTable({QStringLiteral("dbo.MetaData_Columns"),
                                 {QStringLiteral("ViewID"), QStringLiteral("FieldPos")},
                                 {QStringLiteral("FieldName")}, QString()});
    QryButtons->SetUpdateTable({QStringLiteral("dbo.MetaData_Buttons"), {QStringLiteral("ButtonID")}, {},
                                QStringLiteral("ButtonID")});

    DataModuleCreate();
}

TdmData::~TdmData()
{
    if (dmData == this)
        dmData = nullptr;
    Connection->Close();
}

QString TdmData::CatalogueSql(const QString& AQueryName)
{
    InitSqlResources();
    QFile File(QStringLiteral(":/sql/%1.sql").arg(AQueryName));
    if (!File.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(File.readAll());
}

TQuery* TdmData::MakeQuery(const QString& AName, bool AWithSql)
{
    auto* Query = new TQuery(Connection, AName, this);
    if (AWithSql) {
        const QString Sql = CatalogueSql(AName);
        Q_ASSERT_X(!Sql.isEmpty(), "TdmData", "SQL resource missing");
        Query->SetSQL(Sql);
    }
    FQueries.append(Query);
    return Query;
}

TQuery* TdmData::MakeRowBatchQuery(const QString& AName)
{
    // The row batches share their walk over the list of names (RowBatch.sql);
    // a query's own file holds what is done for one name, @FieldName being
    // the name and @Row its place in the list, from 0.
    TQuery* Query = MakeQuery(AName, false);
    const QString Row = CatalogueSql(AName).trimmed();
    Q_ASSERT_X(!Row.isEmpty(), "TdmData", "SQL resource missing");
    Query->SetSQL(CatalogueSql(QStringLiteral("RowBatch")).replace(QStringLiteral("/* each row */"), Row));
    return Query;
}

void TdmData::DeclareFields()
{
    // Kept on purpose: the column names IsVisable, ColomnWidth and Desciption
    // are spelled as in the served application's tables, and must stay so.
    QryProcedureListname = QryProcedureList->AddField(QStringLiteral("name"), TFieldKind::WideString, 128);
    QryProcedureListParamCount = QryProcedureList->AddField(QStringLiteral("ParamCount"), TFieldKind::Integer, 0, true);

    QryViewListViewID = QryViewList->AddField(QStringLiteral("ViewID"), TFieldKind::AutoInc);
    QryViewListViewName = QryViewList->AddField(QStringLiteral("ViewName"), TFieldKind::String, 100);

    QryControlListControlID = QryControlList->AddField(QStringLiteral("ControlID"), TFieldKind::AutoInc);
    QryControlListDescr = QryControlList->AddField(QStringLiteral("Descr"), TFieldKind::String, 20);

    qry_Views_ProcListname = qry_Views_ProcList->AddField(QStringLiteral("name"), TFieldKind::WideString, 128);
    qry_Views_ProcListParamCount = qry_Views_ProcList->AddField(QStringLiteral("ParamCount"), TFieldKind::Integer, 0, true);

    qry_PickList_ProcListname = qry_PickList_ProcList->AddField(QStringLiteral("name"), TFieldKind::WideString, 128);

    qry_PickList_AlignmentID = qry_PickList_Alignment->AddField(QStringLiteral("ID"), TFieldKind::AutoInc);
    qry_PickList_AlignmentDesciption = qry_PickList_Alignment->AddField(QStringLiteral("Desciption"), TFieldKind::String, 15);

    QryViewNavBarNodesNavbarNodeID = QryViewNavBarNodes->AddField(QStringLiteral("NavbarNodeID"), TFieldKind::AutoInc);
    QryViewNavBarNodesNavBarNodesName = QryViewNavBarNodes->AddField(QStringLiteral("NavBarNodesName"), TFieldKind::String, 30);
    QryViewNavBarNodesCategoryName = QryViewNavBarNodes->AddField(QStringLiteral("CategoryName"), TFieldKind::String, 30);

    qryViewDetailViewID = qryViewDetail->AddField(QStringLiteral("ViewID"), TFieldKind::AutoInc);
    qryViewDetailViewName = qryViewDetail->AddField(QStringLiteral("ViewName"), TFieldKind::String, 100);
    qryViewDetailGridName = qryViewDetail->AddField(QStringLiteral("GridName"), TFieldKind::String, 100);
    qryViewDetailDetailGridName = qryViewDetail->AddField(QStringLiteral("DetailGridName"), TFieldKind::String, 100);
    qryViewDetailGridCaption = qryViewDetail->AddField(QStringLiteral("GridCaption"), TFieldKind::String, 100);
    qryViewDetailKeyFieldName = qryViewDetail->AddField(QStringLiteral("KeyFieldName"), TFieldKind::String, 100);
    qryViewDetailProcName = qryViewDetail->AddField(QStringLiteral("ProcName"), TFieldKind::String, 100);
    qryViewDetailController = qryViewDetail->AddField(QStringLiteral("Controller"), TFieldKind::String, 100);
    qryViewDetailAction = qryViewDetail->AddField(QStringLiteral("Action"), TFieldKind::String, 100);
    qryViewDetailAction_ADD = qryViewDetail->AddField(QStringLiteral("Action_ADD"), TFieldKind::String, 100);
    qryViewDetailAction_UPDATE = qryViewDetail->AddField(QStringLiteral("Action_UPDATE"), TFieldKind::String, 100);
    qryViewDetailAction_DELETE = qryViewDetail->AddField(QStringLiteral("Action_DELETE"), TFieldKind::String, 100);
    qryViewDetailShowVisibleComponent = qryViewDetail->AddField(QStringLiteral("ShowVisibleComponent"), TFieldKind::Integer);
    qryViewDetailShowRefresh = qryViewDetail->AddField(QStringLiteral("ShowRefresh"), TFieldKind::Boolean);
    qryViewDetailShowAdd = qryViewDetail->AddField(QStringLiteral("ShowAdd"), TFieldKind::Boolean);
    qryViewDetailShowEdit = qryViewDetail->AddField(QStringLiteral("ShowEdit"), TFieldKind::Boolean);
    qryViewDetailShowDelete = qryViewDetail->AddField(QStringLiteral("ShowDelete"), TFieldKind::Boolean);
    qryViewDetailShowExport = qryViewDetail->AddField(QStringLiteral("ShowExport"), TFieldKind::Boolean);
    qryViewDetailShowGroupPanel = qryViewDetail->AddField(QStringLiteral("ShowGroupPanel"), TFieldKind::Boolean);
    qryViewDetailPagerPosition = qryViewDetail->AddField(QStringLiteral("PagerPosition"), TFieldKind::Integer);
    qryViewDetailEndlessPaging = qryViewDetail->AddField(QStringLiteral("EndlessPaging"), TFieldKind::Boolean);
    qryViewDetailShowPagerFirstPageButton = qryViewDetail->AddField(QStringLiteral("ShowPagerFirstPageButton"), TFieldKind::Boolean);
    qryViewDetailShowPagerLastPageButton = qryViewDetail->AddField(QStringLiteral("ShowPagerLastPageButton"), TFieldKind::Boolean);
    qryViewDetailShowPagerSizeItem = qryViewDetail->AddField(QStringLiteral("ShowPagerSizeItem"), TFieldKind::Boolean);
    qryViewDetailPagerItems = qryViewDetail->AddField(QStringLiteral("PagerItems"), TFieldKind::String, 50);
    qryViewDetailPagerPageSize = qryViewDetail->AddField(QStringLiteral("PagerPageSize"), TFieldKind::Integer);
    qryViewDetailAutoHeight = qryViewDetail->AddField(QStringLiteral("AutoHeight"), TFieldKind::Boolean);
    qryViewDetailIsViewHeaderVisible = qryViewDetail->AddField(QStringLiteral("IsViewHeaderVisible"), TFieldKind::Boolean);
    qryViewDetailViewHeaderHeight = qryViewDetail->AddField(QStringLiteral("ViewHeaderHeight"), TFieldKind::Integer);
    qryViewDetailIsViewFooterVisible = qryViewDetail->AddField(QStringLiteral("IsViewFooterVisible"), TFieldKind::Boolean);
    qryViewDetailViewFooterHeight = qryViewDetail->AddField(QStringLiteral("ViewFooterHeight"), TFieldKind::Integer);
    qryViewDetailButtonFunction = qryViewDetail->AddField(QStringLiteral("ButtonFunction"), TFieldKind::String, 500);
    qryViewDetailButtonFunctionParameters = qryViewDetail->AddField(QStringLiteral("ButtonFunctionParameters"), TFieldKind::String, 250);
    qryViewDetailEditFormCaptionAdd = qryViewDetail->AddField(QStringLiteral("EditFormCaptionAdd"), TFieldKind::String, 40);
    qryViewDetailEditFormCaptionEdit = qryViewDetail->AddField(QStringLiteral("EditFormCaptionEdit"), TFieldKind::String, 40);
    qryViewDetailShowFilterRow = qryViewDetail->AddField(QStringLiteral("ShowFilterRow"), TFieldKind::Boolean);
    qryViewDetailShowFilterRowMenu = qryViewDetail->AddField(QStringLiteral("ShowFilterRowMenu"), TFieldKind::Boolean);
    qryViewDetailNavBarNodeID = qryViewDetail->AddField(QStringLiteral("NavBarNodeID"), TFieldKind::Integer);
    qryViewDetailBeginCallBack = qryViewDetail->AddField(QStringLiteral("BeginCallBack"), TFieldKind::String, 500);
    qryViewDetailFocusedRowChanged = qryViewDetail->AddField(QStringLiteral("FocusedRowChanged"), TFieldKind::String, 500);
    qryViewDetailRowDblClick = qryViewDetail->AddField(QStringLiteral("RowDblClick"), TFieldKind::String, 500);
    qryViewDetailSelectionChange = qryViewDetail->AddField(QStringLiteral("SelectionChange"), TFieldKind::String, 500);
    qryViewDetailInit = qryViewDetail->AddField(QStringLiteral("Init"), TFieldKind::String, 500);
    qryViewDetailEndCallBack = qryViewDetail->AddField(QStringLiteral("EndCallBack"), TFieldKind::String, 500);
    qryViewDetailRowClick = qryViewDetail->AddField(QStringLiteral("RowClick"), TFieldKind::String, 500);

    QryMetaDataViewID = QryMetaData->AddField(QStringLiteral("ViewID"), TFieldKind::Integer);
    QryMetaDataProcName = QryMetaData->AddField(QStringLiteral("ProcName"), TFieldKind::String, 100);
    QryMetaDataFieldPos = QryMetaData->AddField(QStringLiteral("FieldPos"), TFieldKind::Integer);
    QryMetaDataFieldName = QryMetaData->AddField(QStringLiteral("FieldName"), TFieldKind::String, 50);
    QryMetaDataFieldCaption = QryMetaData->AddField(QStringLiteral("FieldCaption"), TFieldKind::String, 50);
    QryMetaDataCaptionGroup = QryMetaData->AddField(QStringLiteral("CaptionGroup"), TFieldKind::String, 50);
    QryMetaDataIsVisable = QryMetaData->AddField(QStringLiteral("IsVisable"), TFieldKind::Boolean);
    QryMetaDataControl = QryMetaData->AddField(QStringLiteral("Control"), TFieldKind::Integer);
    QryMetaDataDisplayFormat = QryMetaData->AddField(QStringLiteral("DisplayFormat"), TFieldKind::String, 50);
    QryMetaDataColomnWidth = QryMetaData->AddField(QStringLiteral("ColomnWidth"), TFieldKind::Integer);
    QryMetaDataListProcedure = QryMetaData->AddField(QStringLiteral("ListProcedure"), TFieldKind::String, 100);
    QryMetaDataIsReadOnly = QryMetaData->AddField(QStringLiteral("IsReadOnly"), TFieldKind::Boolean);
    QryMetaDataAlignment = QryMetaData->AddField(QStringLiteral("Alignment"), TFieldKind::Integer);

    QryButtonsButtonID = QryButtons->AddField(QStringLiteral("ButtonID"), TFieldKind::AutoInc);
    QryButtonsViewID = QryButtons->AddField(QStringLiteral("ViewID"), TFieldKind::Integer);
    QryButtonsButtonName = QryButtons->AddField(QStringLiteral("ButtonName"), TFieldKind::String, 100);
    QryButtonsButtonCaption = QryButtons->AddField(QStringLiteral("ButtonCaption"), TFieldKind::String, 40);
    QryButtonsButtonAction = QryButtons->AddField(QStringLiteral("ButtonAction"), TFieldKind::String, 100);
    QryButtonsButtonWidth = QryButtons->AddField(QStringLiteral("ButtonWidth"), TFieldKind::Integer);
    QryButtonsButtonImage = QryButtons->AddField(QStringLiteral("ButtonImage"), TFieldKind::String, 100);
    QryButtonsIsSubMenu = QryButtons->AddField(QStringLiteral("IsSubMenu"), TFieldKind::Boolean);
    QryButtonsParentID = QryButtons->AddField(QStringLiteral("ParentID"), TFieldKind::Integer);
    QryButtonsButtonPos = QryButtons->AddField(QStringLiteral("ButtonPos"), TFieldKind::Integer);
    QryButtonsSubMenuPos = QryButtons->AddField(QStringLiteral("SubMenuPos"), TFieldKind::Integer);
    QryButtonsToolTip = QryButtons->AddField(QStringLiteral("ToolTip"), TFieldKind::String, 200);
    QryButtonsIsActive = QryButtons->AddField(QStringLiteral("IsActive"), TFieldKind::Boolean);
}

QList<TQuery*> TdmData::BootstrapQueries() const
{
    return {qry_CreateTableViews, qry_CreateTableMetaData, qry_CreateProc_MetaData_FieldGroups,
            qry_CreateProc_MetaData_FieldList, qry_CreateProc_MetaData_FieldProperties,
            qry_CreateProc_MetaData_ViewID, qry_CreateProc_MetaData_ViewProperties,
            qry_ExtendTableViews, qry_ExtendTableMetaData, qry_CreateTableButtons};
}

QList<TQuery*> TdmData::ListQueries() const
{
    // Kept on purpose: QryProcedureList and the three Add/Update/Delete lists
    // are loaded though no control shows them. Every procedure list leaves out
    // names LIKE 'SP_%', where "_" matches any character, so "SPx..." goes too.
    return {QryProcedureList, QryViewList, QryControlList, qry_Views_ProcList,
            qry_Add_ProcList, qry_Update_ProcList, qry_Delete_ProcList, qry_PagerPosList,
            qry_PickList_ProcList, qry_PickList_Alignment, QryViewNavBarNodes};
}

QList<TQuery*> TdmData::Queries() const
{
    return FQueries;
}

void TdmData::DataModuleCreate()
{
    if (Connection->Connected())
        Connection->Close();
    Connection->ClearConnectionString();
}

void TdmData::LoadData()
{
    // The lists not open yet go in one request, and open in their order.
    QList<TQuery*> Closed;
    for (TQuery* Query : ListQueries()) {
        if (!Query->Active())
            Closed.append(Query);
    }
    if (Closed.isEmpty())
        return;
    TOpenRequest Lists(Closed);
    for (TQuery* Query : std::as_const(Closed))
        Lists.Open(Query);
}

bool TdmData::QuorvilConnected(const QString& ServerName, const QString& UserName,
                               const QString& Password, const QString& aDatabaseName)
{
    FLastFailure.reset();
    try {
        const TConnectionSettings Settings{ServerName, UserName, Password, aDatabaseName};
        if (Connection->Connected()) {
            for (TQuery* Query : std::as_const(FQueries))
                Query->Close();
            Connection->Close();
        }
        Connection->SetConnectionString(Settings);
        Connection->Open();
    } catch (...) {
        return Failed(Connection->Failure(TFailureStep::Connect, CaughtError()));
    }

    // The statement under way, for the cause; a list that fails is the first
    // one LoadData left closed.
    TQuery* Running = qry_TestDatabase;
    try {
        qry_TestDatabase->ExecSQL();
        Running = nullptr;
        LoadData();
    } catch (...) {
        TFailure Check = Connection->Failure(TFailureStep::Check, CaughtError());
        Check.Sql = StatementSql(Running);
        // A schema cannot be judged over a link that has gone, nor after the
        // administrator cancelled: the attempt fails, and the next one starts
        // afresh.
        if (Connection->LinkLost() || IsCancellation(Check.Error)) {
            Check.LinkLost = Connection->LinkLost();
            return Failed(Check);
        }
        // Whatever else failed, the schema is taken to be missing.
        try {
            for (TQuery* Query : BootstrapQueries()) {
                Running = Query;
                Query->ExecSQL();
            }
            Running = nullptr;
            LoadData();
        } catch (...) {
            TFailure Bootstrap = Connection->Failure(
                Running ? TFailureStep::Bootstrap : TFailureStep::CheckAfterBootstrap, CaughtError());
            Bootstrap.Sql = StatementSql(Running);
            Bootstrap.FirstCheck = TStatementFailure{Check.Error, Check.Sql};
            Bootstrap.LinkLost = Connection->LinkLost();
            return Failed(Bootstrap);
        }
    }
    return true;
}

QString TdmData::LastFailureCause() const
{
    return FLastFailure ? FailureCause(*FLastFailure) : QString();
}

bool TdmData::Failed(const TFailure& AFailure)
{
    FLastFailure = AFailure;
    return false;
}

QString TdmData::StatementSql(const TQuery* ARunning) const
{
    if (ARunning)
        return ARunning->SQL();
    for (const TQuery* Query : ListQueries()) {
        if (!Query->Active())
            return Query->SQL();
    }
    return QString();
}
