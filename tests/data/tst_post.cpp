// Editing rows and writing them back: post by the row's key, cut and refused
// values, refusals and conflicts, moving and closing, inserting and deleting.
#include "DataChecks.h"
#include "TestFixture.h"

#include <QtTest>

// Each test function gets a freshly bootstrapped server with two view rows and three column rows,
// and the detail, column and button queries opened on view 1.
class TTestPost : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void postWritesTheOneRow();
    void unchangedRowIsNotWritten();
    void textIsCutToItsColumn();
    void integerFieldRefusesText();
    void readOnlyFieldsAndQueries();
    void refusedPostKeepsEditState();
    void changedMeanwhileIsAnError_data();
    void changedMeanwhileIsAnError();
    void movingPostsFirst();
    void closingDiscards();
    void nullsAndBooleans();
    void buttonInsertAndDelete();
    void columnRowInsertReadsDefaults();

private:
    int ViewID(const QString& AName);
    // Held by pointer so that init and cleanup create and destroy the server and fixture around
    // every test function.
    std::unique_ptr<TTestFixture> F;
    std::unique_ptr<TSqlHelper> Sql;
};

void TTestPost::init()
{
    F = std::make_unique<TTestFixture>();
    QVERIFY2(F->StartBootstrapped(), qPrintable(F->Server.Error() + F->Server.ServerLog()));
    // A second route to the database, used to set up rows and read back what was really written,
    // apart from the queries under test.
    Sql = std::make_unique<TSqlHelper>(F->Server, F->Database);
    // The tests take the first insert to be ViewID 1; the column rows and every WHERE ViewID = 1
    // depend on that.
    QVERIFY2(Sql->Exec("INSERT INTO MetaData_Views (ViewName, GridCaption, PagerPageSize) VALUES ('First', 'One', 10)\n"
                       "INSERT INTO MetaData_Views (ViewName, GridCaption, PagerPageSize) VALUES ('Second', 'Two', 20)"),
             qPrintable(Sql->Error()));
    // Columns A, B and C at positions 0, 1 and 2 of view 1, so the column query's rows 0, 1 and 2
    // are A, B and C.
    QVERIFY(Sql->Exec("INSERT INTO MetaData_Columns (ViewID, FieldPos, FieldName, FieldCaption) VALUES (1, 0, 'A', 'a')\n"
                      "INSERT INTO MetaData_Columns (ViewID, FieldPos, FieldName, FieldCaption) VALUES (1, 1, 'B', 'b')\n"
                      "INSERT INTO MetaData_Columns (ViewID, FieldPos, FieldName, FieldCaption) VALUES (1, 2, 'C', 'c')"));
    for (TQuery* Query : {F->Dm->qryViewDetail, F->Dm->QryMetaData, F->Dm->QryButtons}) {
        Query->ParamByName("ViewID").SetValue(1);
        Query->Open();
    }
}

// The helper is reset first because it was built from the fixture's server.
void TTestPost::cleanup()
{
    Sql.reset();
    F.reset();
}

void TTestPost::postWritesTheOneRow()
{
    TQuery* Q = F->Dm->qryViewDetail;
    // Setting a value alone puts the query into Edit, and the table keeps "One" until Post.
    F->Dm->qryViewDetailGridCaption->SetValue("Changed");
    QCOMPARE(Q->State(), TDataSetState::Edit);
    QCOMPARE(Sql->Scalar("SELECT GridCaption FROM MetaData_Views WHERE ViewID = 1").toString(), QStringLiteral("One"));
    Q->Post();
    QCOMPARE(Q->State(), TDataSetState::Browse);
    QCOMPARE(F->Dm->qryViewDetailGridCaption->AsString(), QStringLiteral("Changed"));
    // Only row 1 is written; row 2 is unchanged.
    QCOMPARE(Sql->Rows("SELECT ViewID, GridCaption, PagerPageSize FROM MetaData_Views ORDER BY ViewID"),
             QVector<QVariantList>({{1, "Changed", 10}, {2, "Two", 20}}));
}

