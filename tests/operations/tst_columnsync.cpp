// "Set Meta Data" against the test server: the field-list call, the keep and
// replace branches with their deletes, renumbering and inserts, and failures
// that end a run half-way. The main window's part (the selected view, the
// procedure box and its list, the grid's lock, the view-selection reload) is
// played by a stand-in, so every statement the run sends is the real one.
#include "OperationsTools.h"
#include "untColumnSync.h"
#include "untRunProgress.h"

#include <QProgressDialog>

namespace {

class TWindowStandIn
{
public:
    explicit TWindowStandIn(TdmData& ADm) : FDm(ADm) {}

    QVariant View;
    int LockDepth = 0;
    int Reloads = 0;
    QStringList Events;  // "lock", "reload", "unlock"
    int ProgressReports = 0;
    int LargestProgressTotal = 0;

    // Picks a view as the view selector does.
    void SelectView(int AViewID)
    {
        View = AViewID;
        ReloadView();
        Events.clear();
        Reloads = 0;
    }

    // Picks a procedure in the box: stored into the view row at once, not posted.
    void ChooseProcedure(const QVariant& AProcName) { FDm.qryViewDetailProcName->SetValue(AProcName); }

    void ReloadView()
    {
        for (TQuery* Query : {FDm.qryViewDetail, FDm.QryMetaData}) {
            Query->Close();
            Query->ParamByName(QStringLiteral("ViewID")).SetValue(View);
            Query->Open();
        }
    }

    TColumnSyncWindow Hooks()
    {
        TColumnSyncWindow Window;
        Window.SelectedView = [this] { return View; };
        Window.ChosenProcedure = [this] { return FDm.qryViewDetailProcName->Value(); };
        Window.ArgumentCount = [this] {
            TQuery* const List = FDm.qry_Views_ProcList;
            const QVariant Chosen = FDm.qryViewDetailProcName->Value();
            QVariant Count;
            if (!Chosen.isNull() && List->Locate(QStringLiteral("name"), Chosen))
                Count = FDm.qry_Views_ProcListParamCount->Value();
            return ArgumentCountFromList(List->RecordCount(), Count, Chosen);
        };
        Window.NullArguments = [](int n) { return BuildNullArguments(n); };
        Window.BeginUpdate = [this] {
            ++LockDepth;
            Events << QStringLiteral("lock");
        };
        Window.EndUpdate = [this] {
            --LockDepth;
            Events << QStringLiteral("unlock");
        };
        Window.ReloadView = [this] {
            ++Reloads;
            Events << QStringLiteral("reload");
            ReloadView();
        };
        Window.Progress = [this](int, int ATotal) {
            ++ProgressReports;
            LargestProgressTotal = qMax(LargestProgressTotal, ATotal);
        };
        return Window;
    }

    void Run() { SynchroniseColumns(FDm, Hooks()); }

private:
    TdmData& FDm;
};

// Edits an administrator makes to column rows between runs.
void EditRow(TTestFixture& AFixture, int AViewID, const QString& AFieldName, const QString& ACaption)
{
    AFixture.Exec(QStringLiteral("UPDATE MetaData_Columns SET FieldCaption = '%1', ColomnWidth = 55, IsVisable = 0 "
                                 "WHERE ViewID = %2 AND FieldName = '%3'")
                      .arg(ACaption)
                      .arg(AViewID)
                      .arg(AFieldName));
}

} // namespace

class TTestColumnSync : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void viewWithoutColumnRows_data();
    void viewWithoutColumnRows();
    void sameProcedureAgain_data();
    void sameProcedureAgain();
    void gapMakesAnInsertFailAndKeepsTheRowsBefore();
    void anotherProcedureReplacesTheRows();
    void focusedRowDecidesTheBranch_data();
    void focusedRowDecidesTheBranch();
    void failureBeforeTheInserts_data();
    void failureBeforeTheInserts();
    void insertRefusedByTheServer();
    void insertsStopAtTheFailingRow_data();
    void insertsStopAtTheFailingRow();
    void renumberingStopsAtTheFailingRow();
    void linkLostInTheMiddleOfTheInserts();
    void chosenNameIsEightBitText();
    void nameOutsideTheCodePageIsRefused();
    void thousandColumns();
    void progressWindowOnlyForLongRuns_data();
    void progressWindowOnlyForLongRuns();

private:
    int NewViewOn(const QString& AProcName);

    std::unique_ptr<TTestFixture> F;
    std::unique_ptr<TWindowStandIn> W;
};

