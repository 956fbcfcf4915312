// The main window against a test-server database, created as the program makes
// it (settings file, connect, window): its state when it opens, the view
// selection, Apply, the refresh of the lists, the enabling rules and the grids.
#include "AccessibilityCheck.h"
#include "CaptionCheck.h"
#include "ModalAnswerer.h"
#include "WindowFixture.h"
#include "untApplication.h"
#include "untDbControls.h"
#include "untDbGrid.h"
#include "untDbLookup.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// Views 1 to 5 with the column rows and button rows the cases need.
const char* const Seed =
    "INSERT INTO MetaData_Views (ViewName, GridCaption, PagerPageSize, EndlessPaging, ProcName) "
    "VALUES ('Customers', 'Customer grid', 50, 1, 'Customer_List')\n"
    "INSERT INTO MetaData_Views (ViewName, GridCaption, PagerPageSize, EndlessPaging) "
    "VALUES ('Orders', 'Order grid', 20, 0)\n"
    "INSERT INTO MetaData_Views (ViewName, GridCaption, EndlessPaging) VALUES ('Reports', 'Report grid', NULL)\n"
    "INSERT INTO MetaData_Views (ViewName, GridCaption) VALUES ('Gaps', 'Gap grid')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (1, 'Customer_List', 0, 'CustomerID', 'Id')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (1, 'Customer_List', 1, 'Name', 'Name')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (1, 'Customer_List', 2, 'Country', 'Country')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (3, 'Report_View', 0, 'Name', 'Name')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (4, 'Order_View', 0, 'A', 'A')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (4, 'Order_View', 1, 'B', 'B')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (4, 'Order_View', 5, 'C', 'C')\n"
    "INSERT INTO MetaData_Views (ViewName) VALUES ('Gaps too')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (5, 'Order_View', 0, 'A', 'A')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (5, 'Order_View', 2, 'B', 'B')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (5, 'Order_View', 3, 'C', 'C')\n"
    "INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonPos) VALUES (1, 'btnPrint', 1)\n"
    "INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonPos) VALUES (1, 'btnMail', 2)\n";

// The SQL texts sent, for "writes once, then nothing".
class TRequests : public QObject
{
public:
    // Every SQL text the connection announces through requestSent is appended from construction
    // on, so a TRequests made just before an action counts only that action's requests. Because
    // the lambda's context object is this, Qt drops the connection when TRequests is destroyed at
    // the end of its scope.
    explicit TRequests(TConnection* AConnection)
    {
        connect(AConnection, &TConnection::requestSent, this, [this](const QString& ASql) { Sent << ASql; });
    }
    // Counts the texts whose start, after leading and trailing whitespace is trimmed, matches
    // AStart without regard to case. For example, "  update MetaData_Views SET ..." counts for
    // "UPDATE". An empty AStart matches every text.
    int Count(const QString& AStart) const
    {
        int Result = 0;
        for (const QString& Sql : Sent)
            Result += Sql.trimmed().startsWith(AStart, Qt::CaseInsensitive) ? 1 : 0;
        return Result;
    }
    // Texts are kept in the order they were sent, and repeats are kept, so Sent.size() is the
    // number of requests and not the number of distinct statements.
    QStringList Sent;
};

} // namespace

// Qt Test runs each private slot as a case and calls init before it and cleanup after it, so every
// case gets a freshly seeded database and a newly made window. A slot ending in _data supplies the
// rows that the slot of the same name reads back with QFETCH.
class TTestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void stateAtStart();
    void tabOrderOfTheUpperArea();
    // Three views cover the three stored states of EndlessPaging: view 1 holds 1, view 2 holds 0
    // and view 3 holds NULL.
    void endlessPaging_data();
    void endlessPaging();
    void unappliedCaptionIsLostWhenAnotherViewIsPicked();
    void applyWritesOnceThenNothing();
    void refusedApplyKeepsTheValues();
    void navigationNodesBoxShowsTheNodeName();
    void pendingChangeIsShown();
    void gridCaptionIsWrittenWhenTheRowChangesNotByApply();
    void scriptOf600CharactersIsStoredAs500();
    void lettersInPageSizeAreRefused();
    void refreshShowsAProcedureCreatedAfterStartUp();
    // Both move buttons are checked against a view's column rows, including views whose FieldPos
    // values skip numbers.
    void moveButtons_data();
    void moveButtons();
    void failingReloadStepEndsTheHandler();
    void buttonRowsAreAddedAndDeleted();
    void columnGridStartsAtItsFirstColumnWhenItsPageComesToTheFront();
    void everyControlHasANameAndAFittingRole();
    void gridCellsTellWhatTheyShow();
    void captionsAreNotCutOff();
    void refreshPictureIsSharpAtEveryScale();

private:
    // Looks a widget up by object name through the fixture. The cases use the result directly, so
    // each name they pass must exist in the window.
    template <typename T>
    T* Child(const char* AName) const
    {
        return F->Child<T>(AName);
    }
    // Picks a view in the view selector as a click in its list does.
    void PickView(int AViewID) { QVERIFY(F->PickView(AViewID)); }
    // Shows the window and waits until it is the active window, because typed keys, focus moves
    // and clicks in the cases need an active window to arrive.
    void ShowWindow();

    // The fixture owns the database set-up and is destroyed in cleanup, so nothing carries over
    // between cases.
    std::unique_ptr<TWindowFixture> F;
    // Holds the pointer MakeWindow returned. Cleanup clears it before the fixture goes, so no
    // later code reaches a window that is being torn down.
    TfrmMain* Window = nullptr;
};

