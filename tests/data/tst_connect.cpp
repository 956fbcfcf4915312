// The connect sequence against the test server: the schema bootstrap, each way
// an attempt fails, and the state the connection and the lists are left in.
#include "DataChecks.h"
#include "TestFixture.h"

#include <QtTest>
#include <algorithm>

class TTestConnect : public QObject
{
    Q_OBJECT
private slots:
    void createdModuleHasNoConnection();
    void freshDatabaseIsBootstrapped();
    void bootstrappedDatabaseServesTheViewQueries();
    void viewsWithoutNavigationFailEveryAttempt();
    void columnsWithoutViews();
    void probeRefusedForPermissionStillBootstraps();
    void emptyPasswordConnects();
    void attemptAfterFailureReconnects();
    void loadDataSendsNothingWhenAllOpen();
    void failuresGiveFalse_data();
    void failuresGiveFalse();
    void passwordWithSemicolonAndBrace_data();
    void passwordWithSemicolonAndBrace();
    void dataModuleCreateClosesTheConnection();
    void serverGoneGivesAnError();
};

void TTestConnect::createdModuleHasNoConnection()
{
    TdmData Dm;
    QVERIFY(!Dm.Connection->Connected());
    QVERIFY(Dm.Connection->ConnectionString().isEmpty());
    for (TQuery* Query : Dm.Queries())
        QVERIFY(!Query->Active());
    // Thirty in the catalogue, three extending the bootstrap, three row batches
    // of the column synchronisation.
    QCOMPARE(Dm.Queries().size(), 36);
}

void TTestConnect::freshDatabaseIsBootstrapped()
{
    TTestFixture F;
    QVERIFY2(F.Start({"navigation.sql", "procedures.sql"}), qPrintable(F.Server.Error()));
    TRequestLog Log(F.Dm->Connection);
    QVERIFY(F.Connect());
    QVERIFY(F.Dm->Connection->Connected());
    QCOMPARE(F.Dm->Connection->ConnectionString(),
             QStringLiteral("Provider=SQLOLEDB.1;Password=x;Persist Security Info=False;User ID=sa;"
                            "Initial Catalog=%1;Data Source=%2").arg(F.Database, F.Server.DataSource()));
    for (TQuery* Query : F.Dm->ListQueries())
        QVERIFY2(Query->Active(), qPrintable(Query->Name()));
    QCOMPARE(F.Dm->QryViewList->RecordCount(), 0);

    // The probe failed, then the bootstrap ran in its order, then the lists.
    QVERIFY(Log.Requests.size() > 2);
    QCOMPARE(Log.Requests.at(1), TdmData::CatalogueSql("qry_TestDatabase"));
    int Previous = -1;
    for (TQuery* Query : F.Dm->BootstrapQueries()) {
        const int At = Log.Requests.indexOf(Query->SQL());
        QVERIFY2(At > Previous, qPrintable(Query->Name()));
        Previous = At;
    }

    TSqlHelper Sql(F.Server, F.Database);
    QVERIFY2(Sql.IsOpen(), qPrintable(Sql.Error()));
    const QVector<QVariantList> Procedures = Sql.Rows(
        "SELECT name FROM sysobjects WHERE xtype = 'P' AND name LIKE 'MetaData[_]%' ORDER BY name");
    QStringList Names;
    for (const QVariantList& Row : Procedures)
        Names.append(Row.first().toString());
    QCOMPARE(Names, QStringList({"MetaData_FieldGroups", "MetaData_FieldList", "MetaData_FieldProperties",
                                 "MetaData_ViewID", "MetaData_ViewProperties"}));
    QCOMPARE(Sql.Scalar("SELECT count(*) FROM MetaData_Views").toInt(), 0);
    // The unique index on (ViewID, FieldPos).
    QVERIFY2(Sql.Exec("INSERT INTO MetaData_Views (ViewName) VALUES ('V')"), qPrintable(Sql.Error()));
    QVERIFY2(Sql.Exec("INSERT INTO MetaData_Columns (ViewID, FieldPos, FieldName) VALUES (1, 0, 'A')"),
             qPrintable(Sql.Error()));
    QVERIFY(!Sql.Exec("INSERT INTO MetaData_Columns (ViewID, FieldPos, FieldName) VALUES (1, 0, 'B')"));
}

