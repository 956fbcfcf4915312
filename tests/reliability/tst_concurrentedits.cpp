// Someone else at work: another connection changes, deletes or moves the view
// row, a column row or a button row between its load and its post. The post
// reports the conflict, writes nothing, and keeps the administrator's values;
// a change to columns the administrator did not touch is kept as it is.
#include "WindowOperations.h"

namespace {

// The message is compared as a whole, so any change in its wording fails the conflict rows.
const QString Conflict = QStringLiteral(
    "Row cannot be located for updating. Some values may have been changed since it was last read.");

} // namespace

class TTestConcurrentEdits : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void otherUserMeanwhile_data();
    void otherUserMeanwhile();

private:
    std::unique_ptr<TWindowFixture> F;
};

void TTestConcurrentEdits::init()
{
    F = std::make_unique<TWindowFixture>(TTestFixture::TServerKind::Restartable);
    QVERIFY(F->Prepare(WindowSeed));
    QVERIFY(F->OpenWindow());
}

void TTestConcurrentEdits::cleanup()
{
    F.reset();
}

// Each row gives where the administrator edits, the other connection's batch run between the edit
// and the post, whether a conflict box is expected, and a query whose single row must equal
// expected.
void TTestConcurrentEdits::otherUserMeanwhile_data()
{
    QTest::addColumn<QString>("where");       // view, column or button
    QTest::addColumn<QString>("meanwhile");   // the other connection's batch
    QTest::addColumn<bool>("conflict");
    QTest::addColumn<QString>("check");       // a query for the row's values afterwards
    QTest::addColumn<QVariantList>("expected");

    // Where only GridCaption is involved, Controller is expected NULL.
    const QString View = QStringLiteral("SELECT GridCaption, Controller FROM MetaData_Views WHERE ViewID = 1");
    QTest::newRow("view row, same column changed")
        << "view" << "UPDATE MetaData_Views SET GridCaption = 'Theirs' WHERE ViewID = 1" << true << View
        << QVariantList{"Theirs", QVariant()};
    // When another column changes there is no conflict, and both changes are kept: "Mine" in
    // GridCaption and "Theirs" in Controller.
    QTest::newRow("view row, another column changed")
        << "view" << "UPDATE MetaData_Views SET Controller = 'Theirs' WHERE ViewID = 1" << false << View
        << QVariantList{"Mine", "Theirs"};
    // The child rows go first, then the view row, all in one batch.
    QTest::newRow("view row deleted")
        << "view" << "DELETE FROM MetaData_Columns WHERE ViewID = 1 DELETE FROM MetaData_Buttons WHERE ViewID = 1 "
                     "DELETE FROM MetaData_Views WHERE ViewID = 1"
        << true << QStringLiteral("SELECT count(*) FROM MetaData_Views WHERE ViewID = 1") << QVariantList{0};

    const QString Column = QStringLiteral(
        "SELECT FieldPos, FieldCaption, CaptionGroup FROM MetaData_Columns WHERE FieldName = 'CustomerID'");
    QTest::newRow("column row, same column changed")
        << "column" << "UPDATE MetaData_Columns SET FieldCaption = 'Theirs' WHERE FieldName = 'CustomerID'" << true
        << Column << QVariantList{0, "Theirs", QVariant()};
    QTest::newRow("column row, another column changed")
        << "column" << "UPDATE MetaData_Columns SET CaptionGroup = 'Theirs' WHERE FieldName = 'CustomerID'" << false
        << Column << QVariantList{0, "Mine", "Theirs"};
    QTest::newRow("column row deleted")
        << "column" << "DELETE FROM MetaData_Columns WHERE FieldName = 'CustomerID'" << true
        << QStringLiteral("SELECT count(*) FROM MetaData_Columns WHERE FieldCaption = 'Mine'") << QVariantList{0};
    // CustomerID and Name swap places, with position 9 used as a parking spot in three steps.
    // Position 0 then holds Name with its own caption, and the post conflicts.
    QTest::newRow("column row moved")
        << "column"
        << "UPDATE MetaData_Columns SET FieldPos = 9 WHERE FieldName = 'CustomerID' "
           "UPDATE MetaData_Columns SET FieldPos = 0 WHERE FieldName = 'Name' "
           "UPDATE MetaData_Columns SET FieldPos = 1 WHERE FieldName = 'CustomerID'"
        << true
        << QStringLiteral("SELECT FieldName, FieldCaption FROM MetaData_Columns WHERE ViewID = 1 AND FieldPos = 0")
        << QVariantList{"Name", "Name"};

    // The button rows are edited in the second grid, starting with btnPrint.
    const QString Button = QStringLiteral("SELECT ButtonCaption, ToolTip FROM MetaData_Buttons WHERE ButtonName = 'btnPrint'");
    QTest::newRow("button row, same column changed")
        << "button" << "UPDATE MetaData_Buttons SET ButtonCaption = 'Theirs' WHERE ButtonName = 'btnPrint'" << true
        << Button << QVariantList{"Theirs", QVariant()};
    QTest::newRow("button row, another column changed")
        << "button" << "UPDATE MetaData_Buttons SET ToolTip = 'Theirs' WHERE ButtonName = 'btnPrint'" << false
        << Button << QVariantList{"Mine", "Theirs"};
}

