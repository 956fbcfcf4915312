// The data-bound editors and lookup boxes over the view row of a test-server
// database: what they show, when they store into the row, what they refuse,
// and that storing never writes to the database.
#include "ModalAnswerer.h"
#include "WindowFixture.h"
#include "untDbControls.h"
#include "untDbLookup.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>


// Each slot gets a freshly started server and an empty window from init, and cleanup destroys both
// afterwards, so no test sees the rows or controls of another.
class TTestDbControls : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void textBoxStoresOnFocusLoss();
    void escTakesBackTheEditorsChange();
    void overLongTextIsCut_data();
    void overLongTextIsCut();
    void lettersInAnIntegerBoxAreRefused();
    void tabTypesATabInAMultiLineBox();
    void checkBoxShowsThreeStates_data();
    void checkBoxShowsThreeStates();
    void radioGroupItemsCarryValues_data();
    void radioGroupItemsCarryValues();
    void editorsWithoutARowChangeNothing();
    void lookupNarrowsAndStoresOnPick();
    void lookupTakesOnlyEntriesOfItsList();
    void lookupWithoutNarrowingMovesToTheTypedEntry();
    void unboundLookupSaysWhenItsValueChanges();
    void lookupFollowsAReopenedList();

private:
    void OpenView(int AViewID);

    std::unique_ptr<TTestFixture> F;
    // Top-level window that owns every control a test adds, and the data source as well, so
    // resetting it destroys them all.
    std::unique_ptr<QWidget> Window;
    TDBDataSource* Ds = nullptr;
};

// Starts the server and inserts the one view row that every test reads back as ViewID 1. It also
// gives the window the vertical layout that AddBound adds to without any check.
void TTestDbControls::init()
{
    F = std::make_unique<TTestFixture>();
    QVERIFY(F->StartBootstrapped());
    // These are the values the tests compare against: caption 'Old caption', page size 50,
    // EndlessPaging null, ShowVisibleComponent 1, ProcName 'Order_View' and NavBarNodeID 2.
    QVERIFY(F->Exec("INSERT INTO MetaData_Views (ViewName, GridCaption, PagerPageSize, EndlessPaging, "
                    "ShowVisibleComponent, ProcName, NavBarNodeID) "
                    "VALUES ('Customers', 'Old caption', 50, NULL, 1, 'Order_View', 2)"));
    Window = std::make_unique<QWidget>();
    Window->setLayout(new QVBoxLayout);
    // The data source over the detail query is parented to the window, which owns it and deletes
    // it.
    Ds = new TDBDataSource(dmData->qryViewDetail, Window.get());
}

// The window goes first, taking its controls and the data source with it, and only then the
// fixture.
void TTestDbControls::cleanup()
{
    Window.reset();
    F.reset();
}

// Reads one view row into the detail query. The query is closed first so that the reopen runs with
// the new ViewID; closing also drops any change still held in the row, as textBoxStoresOnFocusLoss
// checks.
void TTestDbControls::OpenView(int AViewID)
{
    dmData->qryViewDetail->Close();
    dmData->qryViewDetail->ParamByName("ViewID").SetValue(AViewID);
    dmData->qryViewDetail->Open();
}

// Adds a control to the test window, bound to a field of the view row.
template <typename T>
T* AddBound(QWidget* AWindow, TDBDataSource* ADs, const QString& AField)
{
    // The window is the parent, so the control lives exactly as long as the window does.
    auto* Control = new T(AWindow);
    Control->SetDataField(AField);
    Control->SetDataSource(ADs);
    AWindow->layout()->addWidget(Control);
    return Control;
}

