// The views check through the main window, against the test server: the rows of
// a fixture with a view in each status and each fault, nothing run by the check,
// "Set Meta Data for Selected", "Run to check", selecting a view from a row,
// the selection across sorting and filtering, and the export.
#include "AccessibilityCheck.h"
#include "../operations/OperationsTools.h"
#include "untApplication.h"
#include "untCheckViews.h"
#include "untDbLookup.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

namespace {

// One row of the grid as shown.
struct TGridRow
{
    // The text of the view, procedure, status and details cells of one row, as GridRows reads
    // them.
    QString View;
    QString Procedure;
    QString Status;
    QString Details;

    // All four cells must match, so comparing lists of rows checks both order and text.
    bool operator==(const TGridRow& AOther) const
    {
        return View == AOther.View && Procedure == AOther.Procedure && Status == AOther.Status
            && Details == AOther.Details;
    }
};

// QTest prints a value in a failed QCOMPARE through this overload, found by argument-dependent
// lookup beside TGridRow. For example: "In step | Item_List | In step | ".
char* toString(const TGridRow& ARow)
{
    return QTest::toString(
        QStringLiteral("%1 | %2 | %3 | %4").arg(ARow.View, ARow.Procedure, ARow.Status, ARow.Details));
}

// A CSV reader written apart from the writer, after RFC 4180.
QList<QStringList> ParseCsv(const QByteArray& AData)
{
    // Reads the bytes as UTF-8 and walks them one character at a time, tracking whether it is
    // inside quotes.
    const QString Text = QString::fromUtf8(AData);
    QList<QStringList> Records;
    QStringList Record;
    QString Field;
    bool Quoted = false;
    for (int I = 0; I < Text.size(); ++I) {
        const QChar C = Text.at(I);
        if (Quoted) {
            // Inside quotes, two quotes stand for one literal quote, so "No,""such""" reads as
            // No,"such". Commas and line breaks inside quotes stay in the field.
            if (C == '"' && I + 1 < Text.size() && Text.at(I + 1) == '"') {
                Field += '"';
                ++I;
            } else if (C == '"') {
                Quoted = false;
            } else {
                Field += C;
            }
        } else if (C == '"') {
            // A quote outside quotes opens quoting and is itself dropped.
            Quoted = true;
        } else if (C == ',') {
            Record << Field;
            Field.clear();
        } else if (C == '\r' && I + 1 < Text.size() && Text.at(I + 1) == '\n') {
            // Only a CRLF outside quotes ends a record. A lone CR or LF stays in the field.
            Record << Field;
            Records << Record;
            Record.clear();
            Field.clear();
            ++I;
        } else {
            Field += C;
        }
    }
    // A record is added only when its CRLF is read, so text after the last CRLF is dropped. The
    // export test therefore checks first that the data ends in CRLF.
    return Records;
}

} // namespace

// Registers TGridRow with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(TGridRow)

class TTestCheckViews : public QObject
{
    Q_OBJECT
private slots:
    // QTest calls init before each test slot and cleanup after it, so each slot starts from a
    // fresh fixture, window and seed.
    void init();
    void cleanup();

    void eachStatusAndFault();
    void rowsComeAsCheckedAndTheCheckStops();
    void setMetaDataForSelected();
    void cancelBetweenViews();
    void runToCheckRollsBack();
    void rowSelectsTheViewInTheMainWindow();
    void sortingAndFilteringKeepTheSelection();
    void exportRoundTrips();
    void controlsAreNamedForScreenReaders();

private:
    // Seeds the fixture's views; their ViewIDs by name.
    void SeedViews();
    // Opens the window with Ctrl+K and waits for the check to end.
    void CheckAll();
    // The grid's rows in model order, so after sorting or filtering they come as shown.
    QList<TGridRow> GridRows() const;
    int RowOf(const QString& AViewName) const;
    void SelectViews(const QStringList& AViewNames);
    QStringList SelectedNames() const;
    template <typename T>
    T* CheckChild(const char* AName) const
    {
        // Looks the control up by object name. It warns and gives null when the control is absent
        // or when no check window is open yet.
        T* Widget = Check ? Check->findChild<T*>(QLatin1String(AName)) : nullptr;
        if (!Widget)
            qWarning("no control %s", AName);
        return Widget;
    }
    QTableView* Grid() const { return CheckChild<QTableView>("grdCheck"); }
    // The rows in CheckRuns. The tests read any count above zero as a procedure having been run.
    int Runs() { return F->Scalar(QStringLiteral("SELECT count(*) FROM CheckRuns")).toInt(); }

