// The query operations against the server: what binds for each parameter text,
// opening and executing batches, the row copy, navigation, locate and fields,
// and the server's errors as the layer raises them.
#include "DataChecks.h"
#include "TestFixture.h"

#include <QtTest>

using TAssignments = QList<QPair<QString, QVariant>>;
// Lets a list of name and value pairs be one column of the parameterBinding rows; parameterBinding
// applies the pairs in their listed order through ParamByName.
Q_DECLARE_METATYPE(TAssignments)

class TTestQuery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void parameterBinding_data();
    void parameterBinding();
    void parameterKeepsItsValue();
    void unknownParameter();
    void declaredParameterRefusesText();
    void openingAnOpenQuerySendsNothing();
    void batchWithoutResultSet_data();
    void batchWithoutResultSet();
    void serverErrors_data();
    void serverErrors();
    void navigationAndCount();
    void locate();
    void fields();
    void textRoundTrip();
    void executeRunsTheWholeBatch();
    void everyResultOfABatch();
    void busyOnlyWhileARequestIsOut();
    void executeBindsEachType_data();
    void executeBindsEachType();

private:
    // Creates a query on the data module's connection with the SQL already set; the data module
    // becomes its parent, so the queries of every test live until cleanupTestCase.
    TQuery* NewQuery(const QString& ASql);
    // One fixture serves every test function, so tests that change the Items rows put them back
    // before they end.
    TTestFixture F;
    // Is raised before use, so query names run Test1, Test2 and so on, and no two queries share a
    // name.
    int FQueryCounter = 0;
};

// Leaves IDs 1 to 3, with 'Banana' capitalised and its Qty NULL; the locate, navigation and count
// checks below depend on exactly these rows.
void TTestQuery::initTestCase()
{
    QVERIFY2(F.StartBootstrapped(), qPrintable(F.Server.Error() + F.Server.ServerLog()));
    TSqlHelper Sql(F.Server, F.Database);
    QVERIFY2(Sql.Exec("CREATE TABLE Items (ID INT NOT NULL PRIMARY KEY, Name VARCHAR (50) NULL, Qty INT NULL)"),
             qPrintable(Sql.Error()));
    QVERIFY(Sql.Exec("INSERT INTO Items VALUES (1, 'apple', 5)"));
    QVERIFY(Sql.Exec("INSERT INTO Items VALUES (2, 'Banana', NULL)"));
    QVERIFY(Sql.Exec("INSERT INTO Items VALUES (3, 'cherry', 7)"));
}

void TTestQuery::cleanupTestCase()
{
    // Destroying the data module also destroys every query NewQuery gave it as parent.
    F.Dm.reset();
}

TQuery* TTestQuery::NewQuery(const QString& ASql)
{
    // The counter is raised before it is formatted, so the first query made here is named Test1.
    auto* Query = new TQuery(F.Dm->Connection, QStringLiteral("Test%1").arg(++FQueryCounter), F.Dm.get());
    Query->SetSQL(ASql);
    return Query;
}

