// Every query of the catalogue run against a bootstrapped database of the served
// application: the lists, the per-view queries, the writing queries and the
// five bootstrap procedures.
#include "DataChecks.h"
#include "TestFixture.h"

#include <QtTest>

class TTestCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void procedureLists_data();
    void procedureLists();
    void codeLists();
    void navigationNodes();
    void newViewAndViewList();
    void columnWritingQueries();
    void fieldPosSwap_data();
    void fieldPosSwap();
    void fieldGroups_data();
    void fieldGroups();
    void otherBootstrapProcedures();
    void fieldListCall_data();
    void fieldListCall();

private:
    // A view with column rows named and grouped as given, at positions 0, 1, ...
    int AddView(const QString& AName, const QStringList& AFields, const QStringList& AGroups = {});
    QStringList ColumnNamesByPosition(int AViewID);

    std::unique_ptr<TTestFixture> F;
};

void TTestCatalogue::init()
{
    F = std::make_unique<TTestFixture>();
    QVERIFY2(F->StartBootstrapped(), qPrintable(F->Server.Error() + F->Server.ServerLog()));
}

void TTestCatalogue::cleanup()
{
    F.reset();
}

int TTestCatalogue::AddView(const QString& AName, const QStringList& AFields, const QStringList& AGroups)
{
    F->Dm->QrySetNewView->ParamByName("ViewName").SetValue(AName);
    F->Dm->QrySetNewView->ExecSQL();
    F->Dm->QryViewList->Close();
    F->Dm->QryViewList->Open();
    if (!F->Dm->QryViewList->Locate("ViewName", AName))
        return -1;
    const int ViewID = F->Dm->QryViewListViewID->AsInteger();
    TQuery* Insert = F->Dm->qryMetaDataInsert;
    for (int I = 0; I < AFields.size(); ++I) {
        Insert->ParamByName("ViewID").SetValue(ViewID);
        Insert->ParamByName("ProcName").SetValue("Customer_List");
        Insert->ParamByName("FieldPos").SetValue(I);
        Insert->ParamByName("FieldName").SetValue(AFields.at(I));
        Insert->ParamByName("FieldCaption").SetValue(AFields.at(I));
        Insert->ExecSQL();
    }
    if (!AGroups.isEmpty()) {
        TSqlHelper Sql(F->Server, F->Database);
        for (int I = 0; I < AGroups.size(); ++I) {
            const QString Group = AGroups.at(I) == "<null>" ? "NULL" : "'" + AGroups.at(I) + "'";
            Sql.Exec(QStringLiteral("UPDATE MetaData_Columns SET CaptionGroup = %1 WHERE ViewID = %2 AND FieldPos = %3")
                         .arg(Group).arg(ViewID).arg(I));
        }
    }
    return ViewID;
}

QStringList TTestCatalogue::ColumnNamesByPosition(int AViewID)
{
    TQuery* Q = F->Dm->QryMetaData;
    Q->Close();
    Q->ParamByName("ViewID").SetValue(AViewID);
    Q->Open();
    QStringList Names;
    Q->First();
    while (!Q->Eof()) {
        Names.append(QStringLiteral("%1:%2").arg(F->Dm->QryMetaDataFieldPos->AsInteger()).arg(F->Dm->QryMetaDataFieldName->AsString()));
        Q->Next();
    }
    return Names;
}

