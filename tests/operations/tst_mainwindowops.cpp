// "Set Meta Data", "Up", "Down" and "..." through the main window, made as the
// program makes it: what the window gives the operations (the selected view,
// the View Procedure box and its list, the grid's lock, the reloads, the move
// buttons) and what it shows afterwards; against the test server.
#include "OperationsTools.h"
#include "untAddView.h"
#include "untApplication.h"
#include "untDbControls.h"
#include "untDbGrid.h"
#include "untDbLookup.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

// Drives the real main window against the test server, with a fresh fixture and window for each
// test. init starts and seeds the server, writes the settings, then makes and shows the window
// with the Columns page in front. cleanup tears it all down and then fails the test if a box came
// up that had no answer. Tests pick views and procedures through the lookup boxes and press
// buttons or keys as a user would. Each then checks the SQL the window sent, the rows left on the
// server and what the grid and the move buttons show.
class TTestMainWindowOps : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so no test sees another's server rows or
    // window.
    void init();
    // Runs after each test, also after a failed one, so the teardown always happens.
    void cleanup();

    void setMetaDataFromThePickedProcedure();
    void failingCallLeavesTheRowsAndTheGridFollowsLaterReloads();
    void emptyProcedureListIsAClearError();
    void gridIsLockedWhileTheRunGoes();
    void moves_data();
    void moves();
    void newViewLeavesTheWindowAsItWas();
    void shortcuts_data();
    void shortcuts();
    void viewSelectionStopsAtTheRowSetThatFails_data();
    void viewSelectionStopsAtTheRowSetThatFails();

private:
    // Looks a control up by its object name through the fixture, typed as T.
    template <typename T>
    T* Child(const char* AName) const
    {
        return F->Child<T>(AName);
    }
    // Picks a view in the views box as a user would and checks that the window took it.
    void PickView(int AViewID);
    // Picks an entry of the View Procedure box as a click in its list does.
    void PickProcedure(const QString& AName);
    // Presses a named button and fails with its name when the button is missing or disabled, so no
    // test presses a button a user could not.
    void Click(const char* AButton);
    // The grid that shows the selected view's column rows; tests read its rows, cells and current
    // row.
    TDBGrid* ColumnGrid() const { return Child<TDBGrid>("cxGrid1DBTableView1"); }

    // Made afresh in init and reset last in cleanup.
    std::unique_ptr<TWindowFixture> F;
    // Borrowed from the fixture and never deleted here; cleanup clears it before the fixture goes.
    TfrmMain* Window = nullptr;
    // Answers every box, so that a test that goes wrong fails instead of hanging.
    std::unique_ptr<TModalAnswerer> Answerer;
};

void TTestMainWindowOps::init()
{
    // Each start step is verified, so a failed start ends the test before any window is made.
    F = std::make_unique<TWindowFixture>();
    QVERIFY(F->StartBootstrapped(OperationsFixtures()));
    QVERIFY(F->WriteSettings());
    Window = F->MakeWindow();
    QVERIFY(Window);
    // Made after the window and before it is shown, so a box raised while the window shows is
    // answered too.
    Answerer = std::make_unique<TModalAnswerer>(TModalAnswerer::TBoxes::Answer);
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window));
    // Puts the Columns page in front; shortcut rows that need the Buttons page switch it
    // themselves.
    Child<QTabWidget>("cxPageControl1")->setCurrentWidget(Child<QWidget>("tsColumns"));
}

void TTestMainWindowOps::cleanup()
{
    // The list is copied out before the answerer is destroyed and checked only after the window
    // and fixture are gone, so the teardown has run whatever the verdict.
    const QStringList Unexpected = Answerer ? Answerer->Unexpected : QStringList();
    Answerer.reset();
    Window = nullptr;
    F.reset();
    QVERIFY2(Unexpected.isEmpty(), qPrintable(Unexpected.join(QLatin1String(", "))));
}