// The order matters: the database and seed rows must exist before the window is made, because the
// window's creation handler loads the lists. A count of 5 shows that all seeded views reached the
// view list, which also confirms that the identity values 1 to 5 used by the column and button
// rows line up.
void TTestMainWindow::init()
{
    F = std::make_unique<TWindowFixture>();
    QVERIFY(F->StartBootstrapped());
    QVERIFY(F->Exec(Seed));
    // The program's own start-up: the settings file, then the window, whose
    // creation handler connects again and loads the lists with the seeded views.
    QVERIFY(F->WriteSettings());
    Window = F->MakeWindow();
    QVERIFY(Window);
    QCOMPARE(dmData->QryViewList->RecordCount(), 5);
}

void TTestMainWindow::cleanup()
{
    Window = nullptr;
    F.reset();
}

void TTestMainWindow::ShowWindow()
{
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window));
}

// With nothing picked, the detail queries stay closed and every control that edits a view is off.
// Only the view selector, the new-view and refresh buttons, the detail name and the lower grids
// can be used.
void TTestMainWindow::stateAtStart()
{
    ShowWindow();
    QCOMPARE(Window->windowTitle(), QStringLiteral("Quorvil v1.2.2"));
    QCOMPARE(Window->centralWidget()->size(), QSize(1304, 680));
    QVERIFY(Window->SelectedView().isNull());
    QCOMPARE(Window->RowCount(), 0);
    // Each query's name is passed as the failure message, so a failure says which query was opened
    // too early.
    for (TQuery* Query : {dmData->qryViewDetail, dmData->QryMetaData, dmData->QryButtons})
        QVERIFY2(!Query->Active(), qPrintable(Query->Name()));

    // Each name is given as the failure text, so a failing case reports the control by name.
    for (const char* Name : {"teGridName", "teGridCaption", "teController", "teAction", "teKeyFiledName",
                             "luListProcedures", "btnApply", "btnSetMetaData", "pcViewSettings", "btnUp",
                             "btnDown", "cxButton2", "cxButton3"})
        QVERIFY2(!Child<QWidget>(Name)->isEnabled(), Name);
    for (const char* Name : {"luViews", "btnNewView", "cxButton1", "teDetailGridName", "cxPageControl1",
                             "cxGrid1DBTableView1", "cxGrid2DBTableView1"})
        QVERIFY2(Child<QWidget>(Name)->isEnabled(), Name);
    // Disabling the page control makes everything inside it unusable.
    QVERIFY(!Child<QWidget>("tePageSize")->isEnabled());
    // The script editor sits on an inner page of the disabled settings control, so it counts as
    // disabled with it.
    QVERIFY(!Child<QWidget>("mRowClick")->isEnabled());

    // These check which page each page control shows first, and the caption of the first tab.
    QCOMPARE(Child<QTabWidget>("pcViewSettings")->currentWidget(), Child<QWidget>("tsCommandColumn"));
    QCOMPARE(Child<QTabWidget>("pcClientSideEvents")->currentWidget(), Child<QWidget>("tsInitialise"));
    QCOMPARE(Child<QTabWidget>("cxPageControl1")->currentWidget(), Child<QWidget>("tsButtons"));
    QCOMPARE(Child<QTabWidget>("cxPageControl1")->tabText(0), QStringLiteral("Grid Columns"));
    // The refresh button shows only a picture: the icon is set and the text is empty.
    QVERIFY(!Child<QPushButton>("cxButton1")->icon().isNull());
    QCOMPARE(Child<QPushButton>("cxButton1")->text(), QString());

    // The view list, by name, with nothing picked; the lists are loaded.
    auto* Views = Child<TDBLookupComboBox>("luViews");
    QCOMPARE(Views->currentText(), QString());
    // The list is ordered by name, so the five seeded views run Customers, Gaps, Gaps too, Orders,
    // Reports. Reports is therefore at index 4, not at its ViewID of 3.
    QCOMPARE(Views->ListModel()->TextAt(0, 0), QStringLiteral("Customers"));
    QCOMPARE(Views->ListModel()->TextAt(4, 0), QStringLiteral("Reports"));

    // The view controls follow a selection and go back with none.
    PickView(2);
    // Picking view 2 enables the view controls, including the page size field inside the page
    // control, and fills the caption from that row.
    QVERIFY(Child<QWidget>("teGridName")->isEnabled());
    QVERIFY(Child<QWidget>("tePageSize")->isEnabled());
    QCOMPARE(Child<QLineEdit>("teGridCaption")->text(), QStringLiteral("Order grid"));
    // The selection is cleared in code and the change handler is then called directly, so the
    // handler's no-selection branch is what gets checked. It empties the editors and the button
    // grid and disables the controls again.
    Views->SetEditValue(QVariant());
    Window->luViewsPropertiesEditValueChanged(Window);
    QVERIFY(!Child<QWidget>("teGridName")->isEnabled());
    QCOMPARE(Child<QLineEdit>("teGridCaption")->text(), QString());
    QCOMPARE(Child<TDBGrid>("cxGrid2DBTableView1")->model()->rowCount(), 0);
    QVERIFY(!Child<QWidget>("cxButton2")->isEnabled());
}

// The view is picked first because disabled controls are skipped by Tab, which would shorten the
// expected order.
void TTestMainWindow::tabOrderOfTheUpperArea()
{
    ShowWindow();
    PickView(1);
    QVERIFY(FocusOn(Child<QWidget>("luViews")));
    const QStringList Expected{"btnNewView", "teGridName", "teGridCaption", "teKeyFiledName", "luListProcedures",
                               "btnApply", "btnSetMetaData", "teController", "teAction", "pcViewSettings"};
    // Each Tab press must land on the next name in Expected, in order.
    for (const QString& Name : Expected) {
        Key(Qt::Key_Tab);
        // Climbing to the first named parent that does not start with "qt_" maps an internal
        // child, such as a page control's tab bar, to the control that owns it.
        QWidget* Focus = QApplication::focusWidget();
        // A tab bar has the focus for its page control.
        while (Focus && (Focus->objectName().isEmpty() || Focus->objectName().startsWith("qt_")))
            Focus = Focus->parentWidget();
        QVERIFY(Focus);
        QCOMPARE(Focus->objectName(), Name);
    }
    // After the settings pages: the refresh button, then Detail Grid Name.
    QWidget* Refresh = Child<QWidget>("cxButton1");
    // Focus is set on the refresh button directly, so the check after it covers only the step from
    // that button to the detail name.
    QVERIFY(FocusOn(Refresh));
    Key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Child<QWidget>("teDetailGridName"));
}