void TTestDbControls::textBoxStoresOnFocusLoss()
{
    auto* Caption = AddBound<TDBTextEdit>(Window.get(), Ds, "GridCaption");
    // The second editor only serves as a place to move the focus to, and that focus change is what
    // stores the first editor's text.
    auto* Other = AddBound<TDBTextEdit>(Window.get(), Ds, "GridName");
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    QCOMPARE(Caption->text(), QString());
    QVERIFY(Caption->isReadOnly());  // nothing to show without a row

    OpenView(1);
    QCOMPARE(Caption->text(), QStringLiteral("Old caption"));
    QVERIFY(!Caption->isReadOnly());
    // Opening the view loads the row into the editor without marking anything as changed.
    QVERIFY(!Ds->PendingChange());

    QVERIFY(FocusOn(Caption));
    Caption->selectAll();
    QTest::keyClicks(Caption, "New caption");
    // The first change puts the row into edit state; the value is still the editor's.
    QCOMPARE(dmData->qryViewDetail->State(), TDataSetState::Edit);
    QCOMPARE(dmData->qryViewDetailGridCaption->AsString(), QStringLiteral("Old caption"));
    QVERIFY(Ds->PendingChange());

    // Focus loss stores the text into the row's field, but the table keeps the old value until the
    // row is posted, and the data source still reports a pending change.
    QVERIFY(FocusOn(Other));
    QCOMPARE(dmData->qryViewDetailGridCaption->AsString(), QStringLiteral("New caption"));
    QVERIFY(Ds->PendingChange());
    QCOMPARE(F->Scalar("SELECT GridCaption FROM MetaData_Views WHERE ViewID = 1").toString(),
             QStringLiteral("Old caption"));

    // Emptied text is stored as null.
    QVERIFY(FocusOn(Caption));
    Caption->selectAll();
    QTest::keyClick(Caption, Qt::Key_Delete);
    QVERIFY(FocusOn(Other));
    QVERIFY(dmData->qryViewDetailGridCaption->IsNull());

    // Closing the query discards the change and empties the box.
    dmData->qryViewDetail->Close();
    QCOMPARE(Caption->text(), QString());
    QVERIFY(!Ds->PendingChange());
    QVERIFY(F->Scalar("SELECT GridCaption FROM MetaData_Views WHERE ViewID = 1").toString() == "Old caption");
}

void TTestDbControls::escTakesBackTheEditorsChange()
{
    auto* Caption = AddBound<TDBTextEdit>(Window.get(), Ds, "GridCaption");
    // A multi-line editor on the Init field holds a change of its own, so the test can show that
    // Esc on the caption leaves that change alone.
    auto* Script = AddBound<TDBMemo>(Window.get(), Ds, "Init");
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    OpenView(1);

    QVERIFY(FocusOn(Script));
    QTest::keyClicks(Script, "alert(1);");
    // Moving the focus from the memo to the caption stores the memo's text into the row and starts
    // the pending change.
    QVERIFY(FocusOn(Caption));
    QVERIFY(Ds->PendingChange());
    Caption->selectAll();
    QTest::keyClicks(Caption, "Typed");
    // Esc restores the caption editor's text from the row and clears the editor's own modified
    // flag; it does not cancel the row.
    QTest::keyClick(Caption, Qt::Key_Escape);
    QCOMPARE(Caption->text(), QStringLiteral("Old caption"));
    QVERIFY(!Caption->DataLink()->Modified());
    // The other editor's stored change stays.
    QCOMPARE(dmData->qryViewDetailInit->AsString(), QStringLiteral("alert(1);"));
    QCOMPARE(Script->toPlainText(), QStringLiteral("alert(1);"));

    // Apply's first step: an editor's unstored value is stored by UpdateRecord.
    Caption->end(false);
    QTest::keyClicks(Caption, "X");
    Ds->UpdateRecord();
    QCOMPARE(dmData->qryViewDetailGridCaption->AsString(), QStringLiteral("Old captionX"));
    // Posting writes both fields in one go; the query joins them with '|' so that a single scalar
    // checks both.
    dmData->qryViewDetail->CheckBrowseMode();
    QCOMPARE(F->Scalar("SELECT GridCaption + '|' + Init FROM MetaData_Views WHERE ViewID = 1").toString(),
             QStringLiteral("Old captionX|alert(1);"));
    QVERIFY(!Ds->PendingChange());
}