    std::unique_ptr<TWindowFixture> F;
    TfrmMain* Window = nullptr;
    // Null until CheckAll first finds the check window.
    TfrmCheckViews* Check = nullptr;
    // Answers the message boxes a test expects. A box it did not expect lands in Unexpected, which
    // cleanup checks.
    std::unique_ptr<TModalAnswerer> Answers;
    // ViewName to ViewID for the seeded views, filled by SeedViews.
    QHash<QString, int> Views;
};

void TTestCheckViews::init()
{
    F = std::make_unique<TWindowFixture>();
    // The shared operations fixtures plus check_views.sql, from which this test's procedures and
    // tables come.
    QVERIFY(F->StartBootstrapped(OperationsFixtures() << QStringLiteral("check_views.sql")));
    QVERIFY(F->WriteSettings());
    Window = F->MakeWindow();
    QVERIFY(Window);
    // Made before the window shows, so any box opened from then on can be answered.
    Answers = std::make_unique<TModalAnswerer>();
    Window->show();
    // Waits for the window to be active so that key clicks such as Ctrl+K reach it.
    QVERIFY(QTest::qWaitForWindowActive(Window));
    SeedViews();
}

void TTestCheckViews::cleanup()
{
    // Read before Answers is reset. The verdict comes last because QVERIFY returns at once and
    // would otherwise skip the teardown.
    const QStringList Unexpected = Answers ? Answers->Unexpected : QStringList();
    Answers.reset();
    Window = nullptr;
    Check = nullptr;
    F.reset();
    Views.clear();
    QVERIFY2(Unexpected.isEmpty(), qPrintable(Unexpected.join(QLatin1String(", "))));
}