void TTestColumnSync::init()
{
    F = std::make_unique<TTestFixture>();
    QVERIFY(F->StartBootstrapped(OperationsFixtures()));
    W = std::make_unique<TWindowStandIn>(*F->Dm);
}

void TTestColumnSync::cleanup()
{
    W.reset();
    F.reset();
}

// A view whose procedure has been chosen (and posted) and which has no rows yet.
int TTestColumnSync::NewViewOn(const QString& AProcName)
{
    const int View = AddView(*F, QStringLiteral("Test view"), AProcName);
    W->SelectView(View);
    return View;
}

void TTestColumnSync::viewWithoutColumnRows_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("no parameters: one trailing blank")
        << "Order_View" << "EXEC [Order_View] " << QStringList{"OrderID", "Item"};
    QTest::newRow("one parameter")
        << "Customer_List" << "EXEC [Customer_List] NULL" << QStringList{"CustomerID", "Name", "Country"};
    QTest::newRow("two parameters")
        << "Report_View" << "EXEC [Report_View] NULL,NULL" << QStringList{"CustomerID", "Name"};
    QTest::newRow("repeated and unnamed result columns")
        << "Odd_View" << "EXEC [Odd_View] " << QStringList{"COLUMN1", "Amount", "amount_1", "COLUMN2"};
    QTest::newRow("row counts before the result")
        << "Counted_View" << "EXEC [Counted_View] " << QStringList{"CountedID"};
    QTest::newRow("a ] in the name")
        << "Odd]Name_View" << "EXEC [Odd]]Name_View] " << QStringList{"Oddity"};
}

void TTestColumnSync::viewWithoutColumnRows()
{
    QFETCH(QString, procedure);
    QFETCH(QString, call);
    QFETCH(QStringList, names);

    const int View = AddView(*F, QStringLiteral("Fresh"));
    W->SelectView(View);
    W->ChooseProcedure(procedure);
    TRequestLog Log(F->Dm->Connection);
    W->Run();

    QCOMPARE(F->Dm->QryFieldlist->SQL(), call);
    QVERIFY(Log.Requests.contains(call));
    QCOMPARE(ColumnRows(*F, View), FreshRows(names, procedure));
    // Settings other than name and caption are the table's defaults.
    QCOMPARE(F->Scalar(QStringLiteral("SELECT count(*) FROM MetaData_Columns WHERE ViewID = %1 AND IsVisable = 1 "
                                      "AND Control = 0 AND ColomnWidth = 100 AND IsReadOnly = 0 "
                                      "AND CaptionGroup IS NULL AND Alignment IS NULL")
                           .arg(View))
                 .toInt(),
             names.size());
    // The procedure picked in the box was written as the view's.
    QCOMPARE(F->Scalar(QStringLiteral("SELECT ProcName FROM MetaData_Views WHERE ViewID = %1").arg(View)).toString(),
             procedure);
    QCOMPARE(W->Events, (QStringList{"lock", "reload", "unlock"}));
    // The reload leaves the first row focused.
    QCOMPARE(F->Dm->QryMetaData->RecNo(), 0);
    QCOMPARE(F->Dm->QryMetaData->RecordCount(), names.size());
}

void TTestColumnSync::sameProcedureAgain_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QList<TColumnRow>>("expected");
    QTest::addColumn<bool>("renumbered");

    const QString P = QStringLiteral("Shape_View");
    QTest::newRow("unchanged result: nothing deleted, moved or added")
        << 1
        << QList<TColumnRow>{{0, "Alpha", "First", P}, {1, "Beta", "Beta", P}, {2, "Gamma", "Third", P}} << false;
    QTest::newRow("one column gone, one new: survivors close up, the new one follows")
        << 2
        << QList<TColumnRow>{{0, "Alpha", "First", P}, {1, "Gamma", "Third", P}, {2, "Delta", "Delta", P}} << true;
    QTest::newRow("only new columns: positions of the old rows stay")
        << 3
        << QList<TColumnRow>{{0, "Alpha", "First", P},   {1, "Beta", "Beta", P},       {2, "Gamma", "Third", P},
                             {3, "Delta", "Delta", P},   {4, "Epsilon", "Epsilon", P}, {5, "Zeta", "Zeta", P}}
        << false;
    QTest::newRow("names differing in letter case only count as present")
        << 4
        << QList<TColumnRow>{{0, "Alpha", "First", P}, {1, "Beta", "Beta", P}, {2, "Gamma", "Third", P}} << false;
}