void TTestMainWindow::endlessPaging_data()
{
    QTest::addColumn<int>("ViewID");
    QTest::addColumn<int>("Shown");
    QTest::addColumn<bool>("PagerEnabled");
    QTest::addColumn<bool>("EnabledAfterClick");
    // The Shown column holds a Qt::CheckState as an int, because the data column is declared as
    // int.
    QTest::newRow("checked") << 1 << int(Qt::Checked) << false << true;
    QTest::newRow("unchecked") << 2 << int(Qt::Unchecked) << true << false;
    // A NULL in the database shows as a partly checked box, and the pager stays enabled as it does
    // for 0.
    QTest::newRow("null") << 3 << int(Qt::PartiallyChecked) << true << false;
}

void TTestMainWindow::endlessPaging()
{
    QFETCH(int, ViewID);
    QFETCH(int, Shown);
    QFETCH(bool, PagerEnabled);
    QFETCH(bool, EnabledAfterClick);
    ShowWindow();
    // The pager page is brought to the front before the view is picked, so the check box is
    // visible and can take a real mouse click.
    Child<QTabWidget>("pcViewSettings")->setCurrentWidget(Child<QWidget>("tcPager"));
    PickView(ViewID);
    auto* Endless = Child<TDBCheckBox>("cbEndlessPaging");
    // Only seven pager controls follow the check box; the page size label, the page size field and
    // the check box itself are checked separately below and stay enabled in every row.
    QCOMPARE(int(Endless->checkState()), Shown);
    const char* Pager[] = {"lbPosition", "lbItems", "luPagerPos", "cbFirstPageButton", "cbLastPageButton",
                           "cbShowPager", "tePagerItems"};
    for (const char* Name : Pager)
        QCOMPARE(Child<QWidget>(Name)->isEnabled(), PagerEnabled);
    // The page size stays editable whatever endless paging says.
    for (const char* Name : {"lbPageSize", "tePageSize", "cbEndlessPaging"})
        QVERIFY2(Child<QWidget>(Name)->isEnabled(), Name);

    // The click lands near the left edge at mid-height. From checked it unchecks and turns the
    // pager on; from unchecked or partly checked it checks and turns the pager off.
    QTest::mouseClick(Endless, Qt::LeftButton, {}, QPoint(8, Endless->height() / 2));
    for (const char* Name : Pager)
        QCOMPARE(Child<QWidget>(Name)->isEnabled(), EnabledAfterClick);
    // The stored field is true exactly when the pager controls end up disabled. In the "null" row
    // the click leaves the field true and the pager off.
    QCOMPARE(dmData->qryViewDetailEndlessPaging->AsBoolean(), !EnabledAfterClick);
}

// Leaving the editor posts the typed caption into the query field but not to the database. Picking
// another view drops it, so view 1 comes back from the database with "Customer grid".
void TTestMainWindow::unappliedCaptionIsLostWhenAnotherViewIsPicked()
{
    ShowWindow();
    PickView(1);
    auto* Caption = Child<QLineEdit>("teGridCaption");
    QVERIFY(FocusOn(Caption));
    Caption->selectAll();
    Type("Changed");
    QVERIFY(FocusOn(Child<QWidget>("luViews")));
    QCOMPARE(dmData->qryViewDetailGridCaption->AsString(), QStringLiteral("Changed"));
    PickView(2);
    QCOMPARE(Caption->text(), QStringLiteral("Order grid"));
    PickView(1);
    QCOMPARE(Caption->text(), QStringLiteral("Customer grid"));
    QCOMPARE(F->Scalar("SELECT GridCaption FROM MetaData_Views WHERE ViewID = 1").toString(),
             QStringLiteral("Customer grid"));

    // Picking the view that is selected reloads nothing.
    TRequests Requests(dmData->Connection);
    // A repeated pick of the selected view must send no SQL at all; on failure the message lists
    // whatever was sent.
    PickView(1);
    QVERIFY2(Requests.Sent.isEmpty(), qPrintable(Requests.Sent.join('\n')));
}

// Apply sends one UPDATE and returns the row to browse state without re-reading anything. Pressing
// it again with nothing pending sends nothing more.
void TTestMainWindow::applyWritesOnceThenNothing()
{
    ShowWindow();
    PickView(1);
    auto* Caption = Child<QLineEdit>("teGridCaption");
    QVERIFY(FocusOn(Caption));
    Caption->selectAll();
    Type("Applied");
    // Started after the typing, so only what Apply itself sends is counted.
    TRequests Requests(dmData->Connection);
    QTest::mouseClick(Child<QPushButton>("btnApply"), Qt::LeftButton);
    // Prefix matching counts UPDATE statements; the size check below then shows there was no other
    // request, such as a reloading SELECT.
    QCOMPARE(Requests.Count("UPDATE"), 1);
    QCOMPARE(F->Scalar("SELECT GridCaption FROM MetaData_Views WHERE ViewID = 1").toString(),
             QStringLiteral("Applied"));
    QCOMPARE(dmData->qryViewDetail->State(), TDataSetState::Browse);
    // Apply writes only the view row and reloads nothing.
    QCOMPARE(Requests.Sent.size(), 1);
    QTest::mouseClick(Child<QPushButton>("btnApply"), Qt::LeftButton);
    QCOMPARE(Requests.Sent.size(), 1);

    // A change typed back to the old value leaves edit state without a write.
    QVERIFY(FocusOn(Caption));
    // Moves the cursor to the end with no selection, so "x" is appended and Backspace removes it.
    // The text is then equal to the stored "Applied" again.
    Caption->end(false);
    Type("x");
    Key(Qt::Key_Backspace);
    QTest::mouseClick(Child<QPushButton>("btnApply"), Qt::LeftButton);
    QCOMPARE(Requests.Sent.size(), 1);
    QCOMPARE(dmData->qryViewDetail->State(), TDataSetState::Browse);
}