// Typed is how many letters are entered and Stored is the length the row and the table are
// expected to hold afterwards; MultiLine picks a memo instead of a one-line editor. The third row
// expects back exactly what it types, so nothing is cut.
void TTestDbControls::overLongTextIsCut_data()
{
    QTest::addColumn<QString>("Field");
    QTest::addColumn<bool>("MultiLine");
    QTest::addColumn<int>("Typed");
    QTest::addColumn<int>("Stored");
    QTest::newRow("row click script") << "RowClick" << true << 600 << 500;
    QTest::newRow("edit form caption") << "EditFormCaptionAdd" << false << 41 << 40;
    QTest::newRow("grid caption, fits") << "GridCaption" << false << 100 << 100;
}

void TTestDbControls::overLongTextIsCut()
{
    QFETCH(QString, Field);
    QFETCH(bool, MultiLine);
    QFETCH(int, Typed);
    QFETCH(int, Stored);
    // Both branches yield a QWidget, so the rest of the test drives either kind of editor the same
    // way.
    QWidget* Editor = MultiLine ? static_cast<QWidget*>(AddBound<TDBMemo>(Window.get(), Ds, Field))
                                : static_cast<QWidget*>(AddBound<TDBTextEdit>(Window.get(), Ds, Field));
    auto* Other = AddBound<TDBTextEdit>(Window.get(), Ds, "Controller");
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    OpenView(1);

    QString Text;
    for (int I = 0; I < Typed; ++I)
        Text += QChar('a' + I % 26);
    QVERIFY(FocusOn(Editor));
    // Only the one-line editor has its old text selected so that typing replaces it; a memo takes
    // the typed text at its cursor.
    if (auto* Line = qobject_cast<QLineEdit*>(Editor))
        Line->selectAll();
    QTest::keyClicks(Editor, Text);
    QVERIFY(FocusOn(Other));
    // Posting writes the row, so the stored length can be read back from the table.
    dmData->qryViewDetail->CheckBrowseMode();
    const QString Written = F->Scalar(QStringLiteral("SELECT %1 FROM MetaData_Views WHERE ViewID = 1").arg(Field)).toString();
    QCOMPARE(Written.size(), Stored);
    // The kept part must be the start of the typed text, not merely a text of the right length.
    QCOMPARE(Written, Text.left(Stored));
    // The editor shows what the row holds.
    const QString Shown = MultiLine ? static_cast<TDBMemo*>(Editor)->toPlainText()
                                    : static_cast<TDBTextEdit*>(Editor)->text();
    QCOMPARE(Shown, Text.left(Stored));
}

void TTestDbControls::lettersInAnIntegerBoxAreRefused()
{
    // A text editor bound to an integer field shows the number as text, here the 50 inserted by
    // init.
    auto* PageSize = AddBound<TDBTextEdit>(Window.get(), Ds, "PagerPageSize");
    auto* Other = AddBound<TDBTextEdit>(Window.get(), Ds, "Controller");
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    OpenView(1);
    QCOMPARE(PageSize->text(), QStringLiteral("50"));

    // Records the text and icon of each message box shown while it lives, and answers the box so
    // the test does not stop at a modal dialog.
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    QVERIFY(FocusOn(PageSize));
    PageSize->selectAll();
    QTest::keyClicks(PageSize, "abc");
    QVERIFY(FocusOn(Other));
    // QTRY_COMPARE keeps the event loop running until the box has come up, because it may appear
    // only after the focus change has been handled.
    QTRY_COMPARE(Boxes.Texts.size(), 1);
    QCOMPARE(Boxes.Icons.first(), QMessageBox::Critical);
    QVERIFY2(Boxes.Texts.first().contains("'abc'"), qPrintable(Boxes.Texts.first()));
    // The refused text leaves both the field and the editor at 50 and does not put the row into a
    // modified state.
    QCOMPARE(dmData->qryViewDetailPagerPageSize->AsInteger(), 50);
    QCOMPARE(PageSize->text(), QStringLiteral("50"));
    QVERIFY(!dmData->qryViewDetail->Modified());

    // A number goes in; Apply's check writes it.
    QVERIFY(FocusOn(PageSize));
    PageSize->selectAll();
    QTest::keyClicks(PageSize, "75");
    QVERIFY(FocusOn(Other));
    dmData->qryViewDetail->CheckBrowseMode();
    QCOMPARE(F->Scalar("SELECT PagerPageSize FROM MetaData_Views WHERE ViewID = 1").toInt(), 75);
    // Still only one box: the valid number raised none.
    QCOMPARE(Boxes.Texts.size(), 1);
}