void TTestMainWindowOps::PickView(int AViewID)
{
    // The view list as the window last read it may not hold a view seeded since.
    if (dmData->QryViewList->RecordCount() != F->Scalar(QStringLiteral("SELECT count(*) FROM MetaData_Views")).toInt()) {
        dmData->QryViewList->Close();
        dmData->QryViewList->Open();
    }
    auto* Views = Child<TDBLookupComboBox>("luViews");
    // A negative row means the key is not in the list, which fails the test before any pick.
    const int Row = Views->ListModel()->RowOfKey(AViewID);
    QVERIFY(Row >= 0);
    Views->Pick(Row);
    // Confirms that the window itself now reports the view, not just the box.
    QCOMPARE(Window->SelectedView().toInt(), AViewID);
}

void TTestMainWindowOps::PickProcedure(const QString& AName)
{
    auto* Box = Child<TDBLookupComboBox>("luListProcedures");
    // The entry is found by procedure name, the key of this box.
    const int Row = Box->ListModel()->RowOfKey(AName);
    QVERIFY(Row >= 0);
    Box->Pick(Row);
}

void TTestMainWindowOps::Click(const char* AButton)
{
    auto* Button = Child<QPushButton>(AButton);
    QVERIFY(Button);
    // The button's name is the failure message, so the report says which button was disabled.
    QVERIFY2(Button->isEnabled(), AButton);
    Button->click();
}

void TTestMainWindowOps::setMetaDataFromThePickedProcedure()
{
    const int View = AddView(*F, QStringLiteral("Shapes"), QStringLiteral("Shape_View"));
    PickView(View);
    Click("btnSetMetaData");
    // Shape_View takes one parameter here, so the call holds one NULL.
    QCOMPARE(dmData->QryFieldlist->SQL(), QStringLiteral("EXEC [Shape_View] NULL"));
    // The procedure's three result columns become the view's rows, in order.
    QCOMPARE(ColumnRows(*F, View), FreshRows({"Alpha", "Beta", "Gamma"}, "Shape_View"));
    QCOMPARE(ColumnGrid()->model()->rowCount(), 3);
    // After the run the grid focuses its first row, which is why Up is off and Down on below.
    QCOMPARE(ColumnGrid()->currentIndex().row(), 0);
    // RowCount reads 2 here with three grid rows, and 1 further down with two.
    QCOMPARE(Window->RowCount(), 2);
    QVERIFY(!Child<QWidget>("btnUp")->isEnabled());
    QVERIFY(Child<QWidget>("btnDown")->isEnabled());

    // Another procedure picked and not applied: written as the view's, and the
    // rows are made afresh from its result (no parameters: a trailing blank).
    PickProcedure(QStringLiteral("Order_View"));
    // The pick is only pending: nothing has been written yet.
    QVERIFY(Window->ViewRowPending());
    Click("btnSetMetaData");
    // Switching to a procedure with no parameters raises no box.
    QVERIFY(Answerer->Texts.isEmpty());
    // Order_View takes no parameters, so the text ends in the blank after the name.
    QCOMPARE(dmData->QryFieldlist->SQL(), QStringLiteral("EXEC [Order_View] "));
    QCOMPARE(ColumnRows(*F, View), FreshRows({"OrderID", "Item"}, "Order_View"));
    // The picked procedure is written into the view's row as well.
    QCOMPARE(F->Scalar(QStringLiteral("SELECT ProcName FROM MetaData_Views WHERE ViewID = %1").arg(View)).toString(),
             QStringLiteral("Order_View"));
    QVERIFY(!Window->ViewRowPending());
    QCOMPARE(ColumnGrid()->model()->rowCount(), 2);
    // Grid column 2 holds the field name, so the second row shows Item.
    QCOMPARE(ColumnGrid()->model()->index(1, 2).data().toString(), QStringLiteral("Item"));
    QCOMPARE(Window->RowCount(), 1);
}

