// The data-bound grid over the column rows and button rows of a test-server
// database: columns and editors, keyboard and mouse focus, rows written when
// the focus leaves them, Esc, and adding and deleting rows.
#include "ModalAnswerer.h"
#include "WindowFixture.h"
#include "untDbGrid.h"

#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QtTest>


// Each slot starts from init with a fresh server holding one view, three column rows and two
// button rows, plus a new grid; BuildColumnGrid or BuildButtonGrid then binds that grid to one
// query.
class TTestDbGrid : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void columnsShowTheirFieldsAndEditors();
    void columnsWithoutFocusAreSkipped();
    void rowIsWrittenWhenTheFocusMovesToAnotherRow();
    void escTakesBackTheRowsChange();
    void checkBoxCellToggles();
    void copyTakesTheSelectedRowsAsShown();
    void lookupCellTakesAListEntry();
    void refusedPostKeepsTheRow();
    void addedRowGetsItsKeyAndIsWritten();
    void untouchedNewRowIsDropped();
    void deletingAsksFirst();

private:
    void BuildColumnGrid();
    void BuildButtonGrid();
    void OpenView(TQuery* AQuery, int AViewID);
    // Shows the grid, opens view 1's rows in AQuery and gives the grid the focus.
    bool ShowWithViewOne(TQuery* AQuery);
    // Centre of a cell in viewport coordinates, which is what mouse clicks sent to the viewport
    // take.
    QPoint CellCenter(int ARow, int AColumn) const;

    std::unique_ptr<TTestFixture> F;
    // Top-level grid, shown on its own as the test window.
    std::unique_ptr<TDBGrid> Grid;
};

void TTestDbGrid::init()
{
    F = std::make_unique<TTestFixture>();
    QVERIFY(F->StartBootstrapped());
    // Sent as one batch. The column rows at FieldPos 0, 1 and 2 have IsVisable 1, null and 0 and
    // Control 0, 2 and null; these give the checked, partly checked and unchecked cells and the
    // lookup texts the tests expect. The two buttons are btnFirst and btnSecond.
    QVERIFY(F->Exec("INSERT INTO MetaData_Views (ViewName) VALUES ('Customers')\n"
                    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption, IsVisable, Control) "
                    "VALUES (1, 'Customer_List', 0, 'CustomerID', 'Id', 1, 0)\n"
                    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption, IsVisable, Control) "
                    "VALUES (1, 'Customer_List', 1, 'Name', 'Name', NULL, 2)\n"
                    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption, IsVisable, Control) "
                    "VALUES (1, 'Customer_List', 2, 'Country', 'Country', 0, NULL)\n"
                    "INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonPos) VALUES (1, 'btnFirst', 1)\n"
                    "INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonPos) VALUES (1, 'btnSecond', 2)"));
    Grid = std::make_unique<TDBGrid>();
    // The six columns built below add up to 615 pixels, well within 1100, so every cell is on
    // screen for the clicks.
    Grid->resize(1100, 300);
}

void TTestDbGrid::cleanup()
{
    // The grid goes before the fixture.
    Grid.reset();
    F.reset();
}

// The two leftmost columns take neither focus nor edits, FieldName takes focus but stays
// read-only, and the last three are editable as text, check box and lookup.
void TTestDbGrid::BuildColumnGrid()
{
    Grid->SetDataSet(dmData->QryMetaData);
    const auto Text = [](const char* AField, const char* ACaption, int AWidth, bool AEditable, bool AFocusable) {
        TGridColumn Column;
        Column.Name = QStringLiteral("Grid") + AField;
        Column.FieldName = AField;
        Column.Caption = ACaption;
        Column.Width = AWidth;
        Column.Editable = AEditable;
        Column.Focusable = AFocusable;
        return Column;
    };
    Grid->AddColumn(Text("ProcName", "Procedure Name", 134, false, false));
    Grid->AddColumn(Text("FieldPos", "Field Position", 48, false, false));
    Grid->AddColumn(Text("FieldName", "Field Name", 133, false, true));
    Grid->AddColumn(Text("FieldCaption", "Field Caption", 159, true, true));
    TGridColumn Visible = Text("IsVisable", "Visable", 59, true, true);
    Visible.Editor = TGridEditorKind::CheckBox;
    Grid->AddColumn(Visible);
    // The caption is empty; the header then shows the field name instead, as
    // columnsShowTheirFieldsAndEditors checks.
    TGridColumn Control = Text("Control", "", 82, true, true);
    Control.Editor = TGridEditorKind::Lookup;
    // The lookup stores ControlID in Control and shows the entry's Descr.
    Control.ListSource = dmData->QryControlList;
    Control.KeyField = "ControlID";
    Control.ListColumns = {{"Descr", QString()}};
    Grid->AddColumn(Control);
}