void TTestDbControls::tabTypesATabInAMultiLineBox()
{
    auto* Script = AddBound<TDBMemo>(Window.get(), Ds, "BeginCallBack");
    auto* Other = AddBound<TDBTextEdit>(Window.get(), Ds, "Controller");
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    OpenView(1);
    QVERIFY(FocusOn(Script));
    QTest::keyClicks(Script, "a");
    // Tab goes into the text instead of moving the focus to the next control, so the field ends up
    // as "a\tb".
    QTest::keyClick(Script, Qt::Key_Tab);
    QTest::keyClicks(Script, "b");
    QVERIFY(Script->hasFocus());
    QVERIFY(FocusOn(Other));
    QCOMPARE(dmData->qryViewDetailBeginCallBack->AsString(), QStringLiteral("a\tb"));
    QCOMPARE(Script->lineWrapMode(), QPlainTextEdit::NoWrap);
}

// Stored is spliced into an UPDATE as an SQL literal, so null is written as the keyword NULL.
// Shown is the expected check state and AfterClick the boolean that one click yields: null and
// false both become true, and true becomes false.
void TTestDbControls::checkBoxShowsThreeStates_data()
{
    QTest::addColumn<QString>("Stored");
    QTest::addColumn<int>("Shown");
    QTest::addColumn<bool>("AfterClick");
    QTest::newRow("null") << "NULL" << int(Qt::PartiallyChecked) << true;
    QTest::newRow("true") << "1" << int(Qt::Checked) << false;
    QTest::newRow("false") << "0" << int(Qt::Unchecked) << true;
}

void TTestDbControls::checkBoxShowsThreeStates()
{
    QFETCH(QString, Stored);
    QFETCH(int, Shown);
    QFETCH(bool, AfterClick);
    QVERIFY(F->Exec("UPDATE MetaData_Views SET EndlessPaging = " + Stored + " WHERE ViewID = 1"));
    auto* Box = AddBound<TDBCheckBox>(Window.get(), Ds, "EndlessPaging");
    Box->setText("Endless Paging");
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    // Before the view is opened there is no row, so the box shows unchecked whatever the table
    // holds.
    QCOMPARE(Box->checkState(), Qt::Unchecked);
    OpenView(1);
    QCOMPARE(int(Box->checkState()), Shown);

    QSignalSpy Clicked(Box, &QAbstractButton::clicked);
    QTest::mouseClick(Box, Qt::LeftButton);
    // Stored at once, before the click's handlers run; written only by a post.
    QCOMPARE(Clicked.count(), 1);
    QCOMPARE(dmData->qryViewDetailEndlessPaging->AsBoolean(), AfterClick);
    QCOMPARE(Box->checkState(), AfterClick ? Qt::Checked : Qt::Unchecked);
    // The CASE maps null to 9 so that the unchanged table value, null included, can be compared as
    // an integer: "NULL" expects 9 and "1" expects 1.
    QCOMPARE(F->Scalar("SELECT CASE WHEN EndlessPaging IS NULL THEN 9 ELSE EndlessPaging END "
                       "FROM MetaData_Views WHERE ViewID = 1").toInt(),
             Stored == "NULL" ? 9 : Stored.toInt());
    dmData->qryViewDetail->CheckBrowseMode();
    QCOMPARE(F->Scalar("SELECT EndlessPaging FROM MetaData_Views WHERE ViewID = 1").toBool(), AfterClick);

    // Space toggles back.
    QVERIFY(FocusOn(Box));
    QTest::keyClick(Box, Qt::Key_Space);
    // From a checked or unchecked box, Space gives the opposite boolean; it never returns the
    // field to null.
    QCOMPARE(dmData->qryViewDetailEndlessPaging->AsBoolean(), !AfterClick);
}