void TTestCheckViews::SeedViews()
{
    // Two positions may be repeated only without the unique index on them.
    QVERIFY(F->Exec(QStringLiteral("DROP INDEX IX_MetaData_Columns ON MetaData_Columns")));
    // One seeded view: its name, its procedure, and the position and field name of each column
    // row.
    struct TSeed
    {
        const char* Name;
        const char* Proc;  // nullptr: NULL
        QList<QPair<int, QString>> Rows;
    };
    // "Gap" has positions 0, 1 and 5 in three rows. The check expects 0 to 2, so it reports 2
    // missing and 5 outside. "Repeated position" has 0, 1 and 1, giving 2 missing and 1 repeated.
    const QList<TSeed> Seeds = {
        {"In step", "Item_List", {{0, "ID"}, {1, "Name"}, {2, "Amount"}}},
        {"Added and gone", "Item_List", {{0, "ID"}, {1, "Name"}, {2, "Notes"}}},
        {"Other order", "Item_List", {{0, "Name"}, {1, "id"}, {2, "Amount"}}},
        {"Gone procedure", "Gone_List", {{0, "ID"}}},
        {"No procedure", nullptr, {}},
        {"Blank procedure", "  ", {}},
        {"Temporary table", "Item_Temp_View", {{0, "ID"}, {1, "Label"}}},
        {"Dynamic", "Item_Dynamic_View", {{0, "ID"}}},
        {"Quiet", "Item_Quiet_View", {{0, "ID"}}},
        {"Odd names", "Item_Odd_View", {{0, "ID"}, {1, "Name"}, {2, "Name_1"}, {3, "COLUMN1"}}},
        {"Gap", "Item_List", {{0, "ID"}, {1, "Name"}, {5, "Amount"}}},
        {"Repeated position", "Item_List", {{0, "ID"}, {1, "Name"}, {1, "Amount"}}},
        {"Repeated name", "Item_List", {{0, "ID"}, {1, "id"}, {2, "Name"}, {3, "Amount"}}},
        {"Strict", "Item_Strict_View", {{0, "ID"}, {1, "Extra"}}},
    };
    for (const TSeed& Seed : Seeds) {
        // A null procedure goes to AddView as a null QString, while SeedColumns gets an empty
        // name.
        const int View = AddView(*F, QLatin1String(Seed.Name), Seed.Proc ? QLatin1String(Seed.Proc) : QString());
        SeedColumns(*F, View, QLatin1String(Seed.Proc ? Seed.Proc : ""), Seed.Rows);
        Views.insert(QLatin1String(Seed.Name), View);
    }
    // Faults beside the columns: a pick-list procedure that is gone, a node
    // that is not there, rows made from another procedure.
    QVERIFY(F->Exec(QStringLiteral("UPDATE MetaData_Columns SET ListProcedure = 'Gone_PickList' "
                                   "WHERE ViewID = %1 AND FieldName = 'Name'").arg(Views["Gap"])));
    QVERIFY(F->Exec(QStringLiteral("UPDATE MetaData_Columns SET ListProcedure = 'Name_PickList' "
                                   "WHERE ViewID = %1 AND FieldName = 'Amount'").arg(Views["Gap"])));
    // The check reports node 99 as absent. Node 1 on "In step" leaves that view with no details,
    // so it is taken as present.
    QVERIFY(F->Exec(QStringLiteral("UPDATE MetaData_Views SET NavBarNodeID = 99 WHERE ViewID = %1").arg(Views["Gap"])));
    QVERIFY(F->Exec(QStringLiteral("UPDATE MetaData_Views SET NavBarNodeID = 1 WHERE ViewID = %1").arg(Views["In step"])));
    // Every column row of "Other order" now names a procedure other than the view's own.
    QVERIFY(F->Exec(QStringLiteral("UPDATE MetaData_Columns SET ProcName = 'Old_List' WHERE ViewID = %1")
                        .arg(Views["Other order"])));
}

void TTestCheckViews::CheckAll()
{
    // The first call opens the window; later calls press Check Again.
    if (!Check) {
        QTest::keyClick(Window, Qt::Key_K, Qt::ControlModifier);
        // The key presses the button, which clicks a moment later.
        QTRY_VERIFY(Check = Window->findChild<TfrmCheckViews*>(QStringLiteral("frmCheckViews")));
        QVERIFY(Check->isVisible());
    } else {
        QPushButton* Again = CheckChild<QPushButton>("btnCheckAgain");
        QVERIFY(Again->isEnabled());
        Again->click();
    }
    // Waits up to 20 s for the check to end. QTest::qWaitFor keeps the event loop running, which
    // delivers the check's steps.
    QVERIFY(QTest::qWaitFor([this] { return !Check->Checking(); }, 20000));
}

QList<TGridRow> TTestCheckViews::GridRows() const
{
    QList<TGridRow> Rows;
    const QAbstractItemModel* Model = Grid()->model();
    for (int Row = 0; Row < Model->rowCount(); ++Row)
        Rows << TGridRow{Model->index(Row, TfrmCheckViews::ColView).data().toString(),
                         Model->index(Row, TfrmCheckViews::ColProcedure).data().toString(),
                         Model->index(Row, TfrmCheckViews::ColStatus).data().toString(),
                         Model->index(Row, TfrmCheckViews::ColDetails).data().toString()};
    return Rows;
}

int TTestCheckViews::RowOf(const QString& AViewName) const
{
    const QAbstractItemModel* Model = Grid()->model();
    // Returns -1 when no shown row has the name, for example when the filter hides it.
    for (int Row = 0; Row < Model->rowCount(); ++Row)
        if (Model->index(Row, TfrmCheckViews::ColView).data().toString() == AViewName)
            return Row;
    return -1;
}