void TTestColumnSync::sameProcedureAgain()
{
    QFETCH(int, shape);
    QFETCH(QList<TColumnRow>, expected);
    QFETCH(bool, renumbered);

    const int View = NewViewOn(QStringLiteral("Shape_View"));
    W->Run();
    EditRow(*F, View, QStringLiteral("Alpha"), QStringLiteral("First"));
    EditRow(*F, View, QStringLiteral("Gamma"), QStringLiteral("Third"));
    SetShape(*F, shape);
    W->SelectView(View);

    TRequestLog Log(F->Dm->Connection);
    W->Run();

    QCOMPARE(ColumnRows(*F, View), expected);
    // The edited settings of the surviving rows are kept.
    QCOMPARE(F->Scalar(QStringLiteral("SELECT count(*) FROM MetaData_Columns WHERE ViewID = %1 "
                                      "AND ColomnWidth = 55 AND IsVisable = 0")
                           .arg(View))
                 .toInt(),
             2);
    // Only the gone column's row is deleted; never all rows of the view. Each
    // step that has rows to touch is one request, however many rows it has.
    QCOMPARE(Log.Count(QStringLiteral("DELETE FROM")), shape == 2 ? 1 : 0);
    QCOMPARE(Log.Count(QStringLiteral("DELETE FROM MetaData_Columns WHERE ViewID = ?\n")), 0);
    QCOMPARE(Log.Count(QStringLiteral("UPDATE MetaData_Columns SET FieldPos")), renumbered ? 1 : 0);
    QCOMPARE(W->Events, (QStringList{"lock", "reload", "unlock"}));
}

void TTestColumnSync::gapMakesAnInsertFailAndKeepsTheRowsBefore()
{
    // Rows at 0, 1 and 5, written by another program; three new result columns
    // are given 3, 4 and 5, and 5 is taken.
    const QString P = QStringLiteral("Shape_View");
    const int View = AddView(*F, QStringLiteral("Gapped"), P);
    SeedColumns(*F, View, P, {{0, "Alpha"}, {1, "Beta"}, {5, "Gamma"}});
    SetShape(*F, 3);
    W->SelectView(View);

    const TDataError Error = CatchDataError([this] { W->Run(); });
    QCOMPARE(Error.NativeError(), 2601);
    QCOMPARE(ColumnRows(*F, View), (QList<TColumnRow>{{0, "Alpha", "Alpha", P},
                                                     {1, "Beta", "Beta", P},
                                                     {3, "Delta", "Delta", P},
                                                     {4, "Epsilon", "Epsilon", P},
                                                     {5, "Gamma", "Gamma", P}}));
    // The reload is skipped and the lock released all the same.
    QCOMPARE(W->Events, (QStringList{"lock", "unlock"}));
    QCOMPARE(W->LockDepth, 0);
}

void TTestColumnSync::anotherProcedureReplacesTheRows()
{
    const int View = NewViewOn(QStringLiteral("Shape_View"));
    W->Run();
    EditRow(*F, View, QStringLiteral("Alpha"), QStringLiteral("First"));
    W->SelectView(View);

    W->ChooseProcedure(QStringLiteral("Order_View"));
    W->Run();

    QCOMPARE(ColumnRows(*F, View), FreshRows({"OrderID", "Item"}, "Order_View"));
    QCOMPARE(F->Scalar(QStringLiteral("SELECT count(*) FROM MetaData_Columns WHERE ColomnWidth = 55")).toInt(), 0);
}

void TTestColumnSync::focusedRowDecidesTheBranch_data()
{
    QTest::addColumn<QString>("firstProcName");
    QTest::addColumn<QString>("secondProcName");
    QTest::addColumn<int>("focusedRow");
    QTest::addColumn<bool>("kept");

    QTest::newRow("focused row names the procedure") << "Shape_View" << "Order_View" << 0 << true;
    QTest::newRow("focused row names another") << "Shape_View" << "Order_View" << 1 << false;
    QTest::newRow("another row names the procedure") << "Order_View" << "Shape_View" << 1 << true;
    QTest::newRow("letter case of the procedure counts") << "shape_view" << "shape_view" << 0 << false;
    QTest::newRow("trailing blank of the procedure counts") << "Shape_View " << "Shape_View " << 0 << false;
}