void TTestMainWindowOps::failingCallLeavesTheRowsAndTheGridFollowsLaterReloads()
{
    const int View = AddView(*F, QStringLiteral("Shapes"), QStringLiteral("Shape_View"));
    // The seeded rows let the test see that a failing call keeps them.
    SeedColumns(*F, View, QStringLiteral("Shape_View"), {{0, "Alpha"}, {1, "Beta"}});
    const int Other = AddView(*F, QStringLiteral("Others"), QStringLiteral("Order_View"));
    SeedColumns(*F, Other, QStringLiteral("Order_View"), {{0, "OrderID"}, {1, "Item"}, {2, "Extra"}});
    PickView(View);
    // Strict_View is picked for its failure: calling it ends in a server error.
    PickProcedure(QStringLiteral("Strict_View"));

    Click("btnSetMetaData");
    // The server's message reaches the user once, as a critical box.
    QCOMPARE(Answerer->Texts, QStringList{QStringLiteral("A customer must be given.")});
    QCOMPARE(Answerer->Icons.first(), QMessageBox::Critical);
    // The rows from before the call are all still there, unchanged.
    QCOMPARE(ColumnRows(*F, View), FreshRows({"Alpha", "Beta"}, "Shape_View"));
    // The picked procedure was saved before the call.
    QCOMPARE(F->Scalar(QStringLiteral("SELECT ProcName FROM MetaData_Views WHERE ViewID = %1").arg(View)).toString(),
             QStringLiteral("Strict_View"));
    // The failure must not leave the grid locked, or it would not follow the reload below.
    QVERIFY(!ColumnGrid()->Updating());
    QCOMPARE(ColumnGrid()->model()->rowCount(), 2);

    // Picking another view after the failure must still redraw the grid: three rows, the third
    // Extra, and Down enabled.
    PickView(Other);
    QCOMPARE(ColumnGrid()->model()->rowCount(), 3);
    QCOMPARE(ColumnGrid()->model()->index(2, 2).data().toString(), QStringLiteral("Extra"));
    QVERIFY(Child<QWidget>("btnDown")->isEnabled());
}

void TTestMainWindowOps::emptyProcedureListIsAClearError()
{
    const int View = AddView(*F, QStringLiteral("Shapes"), QStringLiteral("Shape_View"));
    PickView(View);
    // Every view procedure gone, and the list read again with the refresh button.
    const auto Procedures = F->Rows(QStringLiteral(
        "SELECT name FROM sysobjects WHERE xtype = 'P' AND (name LIKE '%[_]List' OR name LIKE '%[_]View')"));
    for (const QVariantList& Row : Procedures)
        QVERIFY(F->Exec(QStringLiteral("DROP PROCEDURE [%1]").arg(Row.first().toString().replace("]", "]]"))));
    // cxButton1 reads the lists again, leaving the View Procedure box with no entries.
    Click("cxButton1");
    QCOMPARE(Child<TDBLookupComboBox>("luListProcedures")->ListModel()->rowCount(), 0);

    // Started after the refresh, so only what Set Meta Data sends is counted.
    TRequestLog Log(dmData->Connection);
    Click("btnSetMetaData");
    QCOMPARE(Answerer->Texts,
             QStringList{QStringLiteral("The list of view procedures is empty: no procedure can be called.")});
    // The error comes before any call reaches the server.
    QCOMPARE(Log.Count(QStringLiteral("EXEC")), 0);
    // The early error also leaves the grid unlocked.
    QVERIFY(!ColumnGrid()->Updating());
}