void TTestDbGrid::BuildButtonGrid()
{
    Grid->SetDataSet(dmData->QryButtons);
    for (const char* Field : {"ButtonName", "ButtonCaption", "ButtonPos"}) {
        TGridColumn Column;
        Column.Name = Field;
        Column.FieldName = Field;
        Grid->AddColumn(Column);
    }
    Grid->SetAllowInsert(true);
    Grid->SetAllowDelete(true);
    // Each new row is given ViewID 1 so that it belongs to the opened view;
    // addedRowGetsItsKeyAndIsWritten reads this back.
    Grid->OnNewRecord = [] { dmData->QryButtonsViewID->SetValue(1); };
}

// Closed before the parameter is set, so the reopen uses the new ViewID.
void TTestDbGrid::OpenView(TQuery* AQuery, int AViewID)
{
    AQuery->Close();
    AQuery->ParamByName("ViewID").SetValue(AViewID);
    AQuery->Open();
}

// Returns false instead of failing, so callers wrap it in QVERIFY; the view is opened only once
// the window is active.
bool TTestDbGrid::ShowWithViewOne(TQuery* AQuery)
{
    Grid->show();
    if (!QTest::qWaitForWindowActive(Grid.get()))
        return false;
    OpenView(AQuery, 1);
    return FocusOn(Grid.get());
}

QPoint TTestDbGrid::CellCenter(int ARow, int AColumn) const
{
    return Grid->visualRect(Grid->model()->index(ARow, AColumn)).center();
}