void TTestConnect::bootstrappedDatabaseServesTheViewQueries()
{
    // A freshly bootstrapped database has every column the view, column and
    // button queries read, with the defaults a new view takes.
    TTestFixture F;
    QVERIFY2(F.StartBootstrapped(), qPrintable(F.Server.Error()));
    F.Dm->QrySetNewView->ParamByName("ViewName").SetValue("Customers");
    F.Dm->QrySetNewView->ExecSQL();
    F.Dm->qryViewDetail->ParamByName("ViewID").SetValue(1);
    F.Dm->qryViewDetail->Open();
    QCOMPARE(F.Dm->qryViewDetail->RecordCount(), 1);
    QCOMPARE(F.Dm->qryViewDetail->Fields().size(), 45);
    QCOMPARE(F.Dm->qryViewDetailViewName->AsString(), QStringLiteral("Customers"));
    QCOMPARE(F.Dm->qryViewDetailShowRefresh->Value(), QVariant(false));
    QCOMPARE(F.Dm->qryViewDetailEndlessPaging->Value(), QVariant(false));
    QCOMPARE(F.Dm->qryViewDetailShowVisibleComponent->Value(), QVariant(0));
    QVERIFY(F.Dm->qryViewDetailNavBarNodeID->IsNull());
    QVERIFY(F.Dm->qryViewDetailRowClick->IsNull());

    F.Dm->QryMetaData->ParamByName("ViewID").SetValue(1);
    F.Dm->QryMetaData->Open();
    QCOMPARE(F.Dm->QryMetaData->Fields().size(), 13);
    F.Dm->QryButtons->ParamByName("ViewID").SetValue(1);
    F.Dm->QryButtons->Open();
    QCOMPARE(F.Dm->QryButtons->RecordCount(), 0);
}

void TTestConnect::viewsWithoutNavigationFailEveryAttempt()
{
    TTestFixture F;
    QVERIFY2(F.Start({"views_without_navigation.sql"}), qPrintable(F.Server.Error()));
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
        TRequestLog Log(F.Dm->Connection);
        QVERIFY(!F.Connect());
        QVERIFY(F.Dm->Connection->Connected());
        // The lists before the eleventh stay open, the eleventh is closed.
        QVERIFY(F.Dm->QryViewList->Active());
        QVERIFY(F.Dm->qry_PickList_Alignment->Active());
        QVERIFY(!F.Dm->QryViewNavBarNodes->Active());
        // The bootstrap stopped at its first statement.
        QVERIFY(Log.Requests.contains(F.Dm->qry_CreateTableViews->SQL()));
        QVERIFY(!Log.Requests.contains(F.Dm->qry_CreateTableMetaData->SQL()));
    }
    TSqlHelper Sql(F.Server, F.Database);
    QVERIFY2(!Sql.Exec("SELECT * FROM MetaData_Columns"), "MetaData_Columns was created");
}

void TTestConnect::columnsWithoutViews()
{
    TTestFixture F;
    QVERIFY2(F.Start({"navigation.sql", "columns_without_views.sql"}), qPrintable(F.Server.Error()));
    QVERIFY(!F.Connect());
    TSqlHelper Sql(F.Server, F.Database);
    QVERIFY2(Sql.Exec("SELECT * FROM MetaData_Views"), "statement 1 should have made MetaData_Views");

    // Now the probe succeeds, the lists load, and the procedures stay missing.
    QVERIFY(F.Connect());
    QCOMPARE(Sql.Scalar("SELECT count(*) FROM sysobjects WHERE xtype = 'P' AND name LIKE 'MetaData[_]%'").toInt(), 0);
}

void TTestConnect::probeRefusedForPermissionStillBootstraps()
{
    TTestFixture F;
    TTestServer::TOptions Options;
    Options.Denies << QStringLiteral("sa:MetaData_Views");
    QVERIFY2(F.Start({"navigation.sql", "views_without_navigation.sql"}, Options), qPrintable(F.Server.Error()));
    TRequestLog Log(F.Dm->Connection);
    QVERIFY(!F.Connect());
    QVERIFY(Log.Requests.contains(F.Dm->qry_CreateTableViews->SQL()));
    const TDataError Error = CatchDataError([&] { F.Dm->qry_TestDatabase->ExecSQL(); });
    QCOMPARE(Error.NativeError(), 229);
}

void TTestConnect::emptyPasswordConnects()
{
    TTestFixture F;
    TTestServer::TOptions Options;
    Options.Password.clear();
    QVERIFY2(F.Start({"navigation.sql"}, Options), qPrintable(F.Server.Error()));
    QVERIFY(F.Connect(QString()));
    QVERIFY(F.Dm->Connection->ConnectionString().startsWith("User ID=sa;"));
}

void TTestConnect::attemptAfterFailureReconnects()
{
    TTestFixture F;
    const QString Good = TTestServer::UniqueDatabaseName();
    TTestServer::TOptions Options;
    Options.Databases << Good;
    Options.Inits << Good + "=" + TTestServer::Fixture("navigation.sql");
    QVERIFY2(F.Start({"views_without_navigation.sql"}, Options), qPrintable(F.Server.Error()));
    QVERIFY(!F.Connect());
    QCOMPARE(F.Dm->QryViewList->RecordCount(), 1);  // the legacy view

    TRequestLog Log(F.Dm->Connection);
    QVERIFY(F.Dm->QuorvilConnected(F.Server.DataSource(), "sa", "x", Good));
    QVERIFY(F.Dm->Connection->ConnectionString().contains("Initial Catalog=" + Good));
    // Every list was sent again on the new connection (the code lists' temporary
    // tables would clash on the old one).
    for (TQuery* Query : F.Dm->ListQueries()) {
        const bool Sent = std::any_of(Log.Requests.cbegin(), Log.Requests.cend(),
                                      [Query](const QString& ARequest) { return ARequest.contains(Query->SQL()); });
        QVERIFY2(Sent, qPrintable(Query->Name()));
    }
    QCOMPARE(F.Dm->QryViewList->RecordCount(), 0);
    QCOMPARE(F.Dm->QryViewNavBarNodes->RecordCount(), 3);
}