void TTestQuery::parameterBinding_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<TAssignments>("assignments");
    QTest::addColumn<QVariantList>("expected");

    QTest::newRow("integer") << "SELECT :A AS V" << TAssignments{{"A", 5}} << QVariantList{5};
    // 41 + 1 gives 42 only if the value is bound as a number, not as text.
    QTest::newRow("integer stays a number") << "SELECT :A + 1 AS V" << TAssignments{{"A", 41}} << QVariantList{42};
    QTest::newRow("text") << "SELECT :A AS V" << TAssignments{{"A", "x"}} << QVariantList{"x"};
    QTest::newRow("text is bound, not spliced")
        << "SELECT :A AS V" << TAssignments{{"A", "O'Brien'; DROP TABLE Items --"}}
        << QVariantList{"O'Brien'; DROP TABLE Items --"};
    // An empty string stays empty text and is not sent as NULL, so len(:B) gives 0.
    QTest::newRow("empty text") << "SELECT :A AS V, len(:B) AS L" << TAssignments{{"A", ""}, {"B", ""}}
                                << QVariantList{"", 0};
    QTest::newRow("name without case") << "SELECT :ViewID AS V" << TAssignments{{"viewid", 3}} << QVariantList{3};
    // When a name appears twice, only its first marker gets the value; the expected null makes the
    // second column compare as null.
    QTest::newRow("first of one name gets the value")
        << "SELECT :A AS V1, :A AS V2" << TAssignments{{"A", 1}} << QVariantList{1, QVariant()};
    QTest::newRow("unassigned is NULL") << "SELECT CASE WHEN :A IS NULL THEN 'null' ELSE 'set' END AS V"
                                        << TAssignments{} << QVariantList{"null"};
    QTest::newRow("null is NULL") << "SELECT CASE WHEN :A IS NULL THEN 'null' ELSE 'set' END AS V"
                                  << TAssignments{{"A", QVariant()}} << QVariantList{"null"};
    QTest::newRow("null where a number goes") << "SELECT Name FROM Items WHERE ID = isnull(:A, 2)"
                                              << TAssignments{{"A", QVariant()}} << QVariantList{"Banana"};
    // ':A' inside quotes is literal text and not a marker, so only B is bound and the first column
    // comes back as ":A".
    QTest::newRow("quoted marker is text") << "SELECT ':A' AS V, :B AS W" << TAssignments{{"B", 2}}
                                           << QVariantList{":A", 2};
    // Markers are filled by position, so each value must still reach its own marker: ID = 4 - 1 =
    // 3 picks 'cherry'.
    QTest::newRow("bound by position") << "SELECT Name FROM Items WHERE ID = :Second - :First"
                                       << TAssignments{{"First", 1}, {"Second", 4}} << QVariantList{"cherry"};
    QTest::newRow("long text") << "SELECT len(:A) AS L" << TAssignments{{"A", QString(400, 'z')}}
                               << QVariantList{400};
}

void TTestQuery::parameterBinding()
{
    QFETCH(QString, sql);
    QFETCH(TAssignments, assignments);
    QFETCH(QVariantList, expected);
    TQuery* Q = NewQuery(sql);
    for (const auto& Assignment : assignments)
        Q->ParamByName(Assignment.first).SetValue(Assignment.second);
    Q->Open();
    // Each SQL in the table yields exactly one row.
    QCOMPARE(Q->RecordCount(), 1);
    QCOMPARE(Q->Fields().size(), expected.size());
    for (int I = 0; I < expected.size(); ++I) {
        const QVariant Value = Q->Fields().at(I)->Value();
        // A null expectation requires a null value; any other value is compared as text, so 5 and
        // "5" count as equal.
        if (expected.at(I).isNull()) {
            QVERIFY2(Value.isNull(), qPrintable(Value.toString()));
        } else {
            QCOMPARE(Value.toString(), expected.at(I).toString());
        }
    }
    // The statement in the batch survived whatever the parameter held.
    TSqlHelper Sql(F.Server, F.Database);
    // Three rows still in Items show that the batch ran no other statement, whatever text was
    // bound.
    QCOMPARE(Sql.Scalar("SELECT count(*) FROM Items").toInt(), 3);
}

void TTestQuery::parameterKeepsItsValue()
{
    TQuery* Q = NewQuery("SELECT Name FROM Items WHERE ID = :ID");
    // The bound value must survive Close, a reopen and an ExecSQL, and must still be found under
    // the lower-case name "id".
    Q->ParamByName("ID").SetValue(3);
    Q->Open();
    QCOMPARE(Q->FieldByName("Name")->AsString(), QStringLiteral("cherry"));
    Q->Close();
    Q->Open();
    QCOMPARE(Q->FieldByName("Name")->AsString(), QStringLiteral("cherry"));
    Q->ExecSQL();
    Q->Close();
    Q->Open();
    QCOMPARE(Q->FieldByName("Name")->AsString(), QStringLiteral("cherry"));
    QCOMPARE(Q->ParamByName("id").Value(), QVariant(3));
}