// Selected is the item index expected for the stored value; null and a value with no matching
// entry, such as 7, both select none (-1).
void TTestDbControls::radioGroupItemsCarryValues_data()
{
    QTest::addColumn<QString>("Stored");
    QTest::addColumn<int>("Selected");
    QTest::newRow("0 None") << "0" << 0;
    QTest::newRow("1 Command Column") << "1" << 1;
    QTest::newRow("2 Toolbar") << "2" << 2;
    QTest::newRow("null selects none") << "NULL" << -1;
    QTest::newRow("unknown selects none") << "7" << -1;
}

void TTestDbControls::radioGroupItemsCarryValues()
{
    QFETCH(QString, Stored);
    QFETCH(int, Selected);
    QVERIFY(F->Exec("UPDATE MetaData_Views SET ShowVisibleComponent = " + Stored + " WHERE ViewID = 1"));
    auto* Group = AddBound<TDBRadioGroup>(Window.get(), Ds, "ShowVisibleComponent");
    // Items and values are parallel lists: choosing item i stores values[i], and a stored value
    // selects the item whose value equals it.
    Group->SetItems({"None", "Show Command Column", "Show Grid Toolbar"});
    Group->SetValues({"0", "1", "2"});
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    QCOMPARE(Group->ItemIndex(), -1);
    OpenView(1);
    QCOMPARE(Group->ItemIndex(), Selected);

    // Picked always differs from the current selection: it is 2, or 0 when 2 is already selected,
    // so the click is a real change. In the two -1 cases it is 2.
    const int Picked = Selected == 2 ? 0 : 2;
    // On its mark: a click beside a short caption misses the button.
    QTest::mouseClick(Group->Button(Picked), Qt::LeftButton, {}, QPoint(6, Group->Button(Picked)->height() / 2));
    QCOMPARE(Group->ItemIndex(), Picked);
    // The stored integer equals the index because the values "0", "1" and "2" match their
    // positions.
    QCOMPARE(dmData->qryViewDetailShowVisibleComponent->AsInteger(), Picked);
    dmData->qryViewDetail->Close();
    // Closing the query leaves no row, and the group goes back to having no selection.
    QCOMPARE(Group->ItemIndex(), -1);
}

void TTestDbControls::editorsWithoutARowChangeNothing()
{
    auto* Text = AddBound<TDBTextEdit>(Window.get(), Ds, "GridName");
    auto* Box = AddBound<TDBCheckBox>(Window.get(), Ds, "ShowAdd");
    auto* Group = AddBound<TDBRadioGroup>(Window.get(), Ds, "ShowVisibleComponent");
    Group->SetItems({"None", "Show Command Column"});
    Group->SetValues({"0", "1"});
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    // A view id that has no row: the query is open but empty.
    OpenView(99);
    // Any message box these inputs raised would be caught here instead of blocking the test.
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    QVERIFY(FocusOn(Text));
    QTest::keyClicks(Text, "x");
    // Typing into an editor that has no row keeps it empty.
    QCOMPARE(Text->text(), QString());
    QTest::mouseClick(Box, Qt::LeftButton);
    QCOMPARE(Box->checkState(), Qt::Unchecked);
    QTest::mouseClick(Group->Button(1), Qt::LeftButton);
    QCOMPARE(Group->ItemIndex(), -1);
    // The short wait lets any queued message box come up before the test checks that there was
    // none.
    QTest::qWait(50);
    QVERIFY2(Boxes.Texts.isEmpty(), qPrintable(Boxes.Texts.join('|')));
    // None of the inputs started editing or inserting a row.
    QCOMPARE(dmData->qryViewDetail->State(), TDataSetState::Browse);
}