void TTestPost::unchangedRowIsNotWritten()
{
    TQuery* Q = F->Dm->qryViewDetail;
    // Setting the value the row already has still enters Edit but leaves Modified false. Neither
    // that Post nor the second one in Browse may send any request.
    TRequestLog Log(F->Dm->Connection);
    F->Dm->qryViewDetailGridCaption->SetValue("One");
    QCOMPARE(Q->State(), TDataSetState::Edit);
    QVERIFY(!Q->Modified());
    Q->Post();
    QCOMPARE(Q->State(), TDataSetState::Browse);
    Q->Post();
    QCOMPARE(Log.Requests, QStringList());
}

void TTestPost::textIsCutToItsColumn()
{
    // The cut happens when the value is set, not at Post: 150 characters become 100, and 60 become
    // 50.
    F->Dm->qryViewDetailGridCaption->SetValue(QString(150, 'x'));
    QCOMPARE(F->Dm->qryViewDetailGridCaption->AsString(), QString(100, 'x'));
    F->Dm->QryMetaDataFieldCaption->SetValue(QString(60, 'y'));
    QCOMPARE(F->Dm->QryMetaDataFieldCaption->AsString(), QString(50, 'y'));
    F->Dm->qryViewDetail->Post();
    F->Dm->QryMetaData->Post();
    QCOMPARE(Sql->Scalar("SELECT GridCaption FROM MetaData_Views WHERE ViewID = 1").toString(), QString(100, 'x'));
    QCOMPARE(Sql->Scalar("SELECT FieldCaption FROM MetaData_Columns WHERE FieldName = 'A'").toString(), QString(50, 'y'));
}

void TTestPost::integerFieldRefusesText()
{
    TQuery* Q = F->Dm->qryViewDetail;
    // The refused text raises an error without entering Edit and keeps the old value of 10. A
    // numeric string is then accepted and stored as the integer 25.
    const TDataError Error = CatchDataError([&] { F->Dm->qryViewDetailPagerPageSize->SetValue("12a"); });
    QCOMPARE(Error.Message(), QStringLiteral("'12a' is not a valid integer value for 'PagerPageSize'"));
    QCOMPARE(Q->State(), TDataSetState::Browse);
    QCOMPARE(F->Dm->qryViewDetailPagerPageSize->AsInteger(), 10);
    F->Dm->qryViewDetailPagerPageSize->SetValue("25");
    QCOMPARE(F->Dm->qryViewDetailPagerPageSize->Value(), QVariant(25));
}

void TTestPost::readOnlyFieldsAndQueries()
{
    // A key field, a field of the list query and a field of the procedure list each refuse a value
    // with a message, and the detail query stays in Browse.
    QVERIFY(!CatchDataError([&] { F->Dm->qryViewDetailViewID->SetValue(5); }).Message().isEmpty());
    QVERIFY(!CatchDataError([&] { F->Dm->QryViewListViewName->SetValue("x"); }).Message().isEmpty());
    QVERIFY(!CatchDataError([&] { F->Dm->qry_Views_ProcListParamCount->SetValue(1); }).Message().isEmpty());
    QCOMPARE(F->Dm->qryViewDetail->State(), TDataSetState::Browse);
}

void TTestPost::refusedPostKeepsEditState()
{
    TQuery* Q = F->Dm->QryMetaData;
    // Moves to the second row, B.
    Q->MoveTo(1);
    F->Dm->QryMetaDataFieldPos->SetValue(0);  // the position of A: the unique index refuses it
    F->Dm->QryMetaDataFieldCaption->SetValue("mine");
    const TDataError Error = CatchDataError([&] { Q->Post(); });
    // SQL Server reports a duplicate key as 2601 for a unique index or 2627 for a unique
    // constraint; either is accepted.
    QVERIFY2(Error.NativeError() == 2601 || Error.NativeError() == 2627, qPrintable(Error.Message()));
    QCOMPARE(Q->State(), TDataSetState::Edit);
    QCOMPARE(F->Dm->QryMetaDataFieldPos->AsInteger(), 0);
    QCOMPARE(F->Dm->QryMetaDataFieldCaption->AsString(), QStringLiteral("mine"));
    // Moving away posts first, so it fails the same way and the row stays.
    QVERIFY(CatchDataError([&] { Q->Next(); }).NativeError() > 0);
    QCOMPARE(Q->RecNo(), 1);
    // Put right, the same row posts.
    F->Dm->QryMetaDataFieldPos->SetValue(7);
    Q->Post();
    QCOMPARE(Sql->Rows("SELECT FieldPos, FieldCaption FROM MetaData_Columns WHERE FieldName = 'B'"),
             QVector<QVariantList>({{7, "mine"}}));
}