void TTestQuery::unknownParameter()
{
    TQuery* Q = NewQuery("SELECT :A AS V");
    // Asking for a name that the SQL does not contain raises a TDataError at once. Native error 0
    // marks it as raised by the layer, not by the server.
    const TDataError Error = CatchDataError([&] { Q->ParamByName("Nope").SetValue(1); });
    QCOMPARE(Error.Message(), QStringLiteral("Parameter 'Nope' not found"));
    QCOMPARE(Error.NativeError(), 0);
}

void TTestQuery::declaredParameterRefusesText()
{
    // A declared integer takes a number in text, refuses other text, and sends nothing then.
    TQuery* Q = F.Dm->qryViewDetail;
    Q->Close();
    Q->ParamByName("ViewID").SetValue("12");
    Q->Open();
    QCOMPARE(Q->RecordCount(), 0);
    Q->Close();
    Q->ParamByName("ViewID").SetValue("twelve");
    // The log starts only after the good open, so it sees only what the refused open would send.
    TRequestLog Log(F.Dm->Connection);
    QVERIFY(!CatchDataError([&] { Q->Open(); }).Message().isEmpty());
    QVERIFY(Log.Requests.isEmpty());
    QVERIFY(!Q->Active());
}

void TTestQuery::openingAnOpenQuerySendsNothing()
{
    TQuery* Q = NewQuery("SELECT ID FROM Items WHERE ID = :ID");
    Q->ParamByName("ID").SetValue(1);
    Q->Open();
    // Opening an active query does nothing, so the new value 2 is used only after Close and a
    // reopen, which sends exactly one request.
    TRequestLog Log(F.Dm->Connection);
    Q->ParamByName("ID").SetValue(2);
    Q->Open();
    QCOMPARE(Log.Requests.size(), 0);
    QCOMPARE(Q->FieldByName("ID")->AsInteger(), 1);
    Q->Close();
    Q->Open();
    QCOMPARE(Log.Requests.size(), 1);
    QCOMPARE(Q->FieldByName("ID")->AsInteger(), 2);
}

void TTestQuery::batchWithoutResultSet_data()
{
    QTest::addColumn<QString>("sql");
    // None of these batches returns rows. In the last one, ID stays unassigned and so is bound as
    // NULL.
    QTest::newRow("declaration") << "DECLARE @X INT";
    QTest::newRow("update") << "UPDATE Items SET Qty = Qty WHERE ID = 1";
    QTest::newRow("with parameter") << "UPDATE Items SET Qty = Qty WHERE ID = :ID";
}

void TTestQuery::batchWithoutResultSet()
{
    QFETCH(QString, sql);
    TQuery* Q = NewQuery(sql);
    // Open requires the batch to return a result set; a batch that only declares or updates is
    // refused, and the query stays closed.
    const TDataError Error = CatchDataError([&] { Q->Open(); });
    QCOMPARE(Error.Message(), QStringLiteral("CommandText does not return a result set"));
    QVERIFY(!Q->Active());
    // The connection goes on serving.
    TQuery* After = NewQuery("SELECT count(*) AS N FROM Items");
    After->Open();
    QCOMPARE(After->FieldByName("N")->AsInteger(), 3);
}