void TTestDbGrid::columnsShowTheirFieldsAndEditors()
{
    BuildColumnGrid();
    Grid->show();
    // Being exposed is enough here, because this test sends no keys.
    QVERIFY(QTest::qWaitForWindowExposed(Grid.get()));
    QAbstractItemModel* Model = Grid->model();
    QCOMPARE(Model->rowCount(), 0);
    // focusedRecordChanged fires once when the query opens and once more when it closes.
    QSignalSpy Focused(Grid.get(), &TDBGrid::focusedRecordChanged);
    OpenView(dmData->QryMetaData, 1);
    QCOMPARE(Model->rowCount(), 3);
    QCOMPARE(Model->columnCount(), 6);
    QCOMPARE(Focused.count(), 1);
    QCOMPARE(Grid->currentIndex().row(), 0);
    QCOMPARE(Grid->currentIndex().column(), 2);  // the first column that takes the focus

    QCOMPARE(Model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Field Position"));
    QCOMPARE(Model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Control"));
    QCOMPARE(Grid->columnWidth(3), 159);
    QCOMPARE(Model->index(1, 0).data().toString(), QStringLiteral("Customer_List"));
    QCOMPARE(Model->index(2, 1).data().toString(), QStringLiteral("2"));
    // FieldName takes focus but is not editable; FieldCaption is editable.
    QVERIFY(!(Model->flags(Model->index(0, 2)) & Qt::ItemIsEditable));
    QVERIFY(Model->flags(Model->index(0, 3)) & Qt::ItemIsEditable);
    // A lookup cell says the text of its entry, a check cell its state and no
    // text; null is partly checked.
    QCOMPARE(Model->index(0, 5).data().toString(), QStringLiteral("Text Box"));
    QCOMPARE(Model->index(1, 5).data().toString(), QStringLiteral("Check Box"));
    QCOMPARE(Model->index(2, 5).data().toString(), QString());
    // The display role gives the entry's text and the edit role the stored key: row 1 stores 2,
    // which is shown as "Check Box".
    QCOMPARE(Model->index(1, 5).data(Qt::EditRole).toInt(), 2);
    // One state per row, following the IsVisable values 1, null and 0 from init.
    const Qt::CheckState States[] = {Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked};
    for (int Row = 0; Row < 3; ++Row) {
        const QModelIndex Check = Model->index(Row, 4);
        QCOMPARE(Check.data(Qt::CheckStateRole).toInt(), int(States[Row]));
        QVERIFY(!Check.data().isValid());
        QVERIFY(Check.flags() & Qt::ItemIsUserCheckable);
        QVERIFY(!(Model->index(Row, 3).flags() & Qt::ItemIsUserCheckable));
    }
    // Only the check column answers the check state role.
    QVERIFY(!Model->index(0, 3).data(Qt::CheckStateRole).isValid());
    // Captions wrap: the header is higher than one line of text.
    QVERIFY(Grid->horizontalHeader()->height() > Grid->fontMetrics().height() * 2);

    dmData->QryMetaData->Close();
    QCOMPARE(Model->rowCount(), 0);
    QCOMPARE(Focused.count(), 2);
}

void TTestDbGrid::columnsWithoutFocusAreSkipped()
{
    BuildColumnGrid();
    QVERIFY(ShowWithViewOne(dmData->QryMetaData));

    // Columns 0 and 1 take no focus, so Left and Home both stay at column 2.
    Key(Qt::Key_Left);
    QCOMPARE(Grid->currentIndex().column(), 2);
    Key(Qt::Key_Home);
    QCOMPARE(Grid->currentIndex().column(), 2);
    Key(Qt::Key_End);
    QCOMPARE(Grid->currentIndex().column(), 5);
    Key(Qt::Key_Tab);  // past the end of row 0: the first focusable cell of row 1
    QCOMPARE(Grid->currentIndex(), Grid->model()->index(1, 2));
    // RecNo counts from 0, so grid row 1 is record 1.
    QCOMPARE(dmData->QryMetaData->RecNo(), 1);
    // Backtab from the first focusable cell goes to the last focusable cell of the row above.
    Key(Qt::Key_Backtab);
    QCOMPARE(Grid->currentIndex(), Grid->model()->index(0, 5));

    // A click on a cell without focus moves to its row, not into the cell.
    QSignalSpy Clicked(Grid.get(), &TDBGrid::cellClick);
    // A click on column 0 of row 2 keeps the column that was current, 5, and still emits
    // cellClick.
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, CellCenter(2, 0));
    QCOMPARE(Grid->currentIndex(), Grid->model()->index(2, 5));
    QCOMPARE(dmData->QryMetaData->RecNo(), 2);
    QCOMPARE(Clicked.count(), 1);
    // A focusable cell takes the click itself.
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, CellCenter(1, 3));
    QCOMPARE(Grid->currentIndex(), Grid->model()->index(1, 3));
    QCOMPARE(Clicked.count(), 2);
}

void TTestDbGrid::rowIsWrittenWhenTheFocusMovesToAnotherRow()
{
    BuildColumnGrid();
    QVERIFY(ShowWithViewOne(dmData->QryMetaData));
    Grid->setCurrentIndex(Grid->model()->index(0, 3));
    // Typing on a cell opens its editor with the typed text in it.
    Type("Key");
    QVERIFY(Grid->Editing());
    // Return closes the editor and stores its text into the row, which stays in edit state while
    // the table still holds "Id".
    Key(Qt::Key_Return);
    QCOMPARE(dmData->QryMetaDataFieldCaption->AsString(), QStringLiteral("Key"));
    QCOMPARE(dmData->QryMetaData->State(), TDataSetState::Edit);
    QCOMPARE(F->Scalar("SELECT FieldCaption FROM MetaData_Columns WHERE FieldPos = 0").toString(), QStringLiteral("Id"));
    // Leaving the grid writes nothing; leaving the row does.
    Key(Qt::Key_Down);
    QCOMPARE(dmData->QryMetaData->RecNo(), 1);
    QCOMPARE(F->Scalar("SELECT FieldCaption FROM MetaData_Columns WHERE FieldPos = 0").toString(), QStringLiteral("Key"));
    QCOMPARE(dmData->QryMetaData->State(), TDataSetState::Browse);
}