void TTestMainWindowOps::gridIsLockedWhileTheRunGoes()
{
    // The run walks, reopens and searches the column rows; the grid follows them
    // once, at the end, not row by row.
    QStringList Columns;
    // The 300 result columns, C1 to C300, give a run long enough that a grid redrawn row by row
    // would show it.
    for (int I = 1; I <= 300; ++I)
        Columns << QStringLiteral("%1 AS C%1").arg(I);
    QVERIFY(F->Exec(QStringLiteral("CREATE PROCEDURE Wide_View AS SELECT ") + Columns.join(QLatin1String(", "))));
    // The new procedure is listed only after the lists are read again.
    Click("cxButton1");
    const int View = AddView(*F, QStringLiteral("Wide"), QStringLiteral("Wide_View"));
    PickView(View);
    Click("btnSetMetaData");
    QVERIFY2(Answerer->Texts.isEmpty(), qPrintable(Answerer->Texts.join(QLatin1Char('\n'))));
    QCOMPARE(ColumnGrid()->model()->rowCount(), 300);

    // Removing the last row makes the second run find one missing column and add it back.
    F->Exec(QStringLiteral("DELETE FROM MetaData_Columns WHERE FieldName = 'C300'"));
    // Calls the view-change handler directly, so the grid reloads and shows the 299 rows left.
    Window->luViewsPropertiesEditValueChanged(Window);
    // Row 5 is focused first, so a focus that moved through the rows during the run would reach
    // the spy.
    ColumnGrid()->setCurrentIndex(ColumnGrid()->model()->index(5, 3));
    QSignalSpy Focus(ColumnGrid(), &TDBGrid::focusedRecordChanged);
    TRequestLog Log(dmData->Connection);
    Click("btnSetMetaData");
    QVERIFY(Answerer->Texts.isEmpty());
    // At most two focus changes over the whole run; a grid following a walk of 300 rows would give
    // far more.
    QVERIFY2(Focus.count() <= 2, qPrintable(QString::number(Focus.count())));
    QCOMPARE(ColumnGrid()->model()->rowCount(), 300);
    QCOMPARE(ColumnGrid()->currentIndex().row(), 0);
    // Only the missing column is written, in one INSERT.
    QCOMPARE(Log.Count(QStringLiteral("INSERT")), 1);
    // It comes back at position 299, the last, with C300 in both name fields and the procedure
    // beside it.
    QCOMPARE(ColumnRows(*F, View).last(), (TColumnRow{299, "C300", "C300", "Wide_View"}));
}

void TTestMainWindowOps::moves_data()
{
    // Positions may leave gaps, as in 0, 1, 5.
    QTest::addColumn<QList<int>>("positions");  // of A, B, C
    QTest::addColumn<int>("focusedRow");
    QTest::addColumn<QString>("moves");          // "u" up, "d" down
    QTest::addColumn<QString>("order");          // names by position afterwards
    QTest::addColumn<int>("focusedAfter");       // grid row
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("down");

    // C at row 2 goes up once: the order becomes A C B and the focus follows C to row 1.
    QTest::newRow("last row up: both buttons") << QList<int>{0, 1, 2} << 2 << "u" << "ACB" << 1 << true << true;
    QTest::newRow("last row up twice: at the top") << QList<int>{0, 1, 2} << 2 << "uu" << "CAB" << 0 << false << true;
    QTest::newRow("first row down") << QList<int>{0, 1, 2} << 0 << "d" << "BAC" << 1 << true << true;
    QTest::newRow("first row down twice: at the end") << QList<int>{0, 1, 2} << 0 << "dd" << "BCA" << 2 << true << false;
    // With C at position 5, one Down leaves the order A B C; the focus goes to the first row, so
    // Up turns off and Down stays on.
    QTest::newRow("down over a gap: the first row is focused")
        << QList<int>{0, 1, 5} << 2 << "d" << "ABC" << 0 << false << true;
    // One Up moves C into the gap below B, not past it: the order stays A B C and C keeps the
    // focus.
    QTest::newRow("up into a gap: the row keeps the focus")
        << QList<int>{0, 1, 5} << 2 << "u" << "ABC" << 2 << true << true;
}