void TTestColumnSync::focusedRowDecidesTheBranch()
{
    QFETCH(QString, firstProcName);
    QFETCH(QString, secondProcName);
    QFETCH(int, focusedRow);
    QFETCH(bool, kept);

    const int View = AddView(*F, QStringLiteral("Mixed"), QStringLiteral("Shape_View"));
    SeedColumns(*F, View, firstProcName, {{0, "Gamma"}});
    SeedColumns(*F, View, secondProcName, {{1, "Alpha"}});
    EditRow(*F, View, QStringLiteral("Gamma"), QStringLiteral("Edited"));
    W->SelectView(View);
    F->Dm->QryMetaData->MoveTo(focusedRow);

    W->Run();

    const QString P = QStringLiteral("Shape_View");
    if (kept)
        QCOMPARE(ColumnRows(*F, View), (QList<TColumnRow>{{0, "Gamma", "Edited", firstProcName},
                                                         {1, "Alpha", "Alpha", secondProcName},
                                                         {2, "Beta", "Beta", P}}));
    else
        QCOMPARE(ColumnRows(*F, View), FreshRows({"Alpha", "Beta", "Gamma"}, P));
}

void TTestColumnSync::failureBeforeTheInserts_data()
{
    QTest::addColumn<QVariant>("procedure");
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("called");

    QTest::newRow("the procedure refuses NULL")
        << QVariant("Strict_View") << false << "A customer must be given." << true;
    QTest::newRow("no result set") << QVariant("Silent_View") << false
                                   << "CommandText does not return a result set" << true;
    QTest::newRow("no procedure chosen") << QVariant() << false << "No view procedure is chosen" << false;
    QTest::newRow("a procedure the list does not offer")
        << QVariant("Touch_Only") << false
        << "The view procedure 'Touch_Only' is not in the list of view procedures" << false;
    QTest::newRow("a \":\" in the name")
        << QVariant("Time:Slot_View") << false
        << "The view procedure 'Time:Slot_View' cannot be called: its name holds a ':'" << false;
    QTest::newRow("an empty list of view procedures")
        << QVariant("Shape_View") << true << "The list of view procedures is empty: no procedure can be called"
        << false;
}

void TTestColumnSync::failureBeforeTheInserts()
{
    QFETCH(QVariant, procedure);
    QFETCH(bool, emptyList);
    QFETCH(QString, message);
    QFETCH(bool, called);

    const QString P = QStringLiteral("Shape_View");
    const int View = NewViewOn(P);
    W->Run();
    EditRow(*F, View, QStringLiteral("Beta"), QStringLiteral("Second"));
    const QList<TColumnRow> Before = ColumnRows(*F, View);
    if (emptyList) {
        F->Dm->qry_Views_ProcList->Close();
        F->Dm->qry_Views_ProcList->SetSQL(QStringLiteral("SELECT name, 0 AS ParamCount FROM sysobjects WHERE 1 = 0"));
        F->Dm->qry_Views_ProcList->Open();
    }
    W->SelectView(View);
    // A pending change of the view row besides the procedure.
    F->Dm->qryViewDetailGridCaption->SetValue(QStringLiteral("Pending caption"));
    W->ChooseProcedure(procedure);

    TRequestLog Log(F->Dm->Connection);
    const TDataError Error = CatchDataError([this] { W->Run(); });

    QCOMPARE(Error.Message(), message);
    QCOMPARE(Log.Count(QStringLiteral("EXEC [")), called ? 1 : 0);
    QCOMPARE(ColumnRows(*F, View), Before);
    QCOMPARE(F->Scalar(QStringLiteral("SELECT GridCaption FROM MetaData_Views WHERE ViewID = %1").arg(View)).toString(),
             QStringLiteral("Pending caption"));
    QCOMPARE(W->Events, (QStringList{"lock", "unlock"}));
}

void TTestColumnSync::insertRefusedByTheServer()
{
    // The second result column's name is longer than the 50 characters of FieldName.
    const QString P = QStringLiteral("Wordy_View");
    const int View = NewViewOn(P);

    const TDataError Error = CatchDataError([this] { W->Run(); });
    QCOMPARE(Error.NativeError(), 2628);
    QCOMPARE(ColumnRows(*F, View), FreshRows({"Short"}, P));
    QCOMPARE(W->Events, (QStringList{"lock", "unlock"}));
    // The grid shows what was loaded last: the rows before the run.
    QCOMPARE(F->Dm->QryMetaData->RecordCount(), 0);
}