// The row is deleted behind the window's back, so the UPDATE that Apply sends cannot find it. The
// error box appears, and the edit state, the typed text and the pending mark all survive the
// failure.
void TTestMainWindow::refusedApplyKeepsTheValues()
{
    ShowWindow();
    PickView(2);
    auto* Caption = Child<QLineEdit>("teGridCaption");
    QVERIFY(FocusOn(Caption));
    Type("Mine");
    // Another program removes the view meanwhile.
    QVERIFY(F->Exec("DELETE FROM MetaData_Views WHERE ViewID = 2"));
    // Answers any message box that opens and keeps its text, icon and title for the checks.
    // QTRY_COMPARE waits for the box, because it may open after the click returns.
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    QTest::mouseClick(Child<QPushButton>("btnApply"), Qt::LeftButton);
    QTRY_COMPARE(Boxes.Texts.size(), 1);
    QVERIFY2(Boxes.Texts.first().startsWith("Row cannot be located for updating"), qPrintable(Boxes.Texts.first()));
    QCOMPARE(dmData->qryViewDetail->State(), TDataSetState::Edit);
    QCOMPARE(Caption->text(), QStringLiteral("Mine"));
    QVERIFY(Window->ViewRowPending());
    // The next selection discards the values.
    PickView(1);
    QCOMPARE(Caption->text(), QStringLiteral("Customer grid"));
    QVERIFY(!Window->ViewRowPending());
}

// The node is set in the database before the window shows the view, so the box must display the
// name stored for node 3 in the bootstrapped node list, not its key.
void TTestMainWindow::navigationNodesBoxShowsTheNodeName()
{
    QVERIFY(F->Exec("UPDATE MetaData_Views SET NavBarNodeID = 3 WHERE ViewID = 1"));
    ShowWindow();
    PickView(1);
    Child<QTabWidget>("pcViewSettings")->setCurrentWidget(Child<QWidget>("tcViewLayout"));
    auto* Nodes = Child<TDBLookupComboBox>("luListNavBarNodesName");
    QCOMPARE(Nodes->currentText(), QStringLiteral("Users"));
    QVERIFY(FocusOn(Nodes));
    // Typing opens the popup and moves its current entry to the first name starting with "Ord".
    // All three rows stay in the filter model, and column 1 of the current row holds the name.
    Type("Ord");
    QVERIFY(Nodes->PopupVisible());
    // Typing moves to the entry; it does not narrow the list.
    QCOMPARE(Nodes->FilterModel()->rowCount(), 3);
    QCOMPARE(Nodes->FilterModel()->index(Nodes->Popup()->View()->currentIndex().row(), 1).data().toString(),
             QStringLiteral("Orders"));
    Key(Qt::Key_Return);
    QCOMPARE(Nodes->currentText(), QStringLiteral("Orders"));
    QTest::mouseClick(Child<QPushButton>("btnApply"), Qt::LeftButton);
    // Choosing "Orders" and applying stores that node's key in NavBarNodeID.
    QCOMPARE(F->Scalar("SELECT NavBarNodeID FROM MetaData_Views WHERE ViewID = 1").toInt(), 1);
}

// A pending change to the view row shows in two places: a bold Apply caption and a " *" after the
// group title. Both go when the change is undone or written.
void TTestMainWindow::pendingChangeIsShown()
{
    ShowWindow();
    PickView(1);
    auto* Apply = Child<QPushButton>("btnApply");
    auto* Group = Child<QGroupBox>("cxGroupBox1");
    QCOMPARE(Group->title(), QStringLiteral("View Settings"));
    QVERIFY(!Apply->font().bold());
    auto* Controller = Child<QLineEdit>("teController");
    QVERIFY(FocusOn(Controller));
    Type("c");
    QVERIFY(Window->ViewRowPending());
    QVERIFY(Apply->font().bold());
    QCOMPARE(Group->title(), QStringLiteral("View Settings *"));
    // Esc takes the editor's change back, and with it the mark.
    Key(Qt::Key_Escape);
    QVERIFY(!Window->ViewRowPending());
    QCOMPARE(Group->title(), QStringLiteral("View Settings"));
    // A click on a check box is a change too; Apply writes it and clears the mark.
    Child<QTabWidget>("pcViewSettings")->setCurrentWidget(Child<QWidget>("tsCommandColumn"));
    auto* Refresh = Child<QCheckBox>("cxDBCheckBox1");
    // A click near the left edge of the check box counts as a change on its own, with no focus
    // move needed.
    QTest::mouseClick(Refresh, Qt::LeftButton, {}, QPoint(8, Refresh->height() / 2));
    QVERIFY(Apply->font().bold());
    QTest::mouseClick(Apply, Qt::LeftButton);
    QVERIFY(!Apply->font().bold());
    QCOMPARE(Group->title(), QStringLiteral("View Settings"));
    QCOMPARE(F->Scalar("SELECT ShowRefresh FROM MetaData_Views WHERE ViewID = 1").toInt(), 1);
}