void TTestCheckViews::SelectViews(const QStringList& AViewNames)
{
    QItemSelection Selection;
    for (const QString& Name : AViewNames) {
        const int Row = RowOf(Name);
        QVERIFY2(Row >= 0, qPrintable(Name));
        // Selects every cell of the row, from column 0 to the last, as a click on the row does.
        Selection.select(Grid()->model()->index(Row, 0), Grid()->model()->index(Row, TfrmCheckViews::ColumnCount - 1));
    }
    // ClearAndSelect replaces whatever was selected before.
    Grid()->selectionModel()->select(Selection, QItemSelectionModel::ClearAndSelect);
}

QStringList TTestCheckViews::SelectedNames() const
{
    QStringList Names;
    // Read from the check window rather than the grid, so selected rows hidden by the filter still
    // appear. Names are sorted, so the selection order and the sort order do not matter. A ViewID
    // that was not seeded maps to an empty name.
    for (int ViewID : Check->SelectedViews())
        Names << Views.key(ViewID);
    Names.sort();
    return Names;
}

void TTestCheckViews::eachStatusAndFault()
{
    CheckAll();
    // An empty cell.
    const QString Dash = QString();
    // Sorted by view name. The label's counts follow: "Gap", "In step" and "Odd names" are in
    // step, leaving 11 of the 14 out of step. "Gap" counts as in step even though its details list
    // faults found beside its columns.
    const QList<TGridRow> Expected = {
        {"Added and gone", "Item_List", "Columns differ", "Added: Amount; Gone: Notes"},
        {"Blank procedure", "  ", "No procedure", Dash},
        {"Dynamic", "Item_Dynamic_View", "Cannot describe",
         "The metadata could not be determined because statement 'EXEC ('SELECT ID FROM CheckItems')' in procedure "
         "'Item_Dynamic_View' contains dynamic SQL. Consider using the WITH RESULT SETS clause to explicitly describe "
         "the result set."},
        {"Gap", "Item_List", "In step",
         "Positions are not 0 to 2 (missing 2; outside 5); Pick-list procedure missing: Gone_PickList (Name); "
         "Navigation node 99 does not exist"},
        {"Gone procedure", "Gone_List", "Procedure missing", Dash},
        {"In step", "Item_List", "In step", Dash},
        {"No procedure", Dash, "No procedure", Dash},
        {"Odd names", "Item_Odd_View", "In step", Dash},
        {"Other order", "Item_List", "Columns differ",
         "Order differs: the procedure has ID where the rows have Name; "
         "Column rows made from 'Old_List': Set Meta Data makes them afresh"},
        {"Quiet", "Item_Quiet_View", "Cannot describe",
         "The server describes no result set: the procedure returns none, or one it cannot tell without running it"},
        {"Repeated name", "Item_List", "Columns differ", "Repeated rows: id"},
        {"Repeated position", "Item_List", "Columns differ",
         "Order differs: the procedure has Name where the rows have Amount; Positions are not 0 to 2 (missing 2; repeated 1)"},
        {"Strict", "Item_Strict_View", "Columns differ", "Added: Name; Gone: Extra"},
        {"Temporary table", "Item_Temp_View", "Cannot describe",
         "The metadata could not be determined because statement 'SELECT ID, Label FROM #Work' in procedure "
         "'Item_Temp_View' uses a temp table."},
    };
    QCOMPARE(GridRows(), Expected);
    // Described, never run: every procedure that writes when run left nothing.
    QCOMPARE(Runs(), 0);
    // 14 views, 3 in step and 11 out, as counted above.
    QCOMPARE(CheckChild<QLabel>("lbProgress")->text(), QStringLiteral("14 views in the grid: 3 in step, 11 out of step"));
}