void TTestColumnSync::insertsStopAtTheFailingRow_data()
{
    QTest::addColumn<int>("failing");
    QTest::newRow("the first row") << 0;
    QTest::newRow("a middle row") << 2;
    QTest::newRow("the last row") << 4;
}

void TTestColumnSync::insertsStopAtTheFailingRow()
{
    // Five columns in one request; one name is longer than the 50 characters
    // of FieldName. Each row commits on its own: the rows before the failing
    // one stay, the failing one and those after it are not there.
    QFETCH(int, failing);
    QStringList Names{"North", "East", "South", "West", "Centre"};
    Names[failing] = QStringLiteral("A column name far longer than fifty characters, number %1").arg(failing);
    const QString P = QStringLiteral("Failing_View");
    QVERIFY(CreateViewProcedure(*F, P, Names));
    const int View = NewViewOn(P);
    TRequestLog Log(F->Dm->Connection);

    const TDataError Error = CatchDataError([this] { W->Run(); });

    QCOMPARE(Error.NativeError(), 2628);
    QVERIFY2(Error.Message().startsWith(QLatin1String("String or binary data would be truncated in table")),
             qPrintable(Error.Message()));
    QCOMPARE(Error.Row(), failing);
    QCOMPARE(ColumnRows(*F, View), FreshRows(Names.mid(0, failing), P));
    QCOMPARE(Log.Count(QStringLiteral("INSERT INTO")), 1);
    QCOMPARE(W->Events, (QStringList{"lock", "unlock"}));
    QCOMPARE(ProgramTranCount(*F), 0);
}

void TTestColumnSync::renumberingStopsAtTheFailingRow()
{
    // Rows written by another program with two names that differ in letter
    // case only: the renumbering's UPDATE by name meets both, and the second
    // position it would give is taken. The delete before it stays done; the
    // renumbering of the failing row changed nothing.
    const QString P = QStringLiteral("Shape_View");
    const int View = AddView(*F, QStringLiteral("Twins"), P);
    SeedColumns(*F, View, P, {{0, "Gone"}, {1, "Alpha"}, {2, "ALPHA"}, {3, "Beta"}});
    W->SelectView(View);

    const TDataError Error = CatchDataError([this] { W->Run(); });

    QCOMPARE(Error.NativeError(), 2601);
    QCOMPARE(Error.Row(), 0);
    QCOMPARE(ColumnRows(*F, View), (QList<TColumnRow>{{1, "Alpha", "Alpha", P}, {2, "ALPHA", "ALPHA", P},
                                                     {3, "Beta", "Beta", P}}));
    QCOMPARE(W->Events, (QStringList{"lock", "unlock"}));
}

void TTestColumnSync::linkLostInTheMiddleOfTheInserts()
{
    // The server drops the link right after the third row's commit: the three
    // rows it committed stay, whole, and the run reports the loss, not success.
    cleanup();
    F = std::make_unique<TTestFixture>();
    QVERIFY(F->StartBootstrapped(OperationsFixtures(), {QStringLiteral("--drop-link-after-commits"), QStringLiteral("3")}));
    W = std::make_unique<TWindowStandIn>(*F->Dm);
    const QStringList Names{"North", "East", "South", "West", "Centre"};
    const QString P = QStringLiteral("Compass_View");
    QVERIFY(CreateViewProcedure(*F, P, Names));
    const int View = NewViewOn(P);

    const TDataError Error = CatchDataError([this] { W->Run(); });

    QVERIFY2(Error.Message().startsWith(QLatin1String("The connection to the database server was lost")),
             qPrintable(Error.Message()));
    QCOMPARE(ColumnRows(*F, View), FreshRows(Names.mid(0, 3), P));
    QCOMPARE(W->Events, (QStringList{"lock", "unlock"}));

    // The next run logs in again and adds the rest after the rows that stayed.
    W->SelectView(View);
    W->Run();
    QCOMPARE(ColumnRows(*F, View), FreshRows(Names, P));
}

void TTestColumnSync::chosenNameIsEightBitText()
{
    // The name is stored in the rows as 8-bit text, and the next run compares
    // the 8-bit forms: the same procedure, so the rows stay.
    const QString P = QString::fromUtf8("Café_View");
    const int View = AddView(*F, QStringLiteral("Eight-bit"));
    W->SelectView(View);
    W->ChooseProcedure(P);
    W->Run();
    QCOMPARE(ColumnRows(*F, View), FreshRows({"Price"}, P));
    EditRow(*F, View, QStringLiteral("Price"), QStringLiteral("Edited"));
    W->SelectView(View);
    W->Run();
    QCOMPARE(ColumnRows(*F, View), (QList<TColumnRow>{{0, "Price", "Edited", P}}));
}