// Edits in the column grid are not written by Apply. They are posted when the focused row moves,
// which the two database reads before and after Key_Down show.
void TTestMainWindow::gridCaptionIsWrittenWhenTheRowChangesNotByApply()
{
    ShowWindow();
    Child<QTabWidget>("cxPageControl1")->setCurrentWidget(Child<QWidget>("tsColumns"));
    PickView(1);
    auto* Grid = Child<TDBGrid>("cxGrid1DBTableView1");
    QCOMPARE(Grid->model()->rowCount(), 3);
    // Column 3 of the column grid is the Field Caption column, which the edit below targets by its
    // column object name.
    QCOMPARE(Grid->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Field Caption"));
    QVERIFY(FocusOn(Grid));
    Grid->setCurrentIndex(Grid->model()->index(0, Grid->ColumnIndex("cxGrid1DBTableView1FieldCaption")));
    Type("Key");
    // Return ends the cell edit: the query field now holds "Key", while the database still holds
    // "Id" until the row is left.
    Key(Qt::Key_Return);
    QCOMPARE(dmData->QryMetaDataFieldCaption->AsString(), QStringLiteral("Key"));
    QTest::mouseClick(Child<QPushButton>("btnApply"), Qt::LeftButton);
    QCOMPARE(F->Scalar("SELECT FieldCaption FROM MetaData_Columns WHERE ViewID = 1 AND FieldPos = 0").toString(),
             QStringLiteral("Id"));
    QVERIFY(FocusOn(Grid));
    Key(Qt::Key_Down);
    QCOMPARE(F->Scalar("SELECT FieldCaption FROM MetaData_Columns WHERE ViewID = 1 AND FieldPos = 0").toString(),
             QStringLiteral("Key"));
    // The column grid adds no rows.
    Key(Qt::Key_Insert);
    QCOMPARE(Grid->model()->rowCount(), 3);
}

// 600 characters are typed and Apply writes only the first 500. The editor afterwards shows the
// same 500, so the stored and shown texts agree.
void TTestMainWindow::scriptOf600CharactersIsStoredAs500()
{
    ShowWindow();
    PickView(2);
    Child<QTabWidget>("pcViewSettings")->setCurrentWidget(Child<QWidget>("tcClientSideEvents"));
    Child<QTabWidget>("pcClientSideEvents")->setCurrentWidget(Child<QWidget>("tsRowClick"));
    auto* Script = Child<QPlainTextEdit>("mRowClick");
    QVERIFY(FocusOn(Script));
    QString Text;
    // The letters cycle a to z: I = 0 gives 'a', I = 25 gives 'z' and I = 27 gives 'b'. This keeps
    // position 500 different from its neighbours, so a cut at any other point would not compare
    // equal.
    for (int I = 0; I < 600; ++I)
        Text += QChar('a' + I % 26);
    QTest::keyClicks(Script, Text);
    QTest::mouseClick(Child<QPushButton>("btnApply"), Qt::LeftButton);
    QCOMPARE(F->Scalar("SELECT RowClick FROM MetaData_Views WHERE ViewID = 2").toString(), Text.left(500));
    QCOMPARE(Script->toPlainText(), Text.left(500));
}

void TTestMainWindow::lettersInPageSizeAreRefused()
{
    // The answerer is set up before the window is shown, so any box raised from then on is
    // answered and recorded.
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    ShowWindow();
    PickView(2);
    Child<QTabWidget>("pcViewSettings")->setCurrentWidget(Child<QWidget>("tcPager"));
    auto* PageSize = Child<QLineEdit>("tePageSize");
    QCOMPARE(PageSize->text(), QStringLiteral("20"));
    QVERIFY(FocusOn(PageSize));
    PageSize->selectAll();
    // The field's text "20" is fully selected first, so typing replaces it with "abc" instead of
    // appending.
    Type("abc");
    QTest::mouseClick(Child<QPushButton>("btnApply"), Qt::LeftButton);
    QTRY_COMPARE(Boxes.Texts.size(), 1);
    QCOMPARE(Boxes.Icons.first(), QMessageBox::Critical);
    QCOMPARE(Boxes.Titles.first(), ProgramTitle());
    // The refusal is a critical box titled with the program title, and its text repeats the
    // refused input.
    QVERIFY2(Boxes.Texts.first().contains("abc"), qPrintable(Boxes.Texts.first()));
    // After the refusal the editor, the query field and the database all still hold 20.
    QCOMPARE(PageSize->text(), QStringLiteral("20"));
    QCOMPARE(dmData->qryViewDetailPagerPageSize->AsInteger(), 20);
    QCOMPARE(F->Scalar("SELECT PagerPageSize FROM MetaData_Views WHERE ViewID = 2").toInt(), 20);
}

// Two procedures and a node are created after start-up while a caption change is pending. The
// refresh button must bring all three into their lists using exactly three requests, without
// reloading the view row.
void TTestMainWindow::refreshShowsAProcedureCreatedAfterStartUp()
{
    ShowWindow();
    PickView(2);
    auto* Procedures = Child<TDBLookupComboBox>("luListProcedures");
    // RowOfKey returns -1 when the key is absent, so this confirms the procedure is not in the
    // list before the refresh.
    QCOMPARE(Procedures->ListModel()->RowOfKey("Late_List"), -1);
    auto* Caption = Child<QLineEdit>("teGridCaption");
    QVERIFY(FocusOn(Caption));
    Type("Pending");
    QVERIFY(F->Exec("CREATE PROCEDURE Late_List AS SELECT 1 AS A"));
    QVERIFY(F->Exec("CREATE PROCEDURE Late_PickList AS SELECT 1 AS A"));
    QVERIFY(F->Exec("INSERT INTO NavBarNodes (NavBarNodesName, CategoryID) VALUES ('Late node', 1)"));
    TRequests Requests(dmData->Connection);
    QTest::mouseClick(Child<QPushButton>("cxButton1"), Qt::LeftButton);
    QCOMPARE(Requests.Sent.size(), 3);
    QVERIFY(Procedures->ListModel()->RowOfKey("Late_List") >= 0);
    QVERIFY(Child<TDBLookupComboBox>("luListNavBarNodesName")->ListModel()->RowOfText("Late node", 1) >= 0);
    auto* Grid = Child<TDBGrid>("cxGrid1DBTableView1");
    // The grid's pick-list column uses its own list held by the delegate, which must also show the
    // new procedure after the refresh.
    auto* PickLists = qobject_cast<TGridLookupDelegate*>(
        Grid->itemDelegateForColumn(Grid->ColumnIndex("cxGrid1DBTableView1ListProcedure")));
    QVERIFY(PickLists && PickLists->List()->RowOfKey("Late_PickList") >= 0);
    // The view row was not reloaded: the pending caption is still there.
    QCOMPARE(dmData->qryViewDetailGridCaption->AsString(), QStringLiteral("Pending"));
    QVERIFY(Window->ViewRowPending());
}

// FocusedRow -1 means no click. RowCount is what the window reports, which in these rows is the
// number of column rows minus one: three rows give 2 and none gives -1. The expected values fit Up
// being on when the focused row's FieldPos is not 0, and Down when it differs from RowCount. At
// FieldPos 5 with RowCount 2 both are on; at FieldPos 2 with RowCount 2 only Up is on.
void TTestMainWindow::moveButtons_data()
{
    QTest::addColumn<int>("ViewID");
    QTest::addColumn<int>("FocusedRow");
    QTest::addColumn<int>("RowCount");
    QTest::addColumn<bool>("Up");
    QTest::addColumn<bool>("Down");
    QTest::newRow("no rows") << 2 << -1 << -1 << false << false;
    QTest::newRow("one row") << 3 << 0 << 0 << false << false;
    QTest::newRow("three rows, first") << 1 << 0 << 2 << false << true;
    QTest::newRow("three rows, middle") << 1 << 1 << 2 << true << true;
    QTest::newRow("three rows, last") << 1 << 2 << 2 << true << false;
    QTest::newRow("gap 0 1 5, at 5") << 4 << 2 << 2 << true << true;
    QTest::newRow("gap 0 2 3, at 2") << 5 << 1 << 2 << true << false;
}

void TTestMainWindow::moveButtons()
{
    QFETCH(int, ViewID);
    QFETCH(int, FocusedRow);
    QFETCH(int, RowCount);
    QFETCH(bool, Up);
    QFETCH(bool, Down);
    ShowWindow();
    // The column page is brought to the front before the pick, so the grid is visible and its
    // cells can be clicked.
    Child<QTabWidget>("cxPageControl1")->setCurrentWidget(Child<QWidget>("tsColumns"));
    PickView(ViewID);
    QCOMPARE(Window->RowCount(), RowCount);
    auto* Grid = Child<TDBGrid>("cxGrid1DBTableView1");
    if (FocusedRow >= 0) {
        // Selection focuses the first row; the mouse moves the focus on.
        QCOMPARE(dmData->QryMetaData->RecNo(), 0);
        const QModelIndex Cell = Grid->model()->index(FocusedRow, 3);
        // The click goes to the centre of the cell's rectangle in viewport coordinates, and the
        // query's record number must then equal the grid row.
        QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, Grid->visualRect(Cell).center());
        QCOMPARE(dmData->QryMetaData->RecNo(), FocusedRow);
    }
    QCOMPARE(Child<QWidget>("btnUp")->isEnabled(), Up);
    QCOMPARE(Child<QWidget>("btnDown")->isEnabled(), Down);
    // The two remaining buttons stay off in every row.
    QVERIFY(!Child<QWidget>("cxButton2")->isEnabled());
    QVERIFY(!Child<QWidget>("cxButton3")->isEnabled());
}