void TTestQuery::serverErrors_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("native");
    QTest::addColumn<QString>("message");  // "" when only the number is checked
    // open chooses Open when true and ExecSQL when false. native is the server's error number, and
    // the message is checked only when it is not empty.
    QTest::newRow("invalid object") << "SELECT * FROM NoSuchTable" << true << 208
                                    << "Invalid object name 'NoSuchTable'.";
    QTest::newRow("invalid column") << "SELECT NoSuchColumn FROM Items" << true << 207
                                    << "Invalid column name 'NoSuchColumn'.";
    // ID 1 already exists from initTestCase, so this insert breaks the primary key.
    QTest::newRow("duplicate key") << "INSERT INTO Items VALUES (1, 'again', 0)" << false << 2627 << "";
    QTest::newRow("conversion") << "SELECT CONVERT(INT, 'abc') AS V" << true << 245 << "";
    // The first statement succeeds and returns its rows; the error still comes from the second
    // statement of the same batch.
    QTest::newRow("later statement of a batch") << "SELECT 1 AS A\nSELECT * FROM NoSuchTable" << false << 208
                                                << "Invalid object name 'NoSuchTable'.";
}

void TTestQuery::serverErrors()
{
    QFETCH(QString, sql);
    QFETCH(bool, open);
    QFETCH(int, native);
    QFETCH(QString, message);
    TQuery* Q = NewQuery(sql);
    // void() makes both branches of the conditional void, because ExecSQL returns a value and Open
    // does not.
    const TDataError Error = CatchDataError([&] { open ? Q->Open() : void(Q->ExecSQL()); });
    QCOMPARE(Error.NativeError(), native);
    if (!message.isEmpty())
        QCOMPARE(Error.Message(), message);
    // The message must not begin with a bracketed prefix, only with the server's own text.
    QVERIFY(!Error.Message().startsWith('['));
}

void TTestQuery::navigationAndCount()
{
    TQuery* Q = NewQuery("SELECT ID, Name FROM Items ORDER BY ID");
    Q->Open();
    QCOMPARE(Q->RecordCount(), 3);
    // RecNo counts from 0, and Open makes the first row current.
    QCOMPARE(Q->RecNo(), 0);
    QVERIFY(!Q->Eof());
    QStringList Names;
    for (Q->First(); !Q->Eof(); Q->Next())
        Names.append(Q->FieldByName("Name")->AsString());
    QCOMPARE(Names, QStringList({"apple", "Banana", "cherry"}));
    QCOMPARE(Q->RecNo(), 2);  // the last row stays current at the end

    // A static copy: later changes show only after reopening.
    TSqlHelper Sql(F.Server, F.Database);
    // The added row appears only after a reopen, going from 3 to 4 rows, and is deleted again
    // below so the other tests still see three rows.
    QVERIFY(Sql.Exec("INSERT INTO Items VALUES (4, 'date', 1)"));
    QCOMPARE(Q->RecordCount(), 3);
    Q->Close();
    // A closed query reports no rows at all.
    QCOMPARE(Q->RecordCount(), 0);
    Q->Open();
    QCOMPARE(Q->RecordCount(), 4);
    QVERIFY(Sql.Exec("DELETE FROM Items WHERE ID = 4"));

    TQuery* Empty = NewQuery("SELECT ID FROM Items WHERE 1 = 0");
    Empty->Open();
    QCOMPARE(Empty->RecordCount(), 0);
    QVERIFY(Empty->Eof());
    // With no rows, nothing is current: RecNo is -1, Eof is already true, and every field reads as
    // null.
    QCOMPARE(Empty->RecNo(), -1);
    QVERIFY(Empty->FieldByName("ID")->IsNull());
}