void TTestColumnSync::nameOutsideTheCodePageIsRefused()
{
    // The view row cannot hold the name as picked: either saving it fails, or
    // it is saved with "?" in it and names no procedure of the list. Either way
    // the run ends with an error before the call, and nothing else happens.
    const int View = AddView(*F, QStringLiteral("Eight-bit"));
    W->SelectView(View);
    W->ChooseProcedure(QString::fromUtf8("Ĉost_View"));
    TRequestLog Log(F->Dm->Connection);
    const TDataError Error = CatchDataError([this] { W->Run(); });
    QVERIFY2(Error.NativeError() != -1 && !Error.Message().isEmpty(), qPrintable(Error.Message()));
    QCOMPARE(Log.Count(QStringLiteral("EXEC [")), 0);
    QVERIFY(ColumnRows(*F, View).isEmpty());
    QCOMPARE(W->Events, (QStringList{"lock", "unlock"}));
}

void TTestColumnSync::thousandColumns()
{
    QStringList Names;
    QStringList Columns;
    for (int I = 1; I <= 1000; ++I) {
        Names << QStringLiteral("Column%1").arg(I, 4, 10, QLatin1Char('0'));
        Columns << QStringLiteral("%1 AS %2").arg(I).arg(Names.last());
    }
    QVERIFY(F->Exec(QStringLiteral("CREATE PROCEDURE Wide_View AS SELECT ") + Columns.join(QLatin1String(", "))));
    F->Dm->qry_Views_ProcList->Close();
    F->Dm->qry_Views_ProcList->Open();
    const int View = NewViewOn(QStringLiteral("Wide_View"));

    TRequestLog Inserts(F->Dm->Connection);
    W->Run();
    QCOMPARE(ColumnRows(*F, View), FreshRows(Names, "Wide_View"));
    QCOMPARE(W->LargestProgressTotal, 1000);
    // A thousand rows cost no more requests than three: the call, the delete,
    // the rows read, the inserts, the reload.
    QCOMPARE(Inserts.Count(QStringLiteral("INSERT")), 1);
    QVERIFY2(Inserts.Requests.size() <= 6, qPrintable(Inserts.Requests.join(QLatin1String(" | ")).left(2000)));

    // Again, with one column edited: the keep branch walks all thousand rows.
    EditRow(*F, View, QStringLiteral("Column0500"), QStringLiteral("Middle"));
    W->SelectView(View);
    TRequestLog Log(F->Dm->Connection);
    W->Run();
    QCOMPARE(F->Dm->QryMetaData->RecordCount(), 1000);
    QCOMPARE(Log.Count(QStringLiteral("INSERT")), 0);
    QCOMPARE(F->Scalar(QStringLiteral("SELECT FieldCaption FROM MetaData_Columns WHERE FieldPos = 499")).toString(),
             QStringLiteral("Middle"));
}

void TTestColumnSync::progressWindowOnlyForLongRuns_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("shown");

    QTest::newRow("run longer than the delay") << 0 << true;
    QTest::newRow("run shorter than the delay") << 600000 << false;
}

void TTestColumnSync::progressWindowOnlyForLongRuns()
{
    QFETCH(int, delayMs);
    QFETCH(bool, shown);

    QWidget Window;
    Window.show();
    NewViewOn(QStringLiteral("Customer_List"));
    int Seen = 0;
    {
        TRunProgress Progress(&Window, QStringLiteral("Updating"), delayMs);
        TColumnSyncWindow Hooks = W->Hooks();
        Hooks.Progress = [&](int ADone, int ATotal) {
            Progress.Report(ADone, ATotal);
            auto* Dialog = Window.findChild<QProgressDialog*>();
            if (Dialog && Dialog->isVisible() && Dialog->maximum() == ATotal && Dialog->value() == ADone)
                ++Seen;
        };
        SynchroniseColumns(*F->Dm, Hooks);
        QCOMPARE(Progress.Shown(), shown);
    }
    // A report as the inserts' request goes, one when it is back and one at the
    // end; the window shows each while the run goes.
    QCOMPARE(Seen, shown ? 3 : 0);
    QVERIFY(!Window.findChild<QProgressDialog*>());
}

QTEST_MAIN(TTestColumnSync)
#include "tst_columnsync.moc"