void TTestCatalogue::procedureLists_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");  // "name:ParamCount" (or "name"), sorted
    QTest::newRow("QryProcedureList")
        << "QryProcedureList"
        << QStringList{"Agent_PickList:1", "Counted_View:0", "Country_PickList:0", "Customer_Add:2",
                       "Customer_Delete:1", "Customer_List:1", "Customer_Update:3", "MetaData_FieldGroups:1",
                       "MetaData_FieldList:1", "MetaData_FieldProperties:2", "MetaData_ViewID:1",
                       "MetaData_ViewProperties:1", "Odd_View:0", "Order_View:0", "Report_View:2", "Touch_Only:0"};
    QTest::newRow("qry_Views_ProcList")
        << "qry_Views_ProcList"
        << QStringList{"Counted_View:0", "Customer_List:1", "Odd_View:0", "Order_View:0", "Report_View:2"};
    QTest::newRow("qry_Add_ProcList") << "qry_Add_ProcList" << QStringList{"Customer_Add:2"};
    QTest::newRow("qry_Update_ProcList") << "qry_Update_ProcList" << QStringList{"Customer_Update:3"};
    QTest::newRow("qry_Delete_ProcList") << "qry_Delete_ProcList" << QStringList{"Customer_Delete:1"};
    QTest::newRow("qry_PickList_ProcList") << "qry_PickList_ProcList"
                                           << QStringList{"Agent_PickList", "Country_PickList"};
}

void TTestCatalogue::procedureLists()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    TQuery* Q = F->Dm->findChild<TQuery*>(query);
    QVERIFY(Q);
    QVERIFY(Q->Active());
    const bool WithCount = Q->FindField("ParamCount") != nullptr;
    QCOMPARE(Q->FieldNames(), WithCount ? QStringList({"name", "ParamCount"}) : QStringList({"name"}));
    QStringList Rows;
    Q->First();
    while (!Q->Eof()) {
        Rows.append(WithCount ? QStringLiteral("%1:%2").arg(Q->FieldByName("name")->AsString())
                                    .arg(Q->FieldByName("ParamCount")->AsInteger())
                              : Q->FieldByName("name")->AsString());
        Q->Next();
    }
    if (query != "qry_PickList_ProcList")  // the only one with an order of its own
        Rows.sort(Qt::CaseInsensitive);
    QCOMPARE(Rows, expected);
}

void TTestCatalogue::codeLists()
{
    QCOMPARE(QueryRows(F->Dm->QryControlList),
             QVector<QVariantList>({{0, "Text Box"}, {1, "Combo Box"}, {2, "Check Box"}, {3, "Date Edit"}, {4, "Image"}}));
    QCOMPARE(F->Dm->qry_PagerPosList->FieldNames(), QStringList({"PositionID", "Descr"}));
    QCOMPARE(QueryRows(F->Dm->qry_PagerPosList),
             QVector<QVariantList>({{0, "Top"}, {1, "Bottom"}, {2, "TopAndBottom"}}));
    QCOMPARE(QueryRows(F->Dm->qry_PickList_Alignment),
             QVector<QVariantList>({{1, "Left"}, {2, "Centre"}, {3, "Right"}}));
}

void TTestCatalogue::navigationNodes()
{
    TQuery* Q = F->Dm->QryViewNavBarNodes;
    QCOMPARE(Q->FieldNames(), QStringList({"NavbarNodeID", "NavBarNodesName", "CategoryName"}));
    QCOMPARE(QueryRows(Q), QVector<QVariantList>({{3, "Users", "Admin"}, {2, "Customers", "Sales"}, {1, "Orders", "Sales"}}));
}