void TTestCheckViews::rowsComeAsCheckedAndTheCheckStops()
{
    // More procedures than one request describes.
    const int Extra = 2 * TViewsCheck::ProceduresPerRequest + 20;
    QString Script;
    for (int I = 0; I < Extra; ++I)
        QVERIFY(F->Exec(QStringLiteral("CREATE PROCEDURE Many%1_List AS SELECT ID FROM CheckItems").arg(I)));
    for (int I = 0; I < Extra; ++I)
        Script += QStringLiteral("INSERT INTO MetaData_Views (ViewName, ProcName) VALUES ('Many %1', 'Many%1_List')\n").arg(I);
    // All the extra view rows are inserted in one batch.
    QVERIFY(F->Exec(Script));
    // The seeded views plus the extra ones.
    const int Total = Views.size() + Extra;

    // Clicked at once, so that no step of the check has run yet.
    Window->findChild<QPushButton*>(QStringLiteral("btnCheckViews"))->click();
    // Found at once because the click opens the window synchronously; no event loop has run yet.
    Check = Window->findChild<TfrmCheckViews*>(QStringLiteral("frmCheckViews"));
    QVERIFY(Check && Check->Checking());
    // Rows already decided without a description are there at once; the
    // others come request by request, from the event loop.
    QCOMPARE(Grid()->model()->rowCount(), 3);
    // The grid already holds 3 rows at this point. The rest arrive request by request.
    QPushButton* Stop = CheckChild<QPushButton>("btnStop");
    QVERIFY(Stop->isEnabled());
    // Clicks Stop once the grid holds at least one request's worth of rows. The lambda captures
    // Stop by reference, so it is disconnected before the slot returns.
    QMetaObject::Connection Stopping = connect(Grid()->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        if (Grid()->model()->rowCount() >= TViewsCheck::ProceduresPerRequest)
            Stop->click();
    });
    QVERIFY(QTest::qWaitFor([this] { return !Check->Checking(); }, 20000));
    disconnect(Stopping);
    const int Shown = Grid()->model()->rowCount();
    // The stop lands in between: at least one request's rows, but fewer than all.
    QVERIFY2(Shown >= TViewsCheck::ProceduresPerRequest && Shown < Total, qPrintable(QString::number(Shown)));
    QVERIFY(CheckChild<QLabel>("lbProgress")->text().startsWith(QStringLiteral("Stopped: ")));
    QVERIFY(!Stop->isEnabled());

    // A fresh check after a stop lists every view, and still runs none.
    CheckAll();
    QCOMPARE(Grid()->model()->rowCount(), Total);
    QCOMPARE(Runs(), 0);
}

void TTestCheckViews::setMetaDataForSelected()
{
    CheckAll();
    // Only the "Columns differ" rows of the selection count.
    SelectViews({"Added and gone", "Strict", "In step", "Gone procedure"});
    QPushButton* Sync = CheckChild<QPushButton>("btnSyncSelected");
    QVERIFY(Sync->isEnabled());
    // Answers Yes to the confirmation that the click opens.
    Answers->Add(TModalAnswerer::Press(QMessageBox::Yes));
    // The spy is made before the click, so the re-check's checkFinished is not missed.
    QSignalSpy Finished(Check, &TfrmCheckViews::checkFinished);
    Sync->click();
    // The confirmation counts only the two "Columns differ" rows among the four selected.
    QVERIFY(Answers->Texts.value(0).startsWith(QStringLiteral("Set Meta Data for 2 views (Added and gone, Strict)?")));

    const QAbstractItemModel* Model = Grid()->model();
    QCOMPARE(Model->index(RowOf("Added and gone"), TfrmCheckViews::ColOutcome).data().toString(), QStringLiteral("Done"));
    // "Strict" fails with the text its set-metadata run reports.
    QCOMPARE(Model->index(RowOf("Strict"), TfrmCheckViews::ColOutcome).data().toString(),
             QStringLiteral("Failed: A region is needed"));
    // A selected row that is not "Columns differ" gets an empty outcome.
    QCOMPARE(Model->index(RowOf("In step"), TfrmCheckViews::ColOutcome).data().toString(), QString());
    // The keep branch: the gone column's row deleted, the new one appended.
    QCOMPARE(ColumnRows(*F, Views["Added and gone"]),
             (QList<TColumnRow>{{0, "ID", "ID", "Item_List"}, {1, "Name", "Name", "Item_List"},
                                {2, "Amount", "Amount", "Item_List"}}));
    // The failed view keeps its two seeded rows.
    QCOMPARE(ColumnRows(*F, Views["Strict"]).size(), 2);
    // Checked again: the view that changed is in step, the one that failed is not.
    QVERIFY(Finished.wait(10000) || !Check->Checking());
    // The re-check either ended within 10 s or was already over before the wait began.
    QCOMPARE(Model->index(RowOf("Added and gone"), TfrmCheckViews::ColStatus).data().toString(), QStringLiteral("In step"));
    QCOMPARE(Model->index(RowOf("Strict"), TfrmCheckViews::ColStatus).data().toString(), QStringLiteral("Columns differ"));
    // The main window shows the view it showed before, none.
    QVERIFY(Window->SelectedView().isNull());
    // Set Meta Data ran the procedure of the view that changed, as the button does.
    QCOMPARE(Runs(), 1);
}