void TTestDbControls::lookupNarrowsAndStoresOnPick()
{
    auto* Procedures = AddBound<TDBLookupComboBox>(Window.get(), Ds, "ProcName");
    // The list is keyed by name, which is the value ProcName stores, and shows two columns: the
    // name, and ParamCount under the heading "Q".
    Procedures->SetListSource(dmData->qry_Views_ProcList, "name",
                              {{"name", "Procedure Name"}, {"ParamCount", "Q"}});
    Procedures->SetImmediatePost(true);
    auto* Other = AddBound<TDBTextEdit>(Window.get(), Ds, "Controller");
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    OpenView(1);
    QCOMPARE(Procedures->currentText(), QStringLiteral("Order_View"));
    // The list's current row follows the value: its parameter count can be read there.
    QCOMPARE(dmData->qry_Views_ProcListname->AsString(), QStringLiteral("Order_View"));

    QVERIFY(FocusOn(Procedures));
    Procedures->lineEdit()->selectAll();
    // Narrowing ignores case: "ePo" matches "Report_View" through its "epo", while "Order_View"
    // drops out, leaving one row.
    QTest::keyClicks(Procedures->lineEdit(), "ePo");
    QVERIFY(Procedures->PopupVisible());
    QTreeView* List = Procedures->Popup()->View();
    QCOMPARE(List->model()->rowCount(), 1);
    QCOMPARE(List->model()->index(0, 0).data().toString(), QStringLiteral("Report_View"));
    QCOMPARE(List->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Q"));
    QCOMPARE(List->model()->index(0, 1).data().toString(), QStringLiteral("2"));
    // More typing narrows further, backspacing widens again.
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Backspace);
    QCOMPARE(List->model()->rowCount(), 5);  // every view procedure with an "e"
    // Typing "P" and "o" after the remaining "e" brings back "ePo" and its single row, and Return
    // picks that row.
    Key(Qt::Key_P, "P");
    Key(Qt::Key_O, "o");
    Key(Qt::Key_Return);
    QVERIFY(!Procedures->PopupVisible());
    // Picked: stored into the row at once, not yet written.
    QCOMPARE(dmData->qryViewDetailProcName->AsString(), QStringLiteral("Report_View"));
    // The list query's current row has moved to Report_View, whose ParamCount is 2.
    QCOMPARE(dmData->qry_Views_ProcListParamCount->AsInteger(), 2);
    QCOMPARE(F->Scalar("SELECT ProcName FROM MetaData_Views WHERE ViewID = 1").toString(),
             QStringLiteral("Order_View"));
    // Leaving the box keeps the picked value in the row.
    QVERIFY(FocusOn(Other));
    QCOMPARE(dmData->qryViewDetailProcName->AsString(), QStringLiteral("Report_View"));
}