void TTestQuery::locate()
{
    TQuery* Q = NewQuery("SELECT ID, Name, Qty FROM Items ORDER BY ID");
    Q->Open();
    // Both the field name and the text are matched without regard to case, so "BANANA" finds
    // 'Banana' at ID 2.
    QVERIFY(Q->Locate("name", "BANANA"));
    QCOMPARE(Q->FieldByName("ID")->AsInteger(), 2);
    // A failed Locate leaves the current row where it was.
    QVERIFY(!Q->Locate("Name", "grape"));
    QCOMPARE(Q->FieldByName("ID")->AsInteger(), 2);
    QVERIFY(Q->Locate("Qty", 7));
    QCOMPARE(Q->FieldByName("ID")->AsInteger(), 3);
    // The text "5" matches the integer 5 in Qty, which moves the current row to ID 1.
    QVERIFY(Q->Locate("Qty", "5"));
    QCOMPARE(Q->FieldByName("ID")->AsInteger(), 1);
    // An empty QVariant matches the NULL Qty of ID 2.
    QVERIFY(Q->Locate("Qty", QVariant()));
    QCOMPARE(Q->FieldByName("ID")->AsInteger(), 2);
    // Text that cannot become a number matches no row and does not move the current row.
    QVERIFY(!Q->Locate("Qty", "many"));
    QCOMPARE(Q->FieldByName("ID")->AsInteger(), 2);
}

void TTestQuery::fields()
{
    TQuery* Q = NewQuery("SELECT Qty, ID, Name, 'x' FROM Items WHERE ID = 1");
    Q->Open();
    // Fields follow the order of the select list; the unnamed 'x' column is given the name
    // COLUMN1.
    QCOMPARE(Q->FieldNames(), QStringList({"Qty", "ID", "Name", "COLUMN1"}));
    QVERIFY(Q->FindField("NAME"));
    // FindField returns nullptr for an unknown name, while FieldByName raises an error.
    QCOMPARE(Q->FindField("Missing"), nullptr);
    QCOMPARE(CatchDataError([&] { Q->FieldByName("Missing"); }).Message(), QStringLiteral("Field 'Missing' not found"));
    QCOMPARE(Q->FieldByName("Qty")->AsInteger(), 5);
    QCOMPARE(Q->FieldByName("Qty")->AsString(), QStringLiteral("5"));
    QCOMPARE(Q->FieldByName("Name")->AsString(), QStringLiteral("apple"));
    // Reading 'apple' as an integer raises an error from the layer itself, with native error 0.
    QVERIFY(CatchDataError([&] { Q->FieldByName("Name")->AsInteger(); }).NativeError() == 0);
    // Fields taken from a result are made anew at each opening.
    Q->Close();
    Q->SetSQL("SELECT Name AS Other FROM Items WHERE ID = 1");
    Q->Open();
    QCOMPARE(Q->FieldNames(), QStringList({"Other"}));
}

void TTestQuery::textRoundTrip()
{
    // Text with characters beyond ASCII, both ways through an 8-bit column.
    const QString Text = QString::fromUtf8("Größe ½ café");
    TQuery* Write = NewQuery("UPDATE Items SET Name = :Name WHERE ID = 3");
    Write->ParamByName("Name").SetValue(Text);
    // ExecSQL returns the number of rows affected, which is one here.
    QCOMPARE(Write->ExecSQL(), 1);
    TQuery* Read = NewQuery("SELECT Name, len(Name) AS L FROM Items WHERE ID = 3");
    Read->Open();
    QCOMPARE(Read->FieldByName("Name")->AsString(), Text);
    // len counts characters, so it must equal Text.size(), which is 12; if the text had been
    // stored as UTF-8 bytes, the count would be larger.
    QCOMPARE(Read->FieldByName("L")->AsInteger(), Text.size());
    // Stored as these characters, not as the bytes of their UTF-8 form.
    TQuery* Code = NewQuery("SELECT UNICODE(SUBSTRING(Name, 3, 1)) AS C FROM Items WHERE ID = 3");
    Code->Open();
    // The third character is 'ö', and its code point U+00F6 is 0xF6.
    QCOMPARE(Code->FieldByName("C")->AsInteger(), 0xF6);
    TQuery* Find = NewQuery("SELECT ID FROM Items WHERE Name = :Name");
    Find->ParamByName("Name").SetValue(Text);
    Find->Open();
    // The same text bound in a WHERE clause must match the stored value exactly.
    QCOMPARE(Find->RecordCount(), 1);
    TSqlHelper Sql(F.Server, F.Database);
    // Restores 'cherry' so the other tests still find it.
    QVERIFY(Sql.Exec("UPDATE Items SET Name = 'cherry' WHERE ID = 3"));
}