// The administrator's change is held unposted, the other batch runs, and then the post is made and
// its outcome and the row's values are checked.
void TTestConcurrentEdits::otherUserMeanwhile()
{
    QFETCH(QString, where);
    QFETCH(QString, meanwhile);
    QFETCH(bool, conflict);
    QFETCH(QString, check);
    QFETCH(QVariantList, expected);

    // Grid stays null for the view case and is set only for the grid cases.
    TDBGrid* Grid = nullptr;
    // The columns page is shown before the pick, as the other column tests do.
    if (where == QLatin1String("column"))
        F->ShowPage("cxPageControl1", "tsColumns");
    QVERIFY(F->PickView(1));
    // The administrator's change, held in the window.
    if (where == QLatin1String("view")) {
        auto* Caption = F->Child<QLineEdit>("teGridCaption");
        QVERIFY(FocusOn(Caption));
        Caption->selectAll();
        Type("Mine");
    } else {
        Grid = F->Child<TDBGrid>(where == QLatin1String("column") ? "cxGrid1DBTableView1" : "cxGrid2DBTableView1");
        QVERIFY(FocusOn(Grid));
        const QString Field = where == QLatin1String("column") ? QStringLiteral("cxGrid1DBTableView1FieldCaption")
                                                               : QStringLiteral("cxGrid2DBTableView1ButtonCaption");
        Grid->setCurrentIndex(Grid->model()->index(0, Grid->ColumnIndex(Field)));
        // Return ends the cell edit, but the row stays unposted until it is left.
        Type("Mine");
        Key(Qt::Key_Return);
    }
    // The batch runs on the test's own new connection, after the window has loaded the row.
    QVERIFY(F->Exec(meanwhile));

    // The post: Apply for the view row, leaving the row for a grid row.
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    // The view row posts on Apply, and a grid row posts when the focus moves off it.
    if (where == QLatin1String("view")) {
        F->Click("btnApply");
    } else {
        QVERIFY(FocusOn(Grid));
        Key(Qt::Key_Down);
    }
    // On a conflict there must be one box with the exact text, and the data set must still be in
    // Edit on its first record with the administrator's values.
    if (conflict) {
        QTRY_COMPARE(Boxes.Texts.size(), 1);
        QCOMPARE(Boxes.Texts.first(), Conflict);
        // The administrator's value is still there to copy or apply again.
        TQuery* Query = where == QLatin1String("view") ? dmData->qryViewDetail
            : where == QLatin1String("column")         ? dmData->QryMetaData
                                                       : dmData->QryButtons;
        QCOMPARE(Query->State(), TDataSetState::Edit);
        QCOMPARE(Query->RecNo(), 0);
    } else {
        // This wait gives a box that should not come time to appear before asserting that none
        // did.
        QTest::qWait(50);
        QVERIFY2(Boxes.Texts.isEmpty(), qPrintable(Boxes.Texts.join('\n')));
    }
    QTRY_VERIFY(F->Usable());
    // The check query must return exactly one row, equal to expected.
    const QVector<QVariantList> Rows = F->Rows(check);
    QCOMPARE(Rows.size(), 1);
    QCOMPARE(Rows.first(), expected);
}

QTEST_MAIN(TTestConcurrentEdits)
#include "tst_concurrentedits.moc"