void TTestDbGrid::escTakesBackTheRowsChange()
{
    BuildColumnGrid();
    QVERIFY(ShowWithViewOne(dmData->QryMetaData));
    Grid->setCurrentIndex(Grid->model()->index(1, 3));
    // Esc in the editor takes back the editor's change ...
    Type("Zz");
    Key(Qt::Key_Escape);
    QCOMPARE(Grid->model()->index(1, 3).data().toString(), QStringLiteral("Name"));
    QCOMPARE(dmData->QryMetaData->State(), TDataSetState::Browse);
    // ... and outside an editor that of the row.
    Type("Full name");
    // Return stores "Full name" into the row, so the row now holds a change outside any editor.
    Key(Qt::Key_Return);
    Key(Qt::Key_Right);
    Key(Qt::Key_Space);  // IsVisable: null becomes checked
    QCOMPARE(dmData->QryMetaDataIsVisable->AsBoolean(), true);
    // This Esc comes outside an editor, so it cancels the whole row: the caption returns to "Name"
    // and IsVisable to null.
    Key(Qt::Key_Escape);
    QCOMPARE(dmData->QryMetaData->State(), TDataSetState::Browse);
    QCOMPARE(Grid->model()->index(1, 3).data().toString(), QStringLiteral("Name"));
    QVERIFY(dmData->QryMetaDataIsVisable->IsNull());
    // Moving on writes nothing, because the row no longer holds a change.
    Key(Qt::Key_Down);
    QCOMPARE(F->Scalar("SELECT FieldCaption FROM MetaData_Columns WHERE FieldPos = 1").toString(), QStringLiteral("Name"));
}