void TTestCheckViews::cancelBetweenViews()
{
    CheckAll();
    SelectViews({"Added and gone", "Other order", "Strict"});
    Answers->Add(TModalAnswerer::Press(QMessageBox::Yes));
    // Cancel pressed while the first view runs takes effect before the second.
    connect(Check, &TfrmCheckViews::syncProgressed, this, [this](int ADone, int) {
        // ADone counts the views done, so 1 means the first has finished.
        if (ADone == 1)
            if (auto* Progress = Check->findChild<QProgressDialog*>())
                Progress->cancel();
    });
    CheckChild<QPushButton>("btnSyncSelected")->click();
    const QAbstractItemModel* Model = Grid()->model();
    QStringList Outcomes;
    for (const char* Name : {"Added and gone", "Other order", "Strict"})
        Outcomes << Model->index(RowOf(Name), TfrmCheckViews::ColOutcome).data().toString();
    // The first view is done; the other two are not run.
    QCOMPARE(Outcomes, (QStringList{"Done", "Not run: cancelled", "Not run: cancelled"}));
    // Their rows are unchanged: "Other order" still starts with Name, and "Strict" still ends with
    // Extra.
    QCOMPARE(ColumnRows(*F, Views["Other order"]).first().FieldName, QStringLiteral("Name"));
    QCOMPARE(ColumnRows(*F, Views["Strict"]).last().FieldName, QStringLiteral("Extra"));
}

void TTestCheckViews::runToCheckRollsBack()
{
    CheckAll();
    // The three "Cannot describe" views.
    SelectViews({"Temporary table", "Quiet", "Dynamic"});
    QPushButton* Run = CheckChild<QPushButton>("btnRunCheck");
    QVERIFY(Run->isEnabled());
    // No: nothing runs.
    Answers->Add(TModalAnswerer::Press(QMessageBox::No));
    // Declining the confirmation runs nothing and leaves the status as it was.
    Run->click();
    QCOMPARE(Runs(), 0);
    QCOMPARE(Grid()->model()->index(RowOf("Temporary table"), TfrmCheckViews::ColStatus).data().toString(),
             QStringLiteral("Cannot describe"));

    // Logs the requests the connection sends from here on.
    TRequestLog Log(dmData->Connection);
    Answers->Add(TModalAnswerer::Press(QMessageBox::Yes));
    Run->click();
    // Texts holds each answered box's text; the last is the box just answered Yes.
    QVERIFY(Answers->Texts.last().startsWith(QStringLiteral("Run 3 procedures to find the columns of their result?")));
    const QList<TGridRow> Rows = GridRows();
    QCOMPARE(Rows.at(RowOf("Temporary table")),
             (TGridRow{"Temporary table", "Item_Temp_View", "In step", "Columns found by running the procedure"}));
    QCOMPARE(Rows.at(RowOf("Dynamic")),
             (TGridRow{"Dynamic", "Item_Dynamic_View", "In step", "Columns found by running the procedure"}));
    // "Quiet" still cannot be described, because running it returns no result set.
    QCOMPARE(Rows.at(RowOf("Quiet")),
             (TGridRow{"Quiet", "Item_Quiet_View", "Cannot describe", "Running it failed: CommandText does not return a result set"}));
    // Each ran inside a transaction that was rolled back: their writes are gone.
    QCOMPARE(Log.Count(QStringLiteral("BEGIN TRANSACTION")), 3);
    // No transaction is left open after the three runs.
    QCOMPARE(dmData->Connection->Run(QStringLiteral("SELECT @@TRANCOUNT AS N"), {}, true).Rows.at(0).at(0).toInt(), 0);
    QCOMPARE(Runs(), 0);
}

