// "Up" and "Down" against the test server: the swap batch, the reload, the focus
// following the moved row, and positions with gaps. The window's ReloadColumns
// and UpdateMoveButtons are played by the test.
#include "OpsTestBase.h"
#include "untColumnMoves.h"

class TTestColumnMoves : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void move_data();
    void move();
    void failedBatchLeavesTheFocus();

private:
    void ReloadColumns();

    std::unique_ptr<TOpsFixture> F;
    int View = 0;
    QStringList Events;
};

void TTestColumnMoves::init()
{
    F = std::make_unique<TOpsFixture>();
    QVERIFY(F->Start());
    View = F->AddView(QStringLiteral("Moves"), QStringLiteral("Shape_View"));
    Events.clear();
}

void TTestColumnMoves::cleanup()
{
    F.reset();
}

void TTestColumnMoves::ReloadColumns()
{
    Events << QStringLiteral("reload");
    F->Dm->QryMetaData->Close();
    F->Dm->QryMetaData->ParamByName(QStringLiteral("ViewID")).SetValue(View);
    F->Dm->QryMetaData->Open();
}

void TTestColumnMoves::move_data()
{
    QTest::addColumn<QList<int>>("positions");  // of A, B, C
    QTest::addColumn<int>("focused");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QStringList>("order");     // names by position afterwards
    QTest::addColumn<QList<int>>("after");      // positions of that order
    QTest::addColumn<QString>("focusedName");

    QTest::newRow("last row up") << QList<int>{0, 1, 2} << 2 << true << QStringList{"A", "C", "B"}
                                 << QList<int>{0, 1, 2} << "C";
    QTest::newRow("first row down") << QList<int>{0, 1, 2} << 0 << false << QStringList{"B", "A", "C"}
                                    << QList<int>{0, 1, 2} << "A";
    QTest::newRow("middle row up") << QList<int>{0, 1, 2} << 1 << true << QStringList{"B", "A", "C"}
                                   << QList<int>{0, 1, 2} << "B";
    // The row at 5 is parked at 6 and moved back: no row is at 6, so the focus
    // goes to the first row.
    QTest::newRow("down over a gap stays") << QList<int>{0, 1, 5} << 5 << false << QStringList{"A", "B", "C"}
                                           << QList<int>{0, 1, 5} << "A";
    // No neighbour at 4: the row just takes that position, and keeps the focus.
    QTest::newRow("up into a gap") << QList<int>{0, 1, 5} << 5 << true << QStringList{"A", "B", "C"}
                                   << QList<int>{0, 1, 4} << "C";
}

void TTestColumnMoves::move()
{
    QFETCH(QList<int>, positions);
    QFETCH(int, focused);
    QFETCH(bool, up);
    QFETCH(QStringList, order);
    QFETCH(QList<int>, after);
    QFETCH(QString, focusedName);

    F->SeedColumns(View, QStringLiteral("Shape_View"), {{positions[0], "A"}, {positions[1], "B"}, {positions[2], "C"}});
    ReloadColumns();
    QVERIFY(F->Dm->QryMetaData->Locate(QStringLiteral("FieldPos"), focused));
    QCOMPARE(FocusedPosition(*F->Dm), focused);
    Events.clear();

    TColumnMoveWindow Window;
    Window.SelectedView = [this] { return QVariant(View); };
    Window.ReloadColumns = [this] { ReloadColumns(); };
    Window.UpdateMoveButtons = [this] {
        Events << QStringLiteral("buttons at %1").arg(FocusedPosition(*F->Dm));
    };
    MoveColumn(*F->Dm, up ? TMoveDirection::Up : TMoveDirection::Down, Window);

    QStringList Names;
    QList<int> Positions;
    for (const TColumnRow& Row : F->ColumnRows(View)) {
        Names << Row.FieldName;
        Positions << Row.FieldPos;
    }
    QCOMPARE(Names, order);
    QCOMPARE(Positions, after);
    QCOMPARE(F->Dm->QryMetaDataFieldName->AsString(), focusedName);
    // The buttons are settled last, with the focus already on its row.
    QCOMPARE(Events, (QStringList{"reload", QStringLiteral("buttons at %1").arg(F->Dm->QryMetaDataFieldPos->AsInteger())}));
}

void TTestColumnMoves::failedBatchLeavesTheFocus()
{
    F->SeedColumns(View, QStringLiteral("Shape_View"), {{0, "A"}, {1, "B"}});
    ReloadColumns();
    F->Dm->QryMetaData->Last();
    Events.clear();

    TColumnMoveWindow Window;
    // A view key the integer column cannot take: the batch fails on the server.
    Window.SelectedView = [] { return QVariant(QStringLiteral("not a number")); };
    Window.ReloadColumns = [this] { ReloadColumns(); };
    Window.UpdateMoveButtons = [this] { Events << QStringLiteral("buttons"); };
    const TDataError Error = CatchDataError([&] { MoveColumn(*F->Dm, TMoveDirection::Up, Window); });

    QVERIFY(Error.NativeError() != -1);
    QVERIFY(Events.isEmpty());
    QCOMPARE(F->Dm->QryMetaDataFieldName->AsString(), QStringLiteral("B"));
    QCOMPARE(F->ColumnRows(View).size(), 2);
}

QTEST_MAIN(TTestColumnMoves)
#include "tst_columnmoves.moc"