void TTestQuery::executeRunsTheWholeBatch()
{
    // ExecSQL runs all three statements, even though the first one returns rows. The change made
    // by the UPDATE in the middle is the proof.
    TQuery* Q = NewQuery("SELECT ID FROM Items\nUPDATE Items SET Qty = :Qty WHERE ID = 1\nSELECT Name FROM Items");
    Q->ParamByName("Qty").SetValue(9);
    Q->ExecSQL();
    TSqlHelper Sql(F.Server, F.Database);
    QCOMPARE(Sql.Scalar("SELECT Qty FROM Items WHERE ID = 1").toInt(), 9);
    // Restores Qty 5, which the locate and field checks expect for ID 1.
    QVERIFY(Sql.Exec("UPDATE Items SET Qty = 5 WHERE ID = 1"));
}

void TTestQuery::everyResultOfABatch()
{
    // Counts between the results are passed over; values are bound by position.
    TConnection* Connection = F.Dm->Connection;
    // The ? placeholder is filled by position, with 2 going into @N. The result sets are IDs 1 and
    // 2, then cherry's row, then an empty set. The update count does not become a part.
    const TRequestOutcome Outcome = Connection->Send(
        "DECLARE @N INT\nSET @N = ?\nSELECT ID FROM Items WHERE ID <= @N ORDER BY ID\n"
        "UPDATE Items SET Qty = Qty WHERE ID = 1\nSELECT Name, Qty FROM Items WHERE ID = 3\n"
        "SELECT Name FROM Items WHERE 1 = 0",
        {QVariant(2)}, TResultReading::AllRowSets);
    QVERIFY(!Outcome.FirstError());
    QCOMPARE(Outcome.Parts.size(), 3);
    QCOMPARE(Outcome.Parts.at(0).Result.ColumnNames, QStringList{"ID"});
    QCOMPARE(Outcome.Parts.at(0).Result.Rows.size(), 2);
    QCOMPARE(Outcome.Parts.at(1).Result.ColumnNames, (QStringList{"Name", "Qty"}));
    QCOMPARE(Outcome.Parts.at(1).Result.Rows.at(0).at(0).toString(), QStringLiteral("cherry"));
    // A result set with no rows still counts as a part.
    QVERIFY(Outcome.Parts.at(2).Result.Rows.isEmpty());
    // A batch that yields only an update count gives no parts at all.
    QVERIFY(Connection->Send("UPDATE Items SET Qty = Qty WHERE ID = 1", {}, TResultReading::AllRowSets).Parts.isEmpty());
    // A failing statement gives the server's error after the results before it.
    const TRequestOutcome Failed =
        Connection->Send("SELECT 1 AS A\nSELECT * FROM NoSuchTable", {}, TResultReading::AllRowSets);
    // The error is reported together with the parts read before it: the A result comes first, then
    // error 208.
    QVERIFY(Failed.FirstError());
    QCOMPARE(Failed.FirstError()->NativeError(), 208);
    QCOMPARE(Failed.Parts.first().Result.ColumnNames, QStringList{"A"});
}

void TTestQuery::busyOnlyWhileARequestIsOut()
{
    // A failing request is busy too while its left-over transaction is rolled back.
    TConnection* Connection = F.Dm->Connection;
    QList<bool> During;
    // Records Busy() at each requestSent, which shows the connection was busy while each request
    // was out.
    const auto Hook = connect(Connection, &TConnection::requestSent, this, [&] { During << Connection->Busy(); });
    QVERIFY(!Connection->Busy());
    Connection->Send("SELECT 1 AS A", {}, TResultReading::FirstRowSet);
    QVERIFY(!Connection->Busy());
    // Run raises the server's error as a TDataError, and Busy is false again afterwards.
    QCOMPARE(CatchDataError([&] { Connection->Run("SELECT * FROM NoSuchTable", {}, true); }).NativeError(), 208);
    QVERIFY(!Connection->Busy());
    disconnect(Hook);
    // Three entries: one for the Send and two for the failing Run.
    QCOMPARE(During, (QList<bool>{true, true, true}));
}