void TTestDbControls::lookupTakesOnlyEntriesOfItsList()
{
    auto* Pager = AddBound<TDBLookupComboBox>(Window.get(), Ds, "PagerPosition");
    // Keyed by PositionID, which is what PagerPosition stores, and showing Descr: key 1 is shown
    // as "Bottom" and key 0 as "Top".
    Pager->SetListSource(dmData->qry_PagerPosList, "PositionID", {{"Descr", "Description"}});
    auto* Other = AddBound<TDBTextEdit>(Window.get(), Ds, "Controller");
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    // The table is changed before the view is opened, so the row that is read already holds
    // position 1.
    QVERIFY(F->Exec("UPDATE MetaData_Views SET PagerPosition = 1 WHERE ViewID = 1"));
    OpenView(1);
    QCOMPARE(Pager->currentText(), QStringLiteral("Bottom"));

    QVERIFY(FocusOn(Pager));
    Pager->lineEdit()->selectAll();
    QTest::keyClicks(Pager->lineEdit(), "Middle");
    // "Middle" matches no entry, so the filtered list is empty.
    QCOMPARE(Pager->FilterModel()->rowCount(), 0);
    Key(Qt::Key_Escape);  // closes the list
    QVERIFY(FocusOn(Other));
    // Text that matches no entry is dropped at focus loss: the box shows the row's entry again and
    // the field keeps 1.
    QCOMPARE(Pager->currentText(), QStringLiteral("Bottom"));
    QCOMPARE(dmData->qryViewDetailPagerPosition->AsInteger(), 1);

    // Typing an entry's whole text takes it, stored at focus loss.
    QVERIFY(FocusOn(Pager));
    Pager->lineEdit()->selectAll();
    // Typing an entry's whole text, with case ignored ("top" for "Top"), selects that entry.
    // Closing the list alone does not store it; the focus loss below does.
    QTest::keyClicks(Pager->lineEdit(), "top");
    Pager->hidePopup();
    QCOMPARE(dmData->qryViewDetailPagerPosition->AsInteger(), 1);
    QVERIFY(FocusOn(Other));
    // 0 is the key of Top.
    QCOMPARE(dmData->qryViewDetailPagerPosition->AsInteger(), 0);
    QCOMPARE(Pager->currentText(), QStringLiteral("Top"));
}

void TTestDbControls::lookupWithoutNarrowingMovesToTheTypedEntry()
{
    auto* Nodes = AddBound<TDBLookupComboBox>(Window.get(), Ds, "NavBarNodeID");
    // Keyed by NavbarNodeID, the value NavBarNodeID stores, with two shown columns: the category
    // and the node name.
    Nodes->SetListSource(dmData->QryViewNavBarNodes, "NavbarNodeID",
                         {{"CategoryName", "Category"}, {"NavBarNodesName", "Nodes"}});
    // The box shows list column 1, the node name, instead of the first listed column.
    Nodes->SetListFieldIndex(1);
    Nodes->SetIncrementalFiltering(false);
    Nodes->SetDropDownAutoSize(true);
    Nodes->SetDropDownSortable(false);
    // The box is kept narrow, so the popup width check below tests sizing to the content rather
    // than to the box.
    Nodes->setFixedWidth(139);
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    OpenView(1);
    // Node 2 is "Customers" (category Sales): the box shows the node's name.
    QCOMPARE(Nodes->currentText(), QStringLiteral("Customers"));

    QVERIFY(FocusOn(Nodes));
    Nodes->lineEdit()->selectAll();
    QTest::keyClicks(Nodes->lineEdit(), "us");
    QVERIFY(Nodes->PopupVisible());
    QTreeView* List = Nodes->Popup()->View();
    // Not narrowed: every node stays listed, in the list's order; "Users" is highlighted.
    QCOMPARE(List->model()->rowCount(), 3);
    QCOMPARE(List->model()->index(0, 0).data().toString(), QStringLiteral("Admin"));
    QCOMPARE(List->currentIndex().row(), 0);
    QCOMPARE(List->model()->index(0, 1).data().toString(), QStringLiteral("Users"));
    // With sorting turned off, the header sections do not respond to clicks.
    QVERIFY(!List->header()->sectionsClickable());
    // Sized to its content, not to the box.
    int Content = 0;
    for (int Column = 0; Column < 2; ++Column)
        Content += List->header()->sectionSize(Column);
    QVERIFY(Nodes->Popup()->width() >= Content);
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    QCOMPARE(Nodes->currentText(), QStringLiteral("Customers"));
    // After the pick, Up opens the list again.
    Key(Qt::Key_Up);
    QVERIFY(Nodes->PopupVisible());
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    QCOMPARE(Nodes->currentText(), QStringLiteral("Orders"));
    // UpdateRecord stores the pick into the row without any focus change; Orders has key 1.
    Ds->UpdateRecord();
    QCOMPARE(dmData->qryViewDetailNavBarNodeID->AsInteger(), 1);
}