void TTestCatalogue::newViewAndViewList()
{
    const int ViewID = AddView("Zeta", {});
    QVERIFY(ViewID > 0);
    AddView("alpha", {});
    F->Dm->QrySetNewView->ParamByName("ViewName").Clear();
    F->Dm->QrySetNewView->ExecSQL();
    F->Dm->QryViewList->Close();
    F->Dm->QryViewList->Open();
    QCOMPARE(FieldTexts(F->Dm->QryViewList, "ViewName"), QStringList({"", "alpha", "Zeta"}));

    TQuery* Detail = F->Dm->qryViewDetail;
    Detail->ParamByName("ViewID").SetValue(ViewID);
    Detail->Open();
    QCOMPARE(Detail->FieldNames(),
             QStringList({"ViewID", "ViewName", "GridName", "DetailGridName", "GridCaption", "KeyFieldName",
                          "ProcName", "Controller", "Action", "Action_ADD", "Action_UPDATE", "Action_DELETE",
                          "ShowVisibleComponent", "ShowRefresh", "ShowAdd", "ShowEdit", "ShowDelete", "ShowExport",
                          "ShowGroupPanel", "PagerPosition", "EndlessPaging", "ShowPagerFirstPageButton",
                          "ShowPagerLastPageButton", "ShowPagerSizeItem", "PagerItems", "PagerPageSize",
                          "AutoHeight", "IsViewHeaderVisible", "ViewHeaderHeight", "IsViewFooterVisible",
                          "ViewFooterHeight", "ButtonFunction", "ButtonFunctionParameters", "EditFormCaptionAdd",
                          "EditFormCaptionEdit", "ShowFilterRow", "ShowFilterRowMenu", "NavBarNodeID",
                          "BeginCallBack", "FocusedRowChanged", "RowDblClick", "SelectionChange", "Init",
                          "EndCallBack", "RowClick"}));
    QCOMPARE(F->Dm->qryViewDetailViewID->AsInteger(), ViewID);
    QCOMPARE(F->Dm->qryViewDetailGridName->AsString(), QStringLiteral("GridView"));
    QCOMPARE(F->Dm->qryViewDetailPagerPosition->Value(), QVariant(1));
    QCOMPARE(F->Dm->qryViewDetailShowPagerFirstPageButton->Value(), QVariant(true));
    QCOMPARE(F->Dm->qryViewDetailShowPagerLastPageButton->Value(), QVariant(true));
    QCOMPARE(F->Dm->qryViewDetailShowPagerSizeItem->Value(), QVariant(false));
    QCOMPARE(F->Dm->qryViewDetailPagerPageSize->Value(), QVariant(200));
    QCOMPARE(F->Dm->qryViewDetailShowAdd->Value(), QVariant(false));
    QVERIFY(F->Dm->qryViewDetailGridCaption->IsNull());
    QVERIFY(F->Dm->qryViewDetailViewID->ReadOnly());

    // No row has that key: the view row is empty.
    Detail->Close();
    Detail->ParamByName("ViewID").SetValue(999);
    Detail->Open();
    QCOMPARE(Detail->RecordCount(), 0);
    QVERIFY(Detail->Eof());
}

void TTestCatalogue::columnWritingQueries()
{
    const int ViewID = AddView("V", {"A", "B", "C", "D"});
    TQuery* Columns = F->Dm->QryMetaData;
    QCOMPARE(ColumnNamesByPosition(ViewID), QStringList({"0:A", "1:B", "2:C", "3:D"}));
    Columns->First();
    QCOMPARE(F->Dm->QryMetaDataProcName->AsString(), QStringLiteral("Customer_List"));
    QCOMPARE(F->Dm->QryMetaDataFieldCaption->AsString(), QStringLiteral("A"));
    QCOMPARE(F->Dm->QryMetaDataIsVisable->Value(), QVariant(true));
    QCOMPARE(F->Dm->QryMetaDataControl->Value(), QVariant(0));
    QCOMPARE(F->Dm->QryMetaDataColomnWidth->Value(), QVariant(100));
    QCOMPARE(F->Dm->QryMetaDataIsReadOnly->Value(), QVariant(false));

    TQuery* DeleteField = F->Dm->qryMetaDataDeleteField;
    DeleteField->ParamByName("ViewID").SetValue(ViewID);
    DeleteField->ParamByName("FieldName").SetValue("b");  // the server compares without case
    QCOMPARE(DeleteField->ExecSQL(), 1);
    TQuery* Renumber = F->Dm->qryMetaDataUpdateFieldPos;
    Renumber->ParamByName("ViewID").SetValue(ViewID);
    Renumber->ParamByName("FieldName").SetValue("C");
    Renumber->ParamByName("FieldPos").SetValue(1);
    Renumber->ExecSQL();
    QCOMPARE(ColumnNamesByPosition(ViewID), QStringList({"0:A", "1:C", "3:D"}));

    // A batch-aborting failure inside the insert's transaction leaves none open.
    TQuery* Insert = F->Dm->qryMetaDataInsert;
    Insert->ParamByName("ViewID").SetValue("not a number");
    QVERIFY(CatchDataError([&] { Insert->ExecSQL(); }).NativeError() > 0);
    TSqlHelper Sql(F->Server, F->Database);
    Insert->ParamByName("ViewID").SetValue(ViewID);
    Insert->ParamByName("FieldPos").SetValue(7);
    Insert->ExecSQL();
    QCOMPARE(Sql.Scalar(QStringLiteral("SELECT count(*) FROM MetaData_Columns WHERE ViewID = %1").arg(ViewID)).toInt(), 4);

    TQuery* DeleteAll = F->Dm->qryMetaDataDelete;
    DeleteAll->ParamByName("ViewID").SetValue(ViewID);
    QCOMPARE(DeleteAll->ExecSQL(), 4);
    QCOMPARE(ColumnNamesByPosition(ViewID), QStringList());
}