void TTestQuery::executeBindsEachType_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");  // the text the server made of it; invalid for NULL

    QTest::newRow("int") << QVariant(5) << QVariant("5");
    QTest::newRow("negative int") << QVariant(-12) << QVariant("-12");
    QTest::newRow("unsigned") << QVariant(7u) << QVariant("7");
    // A value beyond 32 bits must arrive whole.
    QTest::newRow("64-bit") << QVariant(qlonglong(5000000000)) << QVariant("5000000000");
    // Booleans are stored as the text 1 and 0.
    QTest::newRow("true") << QVariant(true) << QVariant("1");
    QTest::newRow("false") << QVariant(false) << QVariant("0");
    QTest::newRow("text") << QVariant("x") << QVariant("x");
    QTest::newRow("text that looks like SQL") << QVariant("O'Brien'; DROP TABLE Echo --")
                                              << QVariant("O'Brien'; DROP TABLE Echo --");
    QTest::newRow("empty text is not null") << QVariant("") << QVariant("");
    QTest::newRow("text beyond ASCII") << QVariant(QString::fromUtf8("Größe ½ café"))
                                       << QVariant(QString::fromUtf8("Größe ½ café"));
    QTest::newRow("long text") << QVariant(QString(400, 'z')) << QVariant(QString(400, 'z'));
    // A null QString, a null int and an invalid QVariant must all reach the server as NULL.
    QTest::newRow("null text") << QVariant(QString()) << QVariant();
    QTest::newRow("null int") << QVariant(QMetaType::fromType<int>()) << QVariant();
    QTest::newRow("no value") << QVariant() << QVariant();
}

void TTestQuery::executeBindsEachType()
{
    // Statements without rows go to the driver by another way than those with
    // rows: each type of value arrives as it does there.
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    TSqlHelper Sql(F.Server, F.Database);
    // Creates Echo on first use and empties it for each data row, so exactly one row is read back.
    QVERIFY2(Sql.Exec("IF OBJECT_ID('Echo') IS NULL CREATE TABLE Echo (V VARCHAR (400) NULL, N INT NOT NULL)\n"
                      "DELETE FROM Echo"),
             qPrintable(Sql.Error()));
    // The same value goes to both markers. N is 1 only when the server saw NULL, and V shows the
    // text the server made of the value.
    TQuery* Q = NewQuery("INSERT INTO Echo (V, N) VALUES (CONVERT(VARCHAR (400), :A), "
                         "CASE WHEN :B IS NULL THEN 1 ELSE 0 END)");
    Q->ParamByName("A").SetValue(value);
    Q->ParamByName("B").SetValue(value);
    QCOMPARE(Q->ExecSQL(), 1);
    const QVector<QVariantList> Rows = Sql.Rows("SELECT V, N FROM Echo");
    QCOMPARE(Rows.size(), 1);
    // An invalid stored value means NULL is expected, so only N is checked and V is skipped.
    QCOMPARE(Rows.at(0).at(1).toInt(), stored.isValid() ? 0 : 1);
    if (stored.isValid())
        QCOMPARE(Rows.at(0).at(0).toString(), stored.toString());
    // Items still has three rows, so the text that looks like SQL was stored and never run.
    QCOMPARE(Sql.Scalar("SELECT count(*) FROM Items").toInt(), 3);
}

QTEST_GUILESS_MAIN(TTestQuery)
#include "tst_query.moc"