void TTestCheckViews::rowSelectsTheViewInTheMainWindow()
{
    CheckAll();
    // A change not applied is discarded by the view selector, as a pick in it does.
    auto* Caption = Window->findChild<QLineEdit*>(QStringLiteral("teGridCaption"));
    // An edit typed into another view's caption is left pending.
    Window->SelectView(Views["Gap"]);
    Caption->setFocus();
    QTest::keyClicks(Caption, "changed");
    QVERIFY(Window->ViewRowPending());

    const int Row = RowOf("Strict");
    Grid()->setFocus();
    Grid()->setCurrentIndex(Grid()->model()->index(Row, 0));
    // Return on the current row selects that row's view in the main window.
    QTest::keyClick(Grid(), Qt::Key_Return);
    QCOMPARE(Window->SelectedView().toInt(), Views["Strict"]);
    QCOMPARE(dmData->qryViewDetailViewName->AsString(), QStringLiteral("Strict"));
    // "Strict" has two column rows, ID and Extra, and the main window's column query reads both.
    QCOMPARE(dmData->QryMetaData->RecordCount(), 2);
    QVERIFY(!Window->ViewRowPending());

    const QRect Cell = Grid()->visualRect(Grid()->model()->index(RowOf("Odd names"), 0));
    // A double click is a click, then a second press that the view reads as one.
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, Cell.center());
    QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, Cell.center());
    QCOMPARE(Window->SelectedView().toInt(), Views["Odd names"]);
    // "Odd names" has four column rows.
    QCOMPARE(dmData->QryMetaData->RecordCount(), 4);
    // The caption typed for "Gap" was never saved.
    QVERIFY(F->Scalar(QStringLiteral("SELECT GridCaption FROM MetaData_Views WHERE ViewID = %1").arg(Views["Gap"])).isNull());
}

void TTestCheckViews::sortingAndFilteringKeepTheSelection()
{
    CheckAll();
    SelectViews({"Strict", "Quiet", "In step"});
    const QStringList Selected{"In step", "Quiet", "Strict"};
    // Descending by status text, "Procedure missing" sorts after "No procedure", "In step",
    // "Columns differ" and "Cannot describe", so it comes first.
    Grid()->sortByColumn(TfrmCheckViews::ColStatus, Qt::DescendingOrder);
    // Sorting moves rows but keeps the selection.
    QCOMPARE(SelectedNames(), Selected);
    QCOMPARE(Grid()->model()->index(0, TfrmCheckViews::ColStatus).data().toString(), QStringLiteral("Procedure missing"));

    auto* Filter = CheckChild<QComboBox>("cbStatusFilter");
    Filter->setCurrentIndex(Filter->findText(QStringLiteral("Columns differ")));
    // Five "Columns differ" rows: Added and gone, Other order, Repeated name, Repeated position
    // and Strict.
    QCOMPARE(Grid()->model()->rowCount(), 5);
    // Only selected rows that are shown count.
    QCOMPARE(SelectedNames(), QStringList{"Strict"});
    QVERIFY(CheckChild<QPushButton>("btnSyncSelected")->isEnabled());
    // With only "Strict" shown among the selected rows, Run to check is off.
    QVERIFY(!CheckChild<QPushButton>("btnRunCheck")->isEnabled());
    Filter->setCurrentIndex(Filter->findText(QStringLiteral("Out of step")));
    // "Out of step" shows every status except in step, so "In step" drops out.
    QCOMPARE(SelectedNames(), (QStringList{"Quiet", "Strict"}));
    Filter->setCurrentIndex(Filter->findText(QStringLiteral("All views")));
    QCOMPARE(SelectedNames(), Selected);
    // All 14 rows are back.
    QCOMPARE(Grid()->model()->rowCount(), 14);

    // A selection made while rows are hidden is the selection.
    Filter->setCurrentIndex(Filter->findText(QStringLiteral("Cannot describe")));
    // Selecting while the filter is on replaces the earlier selection, hidden rows included.
    SelectViews({"Dynamic"});
    Filter->setCurrentIndex(Filter->findText(QStringLiteral("All views")));
    QCOMPARE(SelectedNames(), QStringList{"Dynamic"});
}