void TTestMainWindowOps::moves()
{
    QFETCH(QList<int>, positions);
    QFETCH(int, focusedRow);
    QFETCH(QString, moves);
    QFETCH(QString, order);
    QFETCH(int, focusedAfter);
    QFETCH(bool, up);
    QFETCH(bool, down);

    const int View = AddView(*F, QStringLiteral("Moves"), QStringLiteral("Order_View"));
    SeedColumns(*F, View, QStringLiteral("Order_View"), {{positions[0], "A"}, {positions[1], "B"}, {positions[2], "C"}});
    PickView(View);
    TDBGrid* Grid = ColumnGrid();
    // A mouse click on the row's cell moves both the grid and the query to it; RecNo counts from
    // zero here.
    const QModelIndex Cell = Grid->model()->index(focusedRow, 3);
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, Grid->visualRect(Cell).center());
    QCOMPARE(dmData->QryMetaData->RecNo(), focusedRow);

    for (QChar Move : moves)
        Click(Move == QLatin1Char('u') ? "btnUp" : "btnDown");
    QVERIFY(Answerer->Texts.isEmpty());

    QString Names;
    // Names are joined in the order ColumnRows returns them, giving for example ACB.
    for (const TColumnRow& Row : ColumnRows(*F, View))
        Names += Row.FieldName;
    QCOMPARE(Names, order);
    QCOMPARE(dmData->QryMetaData->RecNo(), focusedAfter);
    // The query's record and the grid's current row must agree.
    QCOMPARE(Grid->currentIndex().row(), focusedAfter);
    QCOMPARE(Child<QWidget>("btnUp")->isEnabled(), up);
    QCOMPARE(Child<QWidget>("btnDown")->isEnabled(), down);
}