void TTestDbControls::unboundLookupSaysWhenItsValueChanges()
{
    // A second view, 'Alpha', gets ViewID 2, and the list query is reopened so that it holds both
    // views.
    QVERIFY(F->Exec("INSERT INTO MetaData_Views (ViewName) VALUES ('Alpha')"));
    dmData->QryViewList->Close();
    dmData->QryViewList->Open();
    // There is no data source and no field: the value lives in the box itself and is read through
    // EditValue.
    auto* Views = new TDBLookupComboBox(Window.get());
    Window->layout()->addWidget(Views);
    Views->SetListSource(dmData->QryViewList, "ViewID", {{"ViewName", QString()}});
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    QVERIFY(!Views->EditValue().isValid());
    QSignalSpy Changed(Views, &TDBLookupComboBox::editValueChanged);

    Views->showPopup();
    QVERIFY(Views->PopupVisible());
    // The one list column has an empty caption, and the header is hidden.
    QVERIFY(Views->Popup()->View()->header()->isHidden());
    QCOMPARE(Views->FilterModel()->index(0, 0).data().toString(), QStringLiteral("Alpha"));
    // Filter row 0 is Alpha and filter row 1 is Customers; SourceRow turns a filter row into the
    // list row that Pick takes. Customers is the view from init, ViewID 1.
    Views->Pick(Views->FilterModel()->SourceRow(1));
    QCOMPARE(Changed.count(), 1);
    QCOMPARE(Views->EditValue().toInt(), 1);
    QCOMPARE(Views->currentText(), QStringLiteral("Customers"));
    // Picking the entry that is selected changes nothing.
    Views->showPopup();
    Views->Pick(Views->FilterModel()->SourceRow(1));
    QCOMPARE(Changed.count(), 1);
    // A value set by the program is not the administrator's change.
    Views->SetEditValue(2);
    QCOMPARE(Views->currentText(), QStringLiteral("Alpha"));
    QCOMPARE(Changed.count(), 1);
}

void TTestDbControls::lookupFollowsAReopenedList()
{
    auto* Procedures = AddBound<TDBLookupComboBox>(Window.get(), Ds, "ProcName");
    Procedures->SetListSource(dmData->qry_Views_ProcList, "name",
                              {{"name", "Procedure Name"}, {"ParamCount", "Q"}});
    Window->show();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    // 'Late_List' is not yet a procedure, so it is not among the list's entries.
    QVERIFY(F->Exec("UPDATE MetaData_Views SET ProcName = 'Late_List' WHERE ViewID = 1"));
    OpenView(1);
    // Not (yet) an entry of the list: nothing is shown.
    QCOMPARE(Procedures->currentText(), QString());
    QVERIFY(F->Exec("CREATE PROCEDURE Late_List AS SELECT 1 AS A"));
    dmData->qry_Views_ProcList->Close();
    // Closing the list query empties the lookup's list model.
    QCOMPARE(Procedures->ListModel()->rowCount(), 0);
    dmData->qry_Views_ProcList->Open();
    // Reopening the list is enough on its own: the detail row was never reopened, yet the box now
    // finds its value and shows it.
    QCOMPARE(Procedures->currentText(), QStringLiteral("Late_List"));
}

// QTEST_MAIN builds the application object and runs every private slot, with init before each slot
// and cleanup after it.
QTEST_MAIN(TTestDbControls)
#include "tst_dbcontrols.moc"