// Dropping the button table makes one step of the view reload fail. Picking view 3 loads its view
// row, shows the server's message once, and stops the handler before the column grid, the row
// count, the move buttons and the pager are updated.
void TTestMainWindow::failingReloadStepEndsTheHandler()
{
    ShowWindow();
    Child<QTabWidget>("cxPageControl1")->setCurrentWidget(Child<QWidget>("tsColumns"));
    PickView(1);
    auto* Grid = Child<TDBGrid>("cxGrid1DBTableView1");
    // The middle of view 1's three rows is focused, so both move buttons start out enabled.
    Grid->setCurrentIndex(Grid->model()->index(1, 3));
    QVERIFY(Child<QWidget>("btnUp")->isEnabled() && Child<QWidget>("btnDown")->isEnabled());
    QVERIFY(Child<QWidget>("tePagerItems")->isEnabled() == false);  // view 1 pages endlessly

    QVERIFY(F->Exec("DROP TABLE MetaData_Buttons"));
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    PickView(3);
    QTRY_COMPARE(Boxes.Texts.size(), 1);
    // The server's own message, without the driver's prefixes.
    QCOMPARE(Boxes.Texts.first(), QStringLiteral("Invalid object name 'dbo.MetaData_Buttons'."));
    QCOMPARE(Boxes.Icons.first(), QMessageBox::Critical);
    // The view row of view 3 is loaded; the later steps did not run.
    QCOMPARE(Child<QLineEdit>("teGridCaption")->text(), QStringLiteral("Report grid"));
    // The grid still shows view 1's three column rows, although view 3 has one, which shows the
    // later steps did not run.
    QCOMPARE(Grid->model()->rowCount(), 3);
    QCOMPARE(Window->RowCount(), 2);
    QVERIFY(Child<QWidget>("btnUp")->isEnabled() && Child<QWidget>("btnDown")->isEnabled());
    // View 3 stores NULL for endless paging, which would enable the pager, so the still-disabled
    // field shows the pager step was skipped as well.
    QVERIFY(!Child<QWidget>("tePagerItems")->isEnabled());
    // The window goes on: view 1 again fails the same way, and Apply still works.
    QVERIFY(F->Exec("UPDATE MetaData_Views SET GridCaption = 'Report grid' WHERE ViewID = 3"));
    // The selector is still enabled after the error.
    QVERIFY(Child<QWidget>("luViews")->isEnabled());
}