void TTestPost::changedMeanwhileIsAnError_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("viewRow");
    QTest::newRow("view row deleted") << "DELETE FROM MetaData_Views WHERE ViewID = 1" << true;
    QTest::newRow("column row deleted") << "DELETE FROM MetaData_Columns WHERE FieldName = 'A'" << false;
    // A goes to 9 first so that the swap never puts two rows on the same position. Afterward the
    // row the query read as A at position 0 no longer has those values.
    QTest::newRow("column rows renumbered")
        << "UPDATE MetaData_Columns SET FieldPos = 9 WHERE FieldName = 'A'\n"
           "UPDATE MetaData_Columns SET FieldPos = 0 WHERE FieldName = 'B'\n"
           "UPDATE MetaData_Columns SET FieldPos = 1 WHERE FieldName = 'A'"
        << false;
}

void TTestPost::changedMeanwhileIsAnError()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, viewRow);
    if (viewRow)
        QVERIFY(Sql->Exec("DELETE FROM MetaData_Columns"));
    QVERIFY2(Sql->Exec(meanwhile), qPrintable(Sql->Error()));
    TQuery* Q = viewRow ? F->Dm->qryViewDetail : F->Dm->QryMetaData;
    // The first row read: view 1, or column A.
    Q->First();
    Q->FieldByName(viewRow ? "GridCaption" : "FieldCaption")->SetValue("lost?");
    const TDataError Error = CatchDataError([&] { Q->Post(); });
    QCOMPARE(Error.Message(),
             QStringLiteral("Row cannot be located for updating. Some values may have been changed since it was last read."));
    QCOMPARE(Q->State(), TDataSetState::Edit);
    // Neither table may hold the refused value after the failed Post.
    QCOMPARE(Sql->Scalar("SELECT count(*) FROM MetaData_Columns WHERE FieldCaption = 'lost?'").toInt(), 0);
    QCOMPARE(Sql->Scalar("SELECT count(*) FROM MetaData_Views WHERE GridCaption = 'lost?'").toInt(), 0);
}

void TTestPost::movingPostsFirst()
{
    TQuery* Q = F->Dm->QryMetaData;
    F->Dm->QryMetaDataFieldCaption->SetValue("first");
    // Each move posts the pending edit first: Next posts "first", Locate posts "second", and
    // MoveTo posts "third".
    Q->Next();
    QCOMPARE(Q->State(), TDataSetState::Browse);
    F->Dm->QryMetaDataFieldCaption->SetValue("second");
    // 'c' finds the row named 'C'.
    QVERIFY(Q->Locate("FieldName", "c"));
    F->Dm->QryMetaDataFieldCaption->SetValue("third");
    Q->MoveTo(0);
    QCOMPARE(Sql->Rows("SELECT FieldCaption FROM MetaData_Columns ORDER BY FieldPos"),
             QVector<QVariantList>({{"first"}, {"second"}, {"third"}}));
}

void TTestPost::closingDiscards()
{
    F->Dm->qryViewDetailGridCaption->SetValue("Never");
    // Closing drops the pending edit without posting it, so reopening shows "One" and the table
    // still has it.
    F->Dm->qryViewDetail->Close();
    F->Dm->qryViewDetail->Open();
    QCOMPARE(F->Dm->qryViewDetailGridCaption->AsString(), QStringLiteral("One"));
    QCOMPARE(Sql->Scalar("SELECT GridCaption FROM MetaData_Views WHERE ViewID = 1").toString(), QStringLiteral("One"));
}