void TTestDbGrid::checkBoxCellToggles()
{
    BuildColumnGrid();
    Grid->show();
    QVERIFY(QTest::qWaitForWindowActive(Grid.get()));
    OpenView(dmData->QryMetaData, 1);
    auto* Check = qobject_cast<TGridCheckDelegate*>(Grid->itemDelegateForColumn(4));
    QVERIFY(Check);
    // The option carries the viewport's style and the cell's rect, from which the delegate
    // computes where its check mark lies.
    QStyleOptionViewItem Option;
    Option.initFrom(Grid->viewport());
    // Row 0 goes from checked to false, row 1 from null to true, and row 2 from unchecked to true.
    const struct { int Row; bool After; } Cases[] = {{0, false}, {1, true}, {2, true}};
    for (const auto& Case : Cases) {
        Option.rect = Grid->visualRect(Grid->model()->index(Case.Row, 4));
        const QPoint OnMark = Check->CheckRect(Option).center();
        // A click on the mark moves to the row and toggles the value in one step.
        QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, OnMark);
        QCOMPARE(dmData->QryMetaData->RecNo(), Case.Row);
        QCOMPARE(Grid->model()->index(Case.Row, 4).data(Qt::EditRole).toBool(), Case.After);
    }
    // Each row was written when the next one took the focus.
    QCOMPARE(F->Scalar("SELECT IsVisable FROM MetaData_Columns WHERE FieldPos = 0").toInt(), 0);
    QCOMPARE(F->Scalar("SELECT IsVisable FROM MetaData_Columns WHERE FieldPos = 1").toInt(), 1);

    // Through the check state, as assistive technology sets it: checked or
    // unchecked, never back to null.
    const QModelIndex Cell = Grid->model()->index(2, 4);
    // Row 2's toggle is still unposted; setting the check state stores unchecked into that row.
    QVERIFY(Grid->model()->setData(Cell, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(Cell.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // Partly checked is refused, and a column without a check box refuses the role altogether.
    QVERIFY(!Grid->model()->setData(Cell, Qt::PartiallyChecked, Qt::CheckStateRole));
    QVERIFY(!Grid->model()->setData(Grid->model()->index(2, 3), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(dmData->QryMetaDataIsVisable->AsBoolean(), false);
}

void TTestDbGrid::copyTakesTheSelectedRowsAsShown()
{
    // A caption with a tab and quotes stays one cell.
    QVERIFY(F->Exec("UPDATE MetaData_Columns SET FieldCaption = 'Land' + CHAR(9) + '\"of\" origin' WHERE FieldPos = 2"));
    BuildColumnGrid();
    QVERIFY(ShowWithViewOne(dmData->QryMetaData));
    QClipboard* Clipboard = QGuiApplication::clipboard();
    // The clipboard is filled first, so a copy that does nothing cannot pass.
    Clipboard->setText(QStringLiteral("before"));
    // With no selection made, Ctrl+C copies the current row: cells separated by tabs, booleans as
    // True or False, lookups as their entry text, and the row ended by a newline.
    Key(Qt::Key_C, QString(), Qt::ControlModifier);
    QCOMPARE(Clipboard->text(), QStringLiteral("Customer_List\t0\tCustomerID\tId\tTrue\tText Box\n"));

    // Shift extends the selection by rows; the focus goes with it.
    Key(Qt::Key_Down, QString(), Qt::ShiftModifier);
    Key(Qt::Key_Down, QString(), Qt::ShiftModifier);
    QCOMPARE(dmData->QryMetaData->RecNo(), 2);
    Key(Qt::Key_C, QString(), Qt::ControlModifier);
    // Null cells come out empty, and the caption holding a tab is wrapped in quotes with its own
    // quotes doubled.
    QCOMPARE(Clipboard->text(), QStringLiteral("Customer_List\t0\tCustomerID\tId\tTrue\tText Box\n"
                                               "Customer_List\t1\tName\tName\t\tCheck Box\n"
                                               "Customer_List\t2\tCountry\t\"Land\t\"\"of\"\" origin\"\tFalse\t\n"));
    // Offered in the grid's menu too, with its key.
    QVERIFY(Grid->actions().contains(Grid->CopyAction()));
    QCOMPARE(Grid->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(Grid->CopyAction()->shortcut(), QKeySequence(QKeySequence::Copy));

    // In an open editor Ctrl+C copies the editor's text.
    Grid->setCurrentIndex(Grid->model()->index(0, 3));
    Type("Key");
    QVERIFY(Grid->Editing());
    // Ctrl+A selects the editor's text, so Ctrl+C copies "Key" instead of the rows.
    Key(Qt::Key_A, QString(), Qt::ControlModifier);
    Key(Qt::Key_C, QString(), Qt::ControlModifier);
    QCOMPARE(Clipboard->text(), QStringLiteral("Key"));
}

void TTestDbGrid::lookupCellTakesAListEntry()
{
    BuildColumnGrid();
    QVERIFY(ShowWithViewOne(dmData->QryMetaData));
    Grid->setCurrentIndex(Grid->model()->index(2, 5));
    // F2 opens the cell's editor, a lookup box that takes the focus.
    Key(Qt::Key_F2);
    auto* Box = qobject_cast<TDBLookupComboBox*>(QApplication::focusWidget());
    QVERIFY(Box);
    // Row 2's Control is null, so the box starts empty.
    QCOMPARE(Box->currentText(), QString());
    // "date" leaves a single entry, whose key is 3.
    Type("date");
    QVERIFY(Box->PopupVisible());
    QCOMPARE(Box->FilterModel()->rowCount(), 1);
    Key(Qt::Key_Return);  // picks the entry: stored into the row
    QCOMPARE(dmData->QryMetaDataControl->AsInteger(), 3);
    Key(Qt::Key_Return);  // closes the editor
    QVERIFY(!Grid->Editing());
    // Moving up to row 1 writes row 2.
    Key(Qt::Key_Up);
    QCOMPARE(F->Scalar("SELECT Control FROM MetaData_Columns WHERE FieldPos = 2").toInt(), 3);

    // Text that is no entry changes nothing.
    Key(Qt::Key_F2);
    Type("Slider");
    // The first Esc closes the list and the second closes the editor; the field keeps 2.
    Key(Qt::Key_Escape);
    Key(Qt::Key_Escape);
    QCOMPARE(dmData->QryMetaDataControl->AsInteger(), 2);
}

void TTestDbGrid::refusedPostKeepsTheRow()
{
    BuildColumnGrid();
    QVERIFY(ShowWithViewOne(dmData->QryMetaData));
    Grid->setCurrentIndex(Grid->model()->index(0, 3));
    Type("Mine");
    Key(Qt::Key_Return);
    // Another program renumbers the row meanwhile.
    QVERIFY(F->Exec("UPDATE MetaData_Columns SET FieldPos = 7 WHERE FieldPos = 0"));
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    // Leaving the row tries to write it; the renumbered row is not found, and the error is shown
    // in a box.
    Key(Qt::Key_Down);
    QTRY_COMPARE(Boxes.Texts.size(), 1);
    QVERIFY2(Boxes.Texts.first().startsWith("Row cannot be located for updating"), qPrintable(Boxes.Texts.first()));
    // After the refused write the grid keeps the focus, the record and the edit state, and the
    // typed caption is not lost.
    QCOMPARE(Grid->currentIndex().row(), 0);
    QCOMPARE(dmData->QryMetaData->RecNo(), 0);
    QCOMPARE(dmData->QryMetaData->State(), TDataSetState::Edit);
    QCOMPARE(dmData->QryMetaDataFieldCaption->AsString(), QStringLiteral("Mine"));
}

void TTestDbGrid::addedRowGetsItsKeyAndIsWritten()
{
    BuildButtonGrid();
    QVERIFY(ShowWithViewOne(dmData->QryButtons));
    // Insert adds a row after the two buttons, as row 2, in insert state and with the focus in its
    // first column.
    Key(Qt::Key_Insert);
    QCOMPARE(Grid->model()->rowCount(), 3);
    QCOMPARE(Grid->currentIndex(), Grid->model()->index(2, 0));
    QCOMPARE(dmData->QryButtons->State(), TDataSetState::Insert);
    Type("btnNew");
    Key(Qt::Key_Return);
    // Leaving the new row writes it.
    Key(Qt::Key_Up);
    QCOMPARE(F->Scalar("SELECT count(*) FROM MetaData_Buttons WHERE ViewID = 1 AND ButtonName = 'btnNew'").toInt(), 1);
    // The row holds the identity the server gave it.
    Grid->setCurrentIndex(Grid->model()->index(2, 0));
    QCOMPARE(dmData->QryButtonsButtonID->AsInteger(), 3);
    QCOMPARE(dmData->QryButtonsViewID->AsInteger(), 1);
}

void TTestDbGrid::untouchedNewRowIsDropped()
{
    BuildButtonGrid();
    QVERIFY(ShowWithViewOne(dmData->QryButtons));
    Grid->setCurrentIndex(Grid->model()->index(1, 0));
    Key(Qt::Key_Insert);
    QCOMPARE(Grid->model()->rowCount(), 3);
    // Leaving a new row that was never typed into drops it: the grid is back to two rows with the
    // focus on row 1, and nothing was written.
    Key(Qt::Key_Up);
    QCOMPARE(Grid->model()->rowCount(), 2);
    QCOMPARE(Grid->currentIndex().row(), 1);
    QCOMPARE(dmData->QryButtons->RecNo(), 1);
    QCOMPARE(F->Scalar("SELECT count(*) FROM MetaData_Buttons").toInt(), 2);
    // Esc drops a new row too.
    Key(Qt::Key_Insert);
    Key(Qt::Key_Escape);
    QCOMPARE(Grid->model()->rowCount(), 2);
}

void TTestDbGrid::deletingAsksFirst()
{
    BuildButtonGrid();
    QVERIFY(ShowWithViewOne(dmData->QryButtons));
    Grid->setCurrentIndex(Grid->model()->index(1, 0));
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    // The answerer gives its buttons in order: No to the first question and Yes to the second.
    Boxes.Buttons << QMessageBox::No << QMessageBox::Yes;
    // Ctrl+Delete asks before deleting, and the answer No keeps both rows.
    Key(Qt::Key_Delete, QString(), Qt::ControlModifier);
    QCOMPARE(Boxes.Texts, QStringList{"Delete record?"});
    QCOMPARE(F->Scalar("SELECT count(*) FROM MetaData_Buttons").toInt(), 2);
    // The focus is put back on the grid after the box has closed.
    QVERIFY(FocusOn(Grid.get()));
    Key(Qt::Key_Delete, QString(), Qt::ControlModifier);
    QCOMPARE(Boxes.Texts.size(), 2);
    QCOMPARE(F->Scalar("SELECT count(*) FROM MetaData_Buttons").toInt(), 1);
    // Row 1, btnSecond, was deleted; btnFirst remains and becomes record 0.
    QCOMPARE(F->Scalar("SELECT ButtonName FROM MetaData_Buttons").toString(), QStringLiteral("btnFirst"));
    QCOMPARE(Grid->model()->rowCount(), 1);
    QCOMPARE(dmData->QryButtons->RecNo(), 0);
}

// QTEST_MAIN builds the application object and runs every private slot, with init before each slot
// and cleanup after it.
QTEST_MAIN(TTestDbGrid)
#include "tst_dbgrid.moc"