void TTestMainWindowOps::newViewLeavesTheWindowAsItWas()
{
    const int View = AddView(*F, QStringLiteral("Shapes"), QStringLiteral("Shape_View"));
    SeedColumns(*F, View, QStringLiteral("Shape_View"), {{0, "Alpha"}});
    PickView(View);
    auto* Caption = Child<QLineEdit>("teGridCaption");
    // Typing into the caption box makes a change that is pending, not applied.
    QVERIFY(FocusOn(Caption));
    QTest::keyClicks(Caption, QStringLiteral("Not applied"));
    QVERIFY(Window->ViewRowPending());

    // The Add View dialog gets Zebra typed into its name box, and OK is pressed a moment later.
    Answerer->Add([](QWidget* AWindow) {
        auto* Name = AWindow->findChild<QLineEdit*>(QStringLiteral("teViewName"));
        if (Name)
            QTest::keyClicks(Name, QStringLiteral("Zebra"));
        TModalAnswerer::ClickLater(AWindow->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    Click("btnNewView");
    QVERIFY(Answerer->Unexpected.isEmpty());
    QVERIFY(Answerer->Texts.isEmpty());
    // The dialog is gone once it has closed.
    QVERIFY(!frmAddView);

    // Listed, not selected; the loaded rows and the pending change stay.
    auto* Views = Child<TDBLookupComboBox>("luViews");
    // The new view is found by the name typed in the dialog.
    const int New = F->Scalar(QStringLiteral("SELECT ViewID FROM MetaData_Views WHERE ViewName = 'Zebra'")).toInt();
    QVERIFY(Views->ListModel()->RowOfKey(New) >= 0);
    QCOMPARE(Window->SelectedView().toInt(), View);
    QCOMPARE(Views->currentText(), QStringLiteral("Shapes"));
    // The new view is listed but not selected, and the typed caption is still pending.
    QVERIFY(Window->ViewRowPending());
    QCOMPARE(Caption->text(), QStringLiteral("Not applied"));
    QCOMPARE(ColumnGrid()->model()->rowCount(), 1);

    // Picking it shows the settings a new view starts with.
    Views->Pick(Views->ListModel()->RowOfKey(New));
    // The Pager tab is brought forward before its controls are read.
    Child<QTabWidget>("pcViewSettings")->setCurrentWidget(Child<QWidget>("tcPager"));
    QCOMPARE(Child<QLineEdit>("teGridName")->text(), QStringLiteral("GridView"));
    QCOMPARE(Child<TDBLookupComboBox>("luPagerPos")->currentText(), QStringLiteral("Bottom"));
    QCOMPARE(Child<QCheckBox>("cbFirstPageButton")->checkState(), Qt::Checked);
    QCOMPARE(Child<QCheckBox>("cbLastPageButton")->checkState(), Qt::Checked);
    QCOMPARE(Child<QCheckBox>("cbShowPager")->checkState(), Qt::Unchecked);
    QCOMPARE(Child<QLineEdit>("tePageSize")->text(), QStringLiteral("200"));
    QCOMPARE(ColumnGrid()->model()->rowCount(), 0);
}

void TTestMainWindowOps::shortcuts_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("button");     // whose handler the key runs
    QTest::addColumn<QString>("focus");      // the control with the keyboard focus
    QTest::addColumn<int>("focusedRow");     // of the column grid; -1: no view picked
    QTest::addColumn<bool>("columnsPage");   // "Grid Columns" in front, else "Buttons"
    QTest::addColumn<QString>("request");    // a piece of what the key sends; "": nothing at all
    QTest::addColumn<QString>("check");      // a query on the database afterwards ...
    QTest::addColumn<QString>("expected");   // ... and its answer

    // One key per button: F5 for the lists, and Ctrl with S, Up, Down, N, M or K for the others.
    const QKeySequence F5(Qt::Key_F5), Save(Qt::CTRL | Qt::Key_S), Up(Qt::CTRL | Qt::Key_Up),
        Down(Qt::CTRL | Qt::Key_Down), New(Qt::CTRL | Qt::Key_N), Meta(Qt::CTRL | Qt::Key_M),
        Check(Qt::CTRL | Qt::Key_K);
    const QString Grid = QStringLiteral("cxGrid1DBTableView1");
    // The field at position 1 afterwards shows whether a move happened: B sits there at the start.
    const QString At1 = QStringLiteral("SELECT FieldName FROM MetaData_Columns WHERE FieldPos = 1");
    QTest::newRow("F5 reads the lists again") << F5 << "cxButton1" << Grid << 0 << true << "sysobjects"
                                              << "" << "";
    QTest::newRow("Ctrl+S applies the typed caption")
        << Save << "btnApply" << "teGridCaption" << 0 << true << "UPDATE"
        << "SELECT GridCaption FROM MetaData_Views WHERE ViewName = 'Shapes'" << "Typed";
    QTest::newRow("Ctrl+S without a view") << Save << "btnApply" << "luViews" << -1 << true << "" << "" << "";
    // Up on C at position 2 swaps it with B, so position 1 holds C.
    QTest::newRow("Ctrl+Up on the last row") << Up << "btnUp" << Grid << 2 << true << "@TempPos" << At1 << "C";
    // With the caption box focused, Up still moves the grid's focused row B, so A ends at position
    // 1.
    QTest::newRow("Ctrl+Up from a text box") << Up << "btnUp" << "teGridCaption" << 1 << true << "@TempPos"
                                             << At1 << "A";
    // On the first row nothing is sent and B stays at position 1.
    QTest::newRow("Ctrl+Up on the first row") << Up << "btnUp" << Grid << 0 << true << "" << At1 << "B";
    // With the Buttons page in front the key sends nothing and B stays at position 1.
    QTest::newRow("Ctrl+Up with Buttons in front")
        << Up << "btnUp" << "cxGrid2DBTableView1" << 1 << false << "" << At1 << "B";
    QTest::newRow("Ctrl+Down on the first row") << Down << "btnDown" << Grid << 0 << true << "@TempPos" << At1
                                                << "A";
    QTest::newRow("Ctrl+Down on the last row") << Down << "btnDown" << Grid << 2 << true << "" << At1 << "B";
    QTest::newRow("Ctrl+N adds a view") << New << "btnNewView" << Grid << 0 << true << "INSERT INTO MetaData_Views"
                                        << "SELECT count(*) FROM MetaData_Views WHERE ViewName = 'Zebra'" << "1";
    QTest::newRow("Ctrl+M sets the meta data")
        << Meta << "btnSetMetaData" << "luListProcedures" << 0 << true << "EXEC [Shape_View]"
        << "SELECT count(*) FROM MetaData_Columns WHERE FieldName = 'Gamma'" << "1";
    QTest::newRow("Ctrl+M without a view") << Meta << "btnSetMetaData" << "luViews" << -1 << true << "" << "" << "";
    // Ctrl+K describes the procedure's first result set instead of running it, and the seeded row
    // A is still there afterwards.
    QTest::newRow("Ctrl+K checks the views without running them")
        << Check << "btnCheckViews" << Grid << 0 << true << "sp_describe_first_result_set"
        << "SELECT count(*) FROM MetaData_Columns WHERE FieldName = 'A'" << "1";
    // Without a view, Ctrl+K still reads the views table.
    QTest::newRow("Ctrl+K without a view") << Check << "btnCheckViews" << "luViews" << -1 << true
                                           << "FROM MetaData_Views" << "" << "";
}

void TTestMainWindowOps::shortcuts()
{
    QFETCH(QKeySequence, key);
    QFETCH(QString, button);
    QFETCH(QString, focus);
    QFETCH(int, focusedRow);
    QFETCH(bool, columnsPage);
    QFETCH(QString, request);
    QFETCH(QString, check);
    QFETCH(QString, expected);

    const int View = AddView(*F, QStringLiteral("Shapes"), QStringLiteral("Shape_View"));
    SeedColumns(*F, View, QStringLiteral("Shape_View"), {{0, "A"}, {1, "B"}, {2, "C"}});
    // A negative focusedRow leaves the view unpicked, for the rows about keys pressed without a
    // view.
    if (focusedRow >= 0) {
        PickView(View);
        const QModelIndex Cell = ColumnGrid()->model()->index(focusedRow, 3);
        // The click makes the grid focus the row the data asks for, checked through the query's
        // record.
        QTest::mouseClick(ColumnGrid()->viewport(), Qt::LeftButton, {}, ColumnGrid()->visualRect(Cell).center());
        QCOMPARE(dmData->QryMetaData->RecNo(), focusedRow);
    }
    if (!columnsPage)
        Child<QTabWidget>("cxPageControl1")->setCurrentWidget(Child<QWidget>("tsButtons"));
    QVERIFY(FocusOn(Child<QWidget>(qPrintable(focus))));
    // The old caption is selected, so typing replaces it with Typed.
    if (focus == QLatin1String("teGridCaption")) {
        Child<QLineEdit>("teGridCaption")->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Typed"));
    }
    // "..." gets a name typed and OK pressed.
    Answerer->Add([](QWidget* AWindow) {
        if (auto* Name = AWindow->findChild<QLineEdit*>(QStringLiteral("teViewName")))
            QTest::keyClicks(Name, QStringLiteral("Zebra"));
        TModalAnswerer::ClickLater(AWindow->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });

    // The key is shown with its button and offered to assistive technology.
    auto* Button = Child<QAbstractButton>(qPrintable(button));
    const QString KeyText = key.toString(QKeySequence::NativeText);
    // The tooltip ends in the key in platform text, in brackets after a blank.
    QVERIFY2(Button->toolTip().endsWith(QStringLiteral(" (%1)").arg(KeyText)), qPrintable(Button->toolTip()));
    QAccessibleActionInterface* Actions = QAccessible::queryAccessibleInterface(Button)->actionInterface();
    // Assistive technology gets the key, in its portable text, as a binding of the press action.
    QVERIFY(Actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()).contains(key.toString()));
    // The key acts exactly where a click on its button would.
    QCOMPARE(Button->isEnabled() && Button->isVisible(), !request.isEmpty());

    // Started just before the key, so only the requests the key causes are counted.
    TRequestLog Log(dmData->Connection);
    QTest::keySequence(QApplication::focusWidget(), key);
    if (request.isEmpty()) {
        // A pressed button clicks a moment later.
        QTest::qWait(300);
        QVERIFY2(Log.Requests.isEmpty(), qPrintable(Log.Requests.join(QLatin1Char('\n'))));
    } else {
        // Waits until the key's request shows up, printing every request on failure.
        QTRY_VERIFY2(Log.Count(request) > 0, qPrintable(Log.Requests.join(QLatin1Char('\n'))));
    }
    // No box may have come up, error or otherwise.
    QVERIFY2(Answerer->Texts.isEmpty(), qPrintable(Answerer->Texts.join(QLatin1Char('\n'))));
    // The comparison is retried, as the click may land only after the key has been sent.
    if (!check.isEmpty())
        QTRY_COMPARE(F->Scalar(check).toString(), expected);
}

void TTestMainWindowOps::viewSelectionStopsAtTheRowSetThatFails_data()
{
    // A column dropped by another program makes one of the three queries fail.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    // failing is an index into the list of row sets checked at the end.
    QTest::addColumn<int>("failing");   // 0 view row, 1 button rows, 2 column rows
    QTest::newRow("the view row") << "MetaData_Views" << "RowClick" << 0;
    QTest::newRow("the button rows") << "MetaData_Buttons" << "ToolTip" << 1;
    QTest::newRow("the column rows") << "MetaData_Columns" << "Alignment" << 2;
}

void TTestMainWindowOps::viewSelectionStopsAtTheRowSetThatFails()
{
    // The three row sets go in one request; the reload still stops at the one
    // that failed: those before it show the new view, it is empty, and those
    // after it show the view picked before.
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(int, failing);
    const int First = AddView(*F, QStringLiteral("First"), QStringLiteral("Shape_View"));
    SeedColumns(*F, First, QStringLiteral("Shape_View"), {{0, "Alpha"}, {1, "Beta"}});
    const int Second = AddView(*F, QStringLiteral("Second"), QStringLiteral("Order_View"));
    SeedColumns(*F, Second, QStringLiteral("Order_View"), {{0, "OrderID"}});
    // First gets one button row, so the button rows of the two views can be told apart.
    QVERIFY(F->Exec(QStringLiteral("INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonPos) VALUES (%1, 'btnFirst', 0)")
                        .arg(First)));
    PickView(First);
    // The first pick loads all three row sets before anything is dropped.
    QCOMPARE(dmData->QryButtons->RecordCount(), 1);
    // The column is dropped only after First has loaded, so only the reload for Second fails.
    QVERIFY(F->Exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(table, column)));

    PickView(Second);

    // The server's error reaches the user as one box naming the dropped column.
    QCOMPARE(Answerer->Texts.size(), 1);
    QVERIFY2(Answerer->Texts.first().contains(QStringLiteral("Invalid column name '%1'").arg(column)),
             qPrintable(Answerer->Texts.first()));
    // Listed in the order of the three row sets, the order failing counts in.
    const QList<TQuery*> RowSets{dmData->qryViewDetail, dmData->QryButtons, dmData->QryMetaData};
    for (int I = 0; I < RowSets.size(); ++I) {
        TQuery* const Query = RowSets.at(I);
        // The failing row set is closed; the others stay open.
        QCOMPARE(Query->Active(), I != failing);
        if (!Query->Active())
            continue;
        // Before the failing one: the new view's rows; after it: the old view's.
        const QVariant ViewID = Query->FieldByName(QStringLiteral("ViewID"))->Value();
        // With failing = 2, the view row and button rows hold Second's rows while the column rows
        // still hold First's; an empty set passes only for the button rows reloaded for Second,
        // which has no buttons.
        if (Query->RecordCount() > 0)
            QCOMPARE(ViewID.toInt(), I < failing ? Second : First);
        else
            QVERIFY(I < failing && Query == dmData->QryButtons);
    }
}

QTEST_MAIN(TTestMainWindowOps)
#include "tst_mainwindowops.moc"
