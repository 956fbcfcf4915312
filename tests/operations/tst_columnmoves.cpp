// "Up" and "Down" against the test server: the swap batch, the reload, the focus
// following the moved row, and positions with gaps. The window's ReloadColumns
// and UpdateMoveButtons are played by the test.
#include "OperationsTools.h"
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
    void failureAtEachStatement_data();
    void failureAtEachStatement();

private:
    void ReloadColumns();

    std::unique_ptr<TTestFixture> F;
    int View = 0;
    QStringList Events;
};

void TTestColumnMoves::init()
{
    F = std::make_unique<TTestFixture>();
    QVERIFY(F->StartBootstrapped(OperationsFixtures()));
    View = AddView(*F, QStringLiteral("Moves"), QStringLiteral("Shape_View"));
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

    SeedColumns(*F, View, QStringLiteral("Shape_View"), {{positions[0], "A"}, {positions[1], "B"}, {positions[2], "C"}});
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
    for (const TColumnRow& Row : ColumnRows(*F, View)) {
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
    SeedColumns(*F, View, QStringLiteral("Shape_View"), {{0, "A"}, {1, "B"}});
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
    QCOMPARE(ColumnRows(*F, View).size(), 2);
}

void TTestColumnMoves::failureAtEachStatement_data()
{
    // A constraint (another program's) that refuses one step of "Up" for the
    // row C at 2: parking it at 3, B taking 2, or C taking 1.
    QTest::addColumn<QString>("check");
    QTest::addColumn<QList<int>>("after");  // positions of A, B, C afterwards

    QTest::newRow("parking the row") << "FieldPos < 3" << QList<int>{0, 1, 2};
    QTest::newRow("the neighbour taking its place") << "NOT (FieldName = 'B' AND FieldPos = 2)"
                                                    << QList<int>{0, 1, 3};
    QTest::newRow("the row taking the neighbour's place") << "NOT (FieldName = 'C' AND FieldPos = 1)"
                                                          << QList<int>{0, 2, 3};
}

void TTestColumnMoves::failureAtEachStatement()
{
    // The move ends at the refused step: what the steps before it did stays,
    // no two rows ever share a position, the server's message is the error,
    // and the rows are not reloaded, so the focus stays.
    QFETCH(QString, check);
    QFETCH(QList<int>, after);
    SeedColumns(*F, View, QStringLiteral("Shape_View"), {{0, "A"}, {1, "B"}, {2, "C"}});
    QVERIFY(F->Exec(QStringLiteral("ALTER TABLE MetaData_Columns ADD CONSTRAINT CK_Move CHECK (%1)").arg(check)));
    ReloadColumns();
    F->Dm->QryMetaData->Last();
    Events.clear();

    TColumnMoveWindow Window;
    Window.SelectedView = [this] { return QVariant(View); };
    Window.ReloadColumns = [this] { ReloadColumns(); };
    Window.UpdateMoveButtons = [this] { Events << QStringLiteral("buttons"); };
    const TDataError Error = CatchDataError([&] { MoveColumn(*F->Dm, TMoveDirection::Up, Window); });

    QCOMPARE(Error.NativeError(), 547);
    QVERIFY2(Error.Message().contains(QLatin1String("CHECK constraint \"CK_Move\"")), qPrintable(Error.Message()));
    QList<int> Positions;
    for (const char* Name : {"A", "B", "C"})
        Positions << F->Scalar(QStringLiteral("SELECT FieldPos FROM MetaData_Columns WHERE FieldName = '%1'")
                                   .arg(QLatin1String(Name)))
                         .toInt();
    QCOMPARE(Positions, after);
    QVERIFY(Events.isEmpty());
    QCOMPARE(F->Dm->QryMetaDataFieldName->AsString(), QStringLiteral("C"));
    QCOMPARE(F->Dm->QryMetaDataFieldPos->AsInteger(), 2);
}

QTEST_MAIN(TTestColumnMoves)
#include "tst_columnmoves.moc"