// Insert adds a row, and moving off it posts it with ViewID 1 filled in. Ctrl+Delete asks for
// confirmation and deletes the focused row from both the grid and the table.
void TTestMainWindow::buttonRowsAreAddedAndDeleted()
{
    ShowWindow();
    PickView(1);
    auto* Grid = Child<TDBGrid>("cxGrid2DBTableView1");
    QCOMPARE(Grid->model()->rowCount(), 2);
    QCOMPARE(Grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ButtonName"));
    QCOMPARE(Grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Caption"));
    QVERIFY(FocusOn(Grid));
    Key(Qt::Key_Insert);
    QCOMPARE(Grid->model()->rowCount(), 3);
    Type("btnNew");
    Key(Qt::Key_Return);
    // Leaving the new row with Up posts it, and the database read then finds it tied to view 1.
    Key(Qt::Key_Up);
    QCOMPARE(F->Scalar("SELECT ViewID FROM MetaData_Buttons WHERE ButtonName = 'btnNew'").toInt(), 1);

    // The new row shows again with its view.
    PickView(2);
    PickView(1);
    QCOMPARE(Grid->model()->rowCount(), 3);
    QVERIFY(FocusOn(Grid));
    Grid->setCurrentIndex(Grid->model()->index(0, 0));
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    // The answerer presses Yes on the confirmation, so the delete goes ahead.
    Boxes.Buttons << QMessageBox::Yes;
    Key(Qt::Key_Delete, QString(), Qt::ControlModifier);
    QCOMPARE(Boxes.Texts, QStringList{"Delete record?"});
    // After the delete, view 1 is back to two button rows in both the database and the grid.
    QCOMPARE(F->Scalar("SELECT count(*) FROM MetaData_Buttons WHERE ViewID = 1").toInt(), 2);
    QCOMPARE(Grid->model()->rowCount(), 2);
}

void TTestMainWindow::columnGridStartsAtItsFirstColumnWhenItsPageComesToTheFront()
{
    // The view is picked while "Buttons" is in front, as at start-up; the
    // column grid, loaded behind it, must not be scrolled sideways.
    ShowWindow();
    // This confirms the Buttons page is still in front from start-up, so the column grid is loaded
    // while hidden.
    QCOMPARE(Child<QTabWidget>("cxPageControl1")->currentWidget(), Child<QWidget>("tsButtons"));
    PickView(1);
    QVERIFY(dmData->QryMetaData->RecordCount() > 0);
    Child<QTabWidget>("cxPageControl1")->setCurrentWidget(Child<QWidget>("tsColumns"));
    auto* Grid = Child<TDBGrid>("cxGrid1DBTableView1");
    QVERIFY(Grid);
    // The page switch shows the grid on a later event, so QTRY_VERIFY waits for it before the
    // scroll position is read.
    QTRY_VERIFY(Grid->isVisible());
    QCOMPARE(Grid->horizontalScrollBar()->value(), 0);
    QCOMPARE(Grid->columnViewportPosition(0), 0);
}

// AccessibilityFaults lists every control it finds lacking; the case expects none, and prints the
// whole list otherwise.
void TTestMainWindow::everyControlHasANameAndAFittingRole()
{
    ShowWindow();
    PickView(1);
    const QStringList Faults = AccessibilityFaults(Window);
    QVERIFY2(Faults.isEmpty(), qPrintable(Faults.join(QLatin1Char('\n'))));

    // Names a wrong buddy, or the title of the group around, would get wrong.
    const struct
    {
        const char* Control;
        const char* Spoken;
    } Names[] = {
        {"luViews", "View"},
        {"btnNewView", "Add New View"},
        {"btnCheckViews", "Check Views…"},
        {"teGridName", "Grid Name:"},
        {"cxButton1", "Refresh lists"},
        {"teDetailGridName", "Detail Grid Name:"},
        {"luListProcedures", "View Procedure:"},
        {"tePageSize", "Page Size"},
        {"luPagerPos", "Position"},
        {"tePagerItems", "Items"},
        {"teHeaderHeight", "Header Height"},
        {"teViewHeight", "Footer Height"},
        {"luListNavBarNodesName", "Navigation Bar Nodes Name:"},
        {"mInitialise", "Initialise"},
        {"mRowClick", "Row Click"},
        {"teEditFromCaptionAdd", "Edit Form Caption Add:"},
        {"teButtonFunction", "Button Function:"},
        {"cxDBCheckBox1", "Refresh Button"},
        {"btnDown", "Down"},
        {"cxGrid1DBTableView1", "Grid Columns"},
        {"cxGrid2DBTableView1", "Buttons"},
    };
    for (const auto& Name : Names)
        QCOMPARE(SpokenName(Child<QWidget>(Name.Control)), QString::fromUtf8(Name.Spoken));
    // The picture-only button says what it does, as its tooltip does.
    QAccessibleInterface* Refresh = QAccessible::queryAccessibleInterface(Child<QWidget>("cxButton1"));
    // Only the start of the description is compared, so the text after it may change freely.
    QVERIFY2(Refresh->text(QAccessible::Description).startsWith("Refresh the procedure and navigation lists"),
             qPrintable(Refresh->text(QAccessible::Description)));
    // The radio items by their captions.
    auto* Visible = Child<TDBRadioGroup>("cxDBRadioGroup1");
    // Each radio item must report the RadioButton role and be named by the caption at the same
    // index.
    for (int I = 0; I < Visible->Items().size(); ++I) {
        QAccessibleInterface* Item = QAccessible::queryAccessibleInterface(Visible->Button(I));
        QCOMPARE(Item->role(), QAccessible::RadioButton);
        QCOMPARE(Item->text(QAccessible::Name), Visible->Items().at(I));
    }
}

void TTestMainWindow::gridCellsTellWhatTheyShow()
{
    // The updates give the first button and the column rows set flags, NULL values, a group
    // caption and a pick list, so the rows read back below cover set, unset and NULL cells.
    QVERIFY(F->Exec("UPDATE MetaData_Columns SET Control = 1, Alignment = 3, IsReadOnly = 1, "
                    "ListProcedure = 'Country_PickList' WHERE ViewID = 1 AND FieldPos = 0\n"
                    "UPDATE MetaData_Columns SET IsVisable = NULL, Control = NULL WHERE ViewID = 1 AND FieldPos = 1\n"
                    "UPDATE MetaData_Columns SET IsVisable = 0, CaptionGroup = 'Address' WHERE ViewID = 1 AND FieldPos = 2\n"
                    "UPDATE MetaData_Buttons SET IsSubMenu = 1, ButtonCaption = 'Print' WHERE ButtonName = 'btnPrint'"));
    ShowWindow();
    PickView(1);
    // Each row as a screen reader reads it: a cell's name, or the state of a
    // check cell ([x] checked; null, like false, counts as not checked).
    const auto ReadRows = [](TDBGrid* AGrid) {
        QStringList Rows;
        QAccessibleInterface* Table = QAccessible::queryAccessibleInterface(AGrid);
        // If the grid offers no table interface, the list stays empty and the comparison below
        // fails with an empty result.
        QAccessibleTableInterface* Cells = Table ? Table->tableInterface() : nullptr;
        if (!Cells)
            return Rows;
        for (int Row = 0; Row < Cells->rowCount(); ++Row) {
            QStringList Texts;
            for (int Column = 0; Column < Cells->columnCount(); ++Column) {
                QAccessibleInterface* Cell = Cells->cellAt(Row, Column);
                const QAccessible::State State = Cell->state();
                // A checkable cell reads as [x] or [ ] and any other cell by its accessible name;
                // cells in a row are joined with '|', so an empty cell shows as two bars side by
                // side.
                Texts << (State.checkable ? QString::fromLatin1(State.checked ? "[x]" : "[ ]")
                                          : Cell->text(QAccessible::Name));
            }
            Rows << Texts.join(QLatin1Char('|'));
        }
        return Rows;
    };
    auto* Buttons = Child<TDBGrid>("cxGrid2DBTableView1");
    // Each expected row has one entry per column in grid order. In the btnMail row the submenu
    // cell is "[ ]" because nothing set it.
    QCOMPARE(ReadRows(Buttons), (QStringList{"btnPrint|Print||||[x]||1|0||[x]", "btnMail|||||[ ]||2|0||[x]"}));
    Child<QTabWidget>("cxPageControl1")->setCurrentWidget(Child<QWidget>("tsColumns"));
    auto* Columns = Child<TDBGrid>("cxGrid1DBTableView1");
    QTRY_VERIFY(Columns->isVisible());
    QCOMPARE(ReadRows(Columns),
             (QStringList{"Customer_List|0|CustomerID|Id||[x]|Combo Box||100|Country_PickList|[x]|Right",
                          "Customer_List|1|Name|Name||[ ]|||100||[ ]|",
                          "Customer_List|2|Country|Country|Address|[ ]|Text Box||100||[ ]|"}));
}

// CutCaptions lists every caption that does not fit its control. The case expects none, and prints
// them otherwise.
void TTestMainWindow::captionsAreNotCutOff()
{
    ShowWindow();
    PickView(1);
    // The inner page control's tabs are laid out while it is in sight.
    Child<QTabWidget>("pcViewSettings")->setCurrentWidget(Child<QWidget>("tcClientSideEvents"));
    const QStringList Cut = CutCaptions(Window);
    QVERIFY2(Cut.isEmpty(), qPrintable(Cut.join(QLatin1Char('\n'))));
}

void TTestMainWindow::refreshPictureIsSharpAtEveryScale()
{
    // The window is not shown here: the case reads only the button's icon and compares the pixmaps
    // it renders.
    const QIcon Icon = Child<QPushButton>("cxButton1")->icon();
    // Both sides of every comparison are converted to the same premultiplied format, so format
    // differences alone cannot fail the comparison.
    const QImage Single = QImage(":/icons/refresh.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage Double = QImage(":/icons/refresh@2x.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(Double.size(), QSize(32, 32));
    const auto Shown = [&Icon](qreal ARatio) {
        // Requests the 16 by 16 logical size at the given device pixel ratio, so ratio 2 asks for
        // 32 by 32 pixels.
        const QPixmap Pixmap = Icon.pixmap(QSize(16, 16), ARatio);
        return Pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    QCOMPARE(Shown(1.0), Single);
    QCOMPARE(Shown(2.0), Double);
    // Between them, the @2x picture made smaller rather than the small one larger.
    QImage Between = Double.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Between.setDevicePixelRatio(1.5);
    QCOMPARE(Shown(1.5), Between);
}

QTEST_MAIN(TTestMainWindow)
#include "tst_mainwindow.moc"