void TTestCatalogue::fieldPosSwap_data()
{
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("up from the last") << true << 2 << QStringList({"0:A", "1:C", "2:B"});
    QTest::newRow("down from the first") << false << 0 << QStringList({"0:B", "1:A", "2:C"});
    // Nothing sits at -1, so the parked row ends up there; the window never asks for this.
    QTest::newRow("up from the first") << true << 0 << QStringList({"-1:A", "1:B", "2:C"});
}

void TTestCatalogue::fieldPosSwap()
{
    QFETCH(bool, up);
    QFETCH(int, position);
    QFETCH(QStringList, expected);
    const int ViewID = AddView("V", {"A", "B", "C"});
    TQuery* Swap = up ? F->Dm->qry_FieldPosUp : F->Dm->qry_FieldPosDown;
    for (const char* Name : {"ViewID1", "ViewID2", "ViewID3", "ViewID4"})
        Swap->ParamByName(Name).SetValue(ViewID);
    for (const char* Name : {"FiledPos1", "FiledPos2", "FiledPos3", "FiledPos4"})
        Swap->ParamByName(Name).SetValue(position);
    Swap->ExecSQL();
    QCOMPARE(ColumnNamesByPosition(ViewID), expected);
}

void TTestCatalogue::fieldGroups_data()
{
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QVector<QVariantList>>("expected");
    QTest::newRow("runs") << QStringList({"G1", "G1", "G2", "G2", "G3"})
                          << QVector<QVariantList>({{1, "G1"}, {2, "G2"}, {3, "G3"}});
    QTest::newRow("a group again later") << QStringList({"G1", "G2", "G1"})
                                         << QVector<QVariantList>({{1, "G1"}, {2, "G2"}, {3, "G1"}});
    QTest::newRow("no columns") << QStringList() << QVector<QVariantList>();
    QTest::newRow("null neither starts nor ends a run")
        << QStringList({"<null>", "G1", "<null>", "G1", "G2"}) << QVector<QVariantList>({{1, "G1"}, {2, "G2"}});
    QTest::newRow("empty at the start is not listed") << QStringList({"", "G1", ""})
                                                      << QVector<QVariantList>({{1, "G1"}, {2, ""}});
}

void TTestCatalogue::fieldGroups()
{
    QFETCH(QStringList, groups);
    QFETCH(QVector<QVariantList>, expected);
    QStringList Fields;
    for (int I = 0; I < groups.size(); ++I)
        Fields.append(QStringLiteral("F%1").arg(I));
    const int ViewID = AddView("V", Fields, groups);
    TQuery* Call = F->Dm->QryFieldlist;
    Call->SetSQL(QStringLiteral("EXEC MetaData_FieldGroups %1").arg(ViewID));
    Call->Open();
    QCOMPARE(Call->FieldNames(), QStringList({"ID", "GroupCaption"}));
    QCOMPARE(QueryRows(Call), expected);
}