void TTestConnect::loadDataSendsNothingWhenAllOpen()
{
    TTestFixture F;
    QVERIFY2(F.StartBootstrapped(), qPrintable(F.Server.Error()));
    TRequestLog Log(F.Dm->Connection);
    F.Dm->LoadData();
    QCOMPARE(Log.Requests, QStringList());

    // Running a code list again on the same connection fails: its temporary
    // table is still there. The alignment list drops its own and runs again.
    for (TQuery* Query : {F.Dm->QryControlList, F.Dm->qry_PagerPosList}) {
        Query->Close();
        QCOMPARE(CatchDataError([&] { Query->Open(); }).NativeError(), 2714);
    }
    F.Dm->qry_PickList_Alignment->Close();
    F.Dm->qry_PickList_Alignment->Open();
    QCOMPARE(FieldTexts(F.Dm->qry_PickList_Alignment, "Desciption"), QStringList({"Left", "Centre", "Right"}));
}

void TTestConnect::failuresGiveFalse_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");  // the server's own words, or the layer's; "" for the driver's
    QTest::newRow("wrong password") << "password" << "Login failed for user 'sa'.";
    QTest::newRow("unknown database")
        << "database" << "Cannot open database \"NoSuchDatabase\" requested by the login. The login failed.";
    QTest::newRow("nothing listening") << "port" << "";
    QTest::newRow("password FreeTDS cannot take") << "brace"
                                                  << "The password cannot contain \"};\" with the FreeTDS driver";
}

void TTestConnect::failuresGiveFalse()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    TTestFixture F;
    QVERIFY2(F.Start({"navigation.sql"}), qPrintable(F.Server.Error()));
    bool Result = true;
    if (what == "password") {
        Result = F.Connect("wrong");
    } else if (what == "database") {
        Result = F.Dm->QuorvilConnected(F.Server.DataSource(), "sa", "x", "NoSuchDatabase");
    } else if (what == "port") {
        const QString Source = F.Server.DataSource();
        F.Server.Stop();
        Result = F.Dm->QuorvilConnected(Source, "sa", "x", F.Database);
    } else {
        Result = F.Connect("a};b");
    }
    QVERIFY(!Result);
    QVERIFY(!F.Dm->Connection->Connected());
    // The failure is a TDataError with the reason, had it been raised.
    const TDataError Error = CatchDataError([&] { F.Dm->Connection->Open(); });
    QVERIFY(Error.NativeError() != -1);
    QVERIFY(!Error.Message().isEmpty());
    QVERIFY(!Error.Message().startsWith('['));
    if (!message.isEmpty())
        QCOMPARE(Error.Message(), message);
}

void TTestConnect::passwordWithSemicolonAndBrace_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("; and }") << "p;a}ss";
    QTest::newRow("ends in }") << "pass}";
    QTest::newRow("; = and {") << "x;y=z{w";
}

void TTestConnect::passwordWithSemicolonAndBrace()
{
    QFETCH(QString, password);
    TTestFixture F;
    TTestServer::TOptions Options;
    Options.Password = password;
    QVERIFY2(F.Start({"navigation.sql"}, Options), qPrintable(F.Server.Error()));
    QVERIFY(!F.Connect(password.left(password.size() - 1)));
    QVERIFY(F.Connect(password));
}

void TTestConnect::dataModuleCreateClosesTheConnection()
{
    TTestFixture F;
    QVERIFY2(F.StartBootstrapped(), qPrintable(F.Server.Error()));
    F.Dm->DataModuleCreate();
    QVERIFY(!F.Dm->Connection->Connected());
    QVERIFY(F.Dm->Connection->ConnectionString().isEmpty());
    for (TQuery* Query : F.Dm->Queries())
        QVERIFY(!Query->Active());
}

void TTestConnect::serverGoneGivesAnError()
{
    TTestFixture F;
    QVERIFY2(F.StartBootstrapped(), qPrintable(F.Server.Error()));
    F.Server.Stop();
    TQuery* Q = F.Dm->QryViewList;
    Q->Close();
    const TDataError Error = CatchDataError([&] { Q->Open(); });
    QVERIFY(Error.NativeError() != -1);
    QVERIFY(!Error.Message().isEmpty());
    QVERIFY(!Q->Active());

    // The next attempt, to a server that is there, closes the dead connection first.
    TTestFixture Other;
    QVERIFY2(Other.Start({"navigation.sql"}), qPrintable(Other.Server.Error()));
    QVERIFY(F.Dm->QuorvilConnected(Other.Server.DataSource(), "sa", "x", Other.Database));
    QVERIFY(Q->Active());
}

QTEST_GUILESS_MAIN(TTestConnect)
#include "tst_connect.moc"