void TTestPost::nullsAndBooleans()
{
    // Clear writes NULL, while an empty string is written as an empty string; true is read back
    // from the table as 1.
    F->Dm->qryViewDetailGridCaption->Clear();
    F->Dm->qryViewDetailPagerPageSize->Clear();
    F->Dm->qryViewDetailEndlessPaging->SetValue(true);
    F->Dm->qryViewDetailShowAdd->Clear();
    F->Dm->qryViewDetailKeyFieldName->SetValue("");
    F->Dm->qryViewDetail->Post();
    // The CASE expressions turn NULLs into the text 'null' so the row compares as plain values.
    QCOMPARE(Sql->Rows("SELECT CASE WHEN GridCaption IS NULL THEN 'null' END, CASE WHEN PagerPageSize IS NULL THEN 'null' END, "
                       "EndlessPaging, CASE WHEN ShowAdd IS NULL THEN 'null' END, KeyFieldName FROM MetaData_Views WHERE ViewID = 1"),
             QVector<QVariantList>({{"null", "null", 1, "null", ""}}));
    // Reopening checks that the same NULLs, the boolean and the empty string come back through the
    // query.
    F->Dm->qryViewDetail->Close();
    F->Dm->qryViewDetail->Open();
    QVERIFY(F->Dm->qryViewDetailGridCaption->IsNull());
    QCOMPARE(F->Dm->qryViewDetailEndlessPaging->Value(), QVariant(true));
    QVERIFY(F->Dm->qryViewDetailShowAdd->IsNull());
    QCOMPARE(F->Dm->qryViewDetailKeyFieldName->Value(), QVariant(QString("")));
}

void TTestPost::buttonInsertAndDelete()
{
    TQuery* Q = F->Dm->QryButtons;
    Q->Append();
    QCOMPARE(Q->State(), TDataSetState::Insert);
    F->Dm->QryButtonsViewID->SetValue(1);
    F->Dm->QryButtonsButtonName->SetValue("btnPrint");
    F->Dm->QryButtonsButtonPos->SetValue(2);
    Q->Post();
    QCOMPARE(Q->State(), TDataSetState::Browse);
    // The new ButtonID comes from the table and is read back into the row after Post.
    const int NewID = F->Dm->QryButtonsButtonID->AsInteger();
    QVERIFY(NewID > 0);
    QCOMPARE(F->Dm->QryButtonsIsActive->Value(), QVariant(true));  // the table's default, read back
    QCOMPARE(Sql->Rows("SELECT ButtonID, ViewID, ButtonName, ButtonPos FROM MetaData_Buttons"),
             QVector<QVariantList>({{NewID, 1, "btnPrint", 2}}));

    // An untouched new row is dropped by moving away; nothing is written.
    Q->Append();
    Q->First();
    // Still one row: the untouched appended row was dropped.
    QCOMPARE(Q->RecordCount(), 1);

    // After First the current row is the inserted one, so this edit and Post update it.
    F->Dm->QryButtonsToolTip->SetValue("Print it");
    Q->Post();
    QCOMPARE(Sql->Scalar("SELECT ToolTip FROM MetaData_Buttons").toString(), QStringLiteral("Print it"));

    Q->Delete();
    QCOMPARE(Q->RecordCount(), 0);
    QCOMPARE(Sql->Scalar("SELECT count(*) FROM MetaData_Buttons").toInt(), 0);

    // Deleting a row someone else deleted is an error, and the row stays.
    QVERIFY(Sql->Exec("INSERT INTO MetaData_Buttons (ViewID, ButtonName) VALUES (1, 'x')"));
    Q->Close();
    Q->Open();
    QVERIFY(Sql->Exec("DELETE FROM MetaData_Buttons"));
    QVERIFY(!CatchDataError([&] { Q->Delete(); }).Message().isEmpty());
    QCOMPARE(Q->RecordCount(), 1);
}

void TTestPost::columnRowInsertReadsDefaults()
{
    TQuery* Q = F->Dm->QryMetaData;
    Q->Append();
    F->Dm->QryMetaDataViewID->SetValue(1);
    F->Dm->QryMetaDataFieldPos->SetValue(3);
    F->Dm->QryMetaDataFieldName->SetValue("D");
    Q->Post();
    // The table's defaults are read back after the insert: 100 for ColomnWidth and true for
    // IsVisable.
    QCOMPARE(F->Dm->QryMetaDataColomnWidth->Value(), QVariant(100));
    QCOMPARE(F->Dm->QryMetaDataIsVisable->Value(), QVariant(true));
    // Three rows from init plus the one inserted here.
    QCOMPARE(Sql->Scalar("SELECT count(*) FROM MetaData_Columns WHERE ViewID = 1").toInt(), 4);
}

QTEST_GUILESS_MAIN(TTestPost)
#include "tst_post.moc"