void TTestCatalogue::otherBootstrapProcedures()
{
    const int ViewID = AddView("Shop", {"A", "B"}, {"G", "<null>"});
    TQuery* Call = F->Dm->QryFieldlist;
    Call->SetSQL(QStringLiteral("EXEC MetaData_FieldList %1").arg(ViewID));
    Call->Open();
    QCOMPARE(FieldTexts(Call, "FieldName"), QStringList({"A", "B"}));
    Call->First();
    QCOMPARE(Call->FieldByName("CaptionGroup")->AsString(), QStringLiteral("G"));
    Call->Next();
    QVERIFY(Call->FieldByName("CaptionGroup")->IsNull());

    Call->SetSQL(QStringLiteral("EXEC MetaData_FieldProperties %1, 'b'").arg(ViewID));
    Call->Open();
    QCOMPARE(Call->FieldNames(), QStringList({"FieldPos", "FieldName", "FieldCaption", "CaptionGroup", "IsVisable",
                                              "Control", "DisplayFormat", "ColomnWidth", "ListProcedure"}));
    QCOMPARE(Call->RecordCount(), 1);
    QCOMPARE(Call->FieldByName("FieldPos")->AsInteger(), 1);

    Call->SetSQL("EXEC MetaData_ViewID 'Shop'");
    Call->Open();
    QCOMPARE(QueryRows(Call), QVector<QVariantList>({{ViewID}}));

    Call->SetSQL(QStringLiteral("EXEC MetaData_ViewProperties %1").arg(ViewID));
    Call->Open();
    QCOMPARE(Call->FieldNames(),
             QStringList({"ViewName", "GridName", "GridCaption", "KeyFieldName", "ProcName", "Controller", "Actoin",
                          "ShowCommandColumn", "ShowAdd", "ShowEdit", "ShowDelete", "ShowGroupPanel", "PagerPosition",
                          "ShowPagerFirstPageButton", "ShowPagerLastPageButton", "ShowPagerSizeItem", "PagerItems",
                          "PagerPageSize"}));
    QCOMPARE(Call->FieldByName("GridName")->AsString(), QStringLiteral("GridView"));
    QCOMPARE(Call->FieldByName("ShowCommandColumn")->AsBoolean(), false);
}

void TTestCatalogue::fieldListCall_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QStringList>("fields");  // empty: no result set
    QTest::newRow("one parameter") << "EXEC Customer_List NULL" << QStringList({"CustomerID", "Name", "Country"});
    QTest::newRow("two parameters") << "EXEC Report_View NULL,NULL" << QStringList({"CustomerID", "Name"});
    QTest::newRow("no parameter, trailing blank") << "EXEC Order_View " << QStringList({"OrderID", "Item"});
    QTest::newRow("unnamed and repeated columns") << "EXEC Odd_View "
                                                  << QStringList({"COLUMN1", "Amount", "amount_1", "COLUMN2"});
    QTest::newRow("row counts first") << "EXEC Counted_View " << QStringList({"CountedID"});
    QTest::newRow("no result set") << "EXEC Touch_Only " << QStringList();
}

void TTestCatalogue::fieldListCall()
{
    QFETCH(QString, call);
    QFETCH(QStringList, fields);
    TQuery* Q = F->Dm->QryFieldlist;
    Q->Close();
    Q->SetSQL(call);
    if (fields.isEmpty()) {
        const TDataError Error = CatchDataError([&] { Q->Open(); });
        QCOMPARE(Error.Message(), QStringLiteral("CommandText does not return a result set"));
        QVERIFY(!Q->Active());
        return;
    }
    Q->Open();
    QCOMPARE(Q->FieldNames(), fields);
    // Opened twice in a row: the second sends nothing and keeps the result.
    TRequestLog Log(F->Dm->Connection);
    Q->Open();
    QCOMPARE(Log.Requests.size(), 0);
}

QTEST_GUILESS_MAIN(TTestCatalogue)
#include "tst_catalogue.moc"