void TTestCheckViews::exportRoundTrips()
{
    // The name the update gives "Blank procedure": a comma, quotes and a CRLF, each of which makes
    // a CSV field need quoting.
    const QString Odd = QStringLiteral("Comma, \"quoted\"\r\nand a second line");
    // CHAR(13) + CHAR(10) builds the CRLF in SQL.
    QVERIFY(F->Exec(QStringLiteral("UPDATE MetaData_Views SET ViewName = 'Comma, \"quoted\"' + CHAR(13) + CHAR(10) + "
                                   "'and a second line', ProcName = 'No,\"such\"' WHERE ViewID = %1")
                        .arg(Views["Blank procedure"])));
    CheckAll();
    QTemporaryDir Out;
    const QString Path = Out.filePath(QStringLiteral("check.csv"));
    Check->ExportTo(Path);
    QFile File(Path);
    QVERIFY(File.open(QIODevice::ReadOnly));
    const QByteArray Data = File.readAll();
    // Every record ends in CRLF, the last included, which ParseCsv needs in order to keep it.
    QVERIFY(Data.endsWith("\r\n"));
    const QList<QStringList> Records = ParseCsv(Data);
    // The header plus one record for each of the 14 views.
    QCOMPARE(Records.size(), 15);
    QCOMPARE(Records.first(), (QStringList{"View", "Procedure", "Status", "Details", "Set Meta Data"}));
    const QAbstractItemModel* Model = Grid()->model();
    // Each record must equal the shown cells of its row, in grid order, across every column.
    for (int Row = 0; Row < Model->rowCount(); ++Row) {
        QStringList Shown;
        for (int Column = 0; Column < TfrmCheckViews::ColumnCount; ++Column)
            Shown << Model->index(Row, Column).data().toString();
        QCOMPARE(Records.at(Row + 1), Shown);
    }
    // The renamed view comes back whole. Its procedure is no longer blank and does not exist, so
    // it now reads as missing.
    QVERIFY(Records.contains(QStringList{Odd, "No,\"such\"", "Procedure missing", "", ""}));
}

void TTestCheckViews::controlsAreNamedForScreenReaders()
{
    CheckAll();
    // The window must report no accessibility faults.
    const QStringList Faults = AccessibilityFaults(Check);
    QVERIFY2(Faults.isEmpty(), qPrintable(Faults.join(QLatin1Char('\n'))));
    // The spoken name expected for each control.
    const struct
    {
        const char* Control;
        const char* Spoken;
    } Names[] = {
        {"cbStatusFilter", "Show:"},
        {"grdCheck", "Views"},
        {"btnStop", "Stop"},
        {"btnCheckAgain", "Check Again"},
        {"btnRunCheck", "Run to check"},
        {"btnSyncSelected", "Set Meta Data for Selected"},
        {"btnExport", "Export…"},
    };
    // Each control's spoken name must be exactly the listed text.
    for (const auto& Name : Names)
        QCOMPARE(SpokenName(CheckChild<QWidget>(Name.Control)), QString::fromUtf8(Name.Spoken));
    // The outcome of the check is read out where it is shown.
    QVERIFY(SpokenName(CheckChild<QLabel>("lbProgress")).contains(QLatin1String("in step")));
}

// QTEST_MAIN builds the application object and runs each private slot in turn.
QTEST_MAIN(TTestCheckViews)
#include "tst_checkviews.moc"
