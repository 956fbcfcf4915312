// TQueryModel over a query of the data module: what a grid sees, and that an
// edit through the model goes into the query's current row and no further.
#include "DataChecks.h"
#include "TestFixture.h"
#include "untQueryModel.h"

#include <QtTest>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

class TTestQueryModel : public QObject
{
    Q_OBJECT
private slots:
    void gridFollowsTheQuery();
};

void TTestQueryModel::gridFollowsTheQuery()
{
    TTestFixture F;
    QVERIFY2(F.StartBootstrapped(), qPrintable(F.Server.Error()));
    TSqlHelper Sql(F.Server, F.Database);
    QVERIFY(Sql.Exec("INSERT INTO MetaData_Views (ViewName) VALUES ('V')\n"
                     "INSERT INTO MetaData_Columns (ViewID, FieldPos, FieldName, FieldCaption) VALUES (1, 0, 'A', 'a')\n"
                     "INSERT INTO MetaData_Columns (ViewID, FieldPos, FieldName, FieldCaption) VALUES (1, 1, 'B', 'b')"));
    TQuery* Q = F.Dm->QryMetaData;
    TQueryModel Model(Q);
    QAbstractItemModelTester Tester(&Model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(Model.rowCount(), 0);
    QCOMPARE(Model.columnCount(), 13);

    Q->ParamByName("ViewID").SetValue(1);
    Q->Open();
    QCOMPARE(Model.rowCount(), 2);
    const int Caption = Model.ColumnOf("FieldCaption");
    QCOMPARE(Model.headerData(Caption, Qt::Horizontal).toString(), QStringLiteral("FieldCaption"));
    QCOMPARE(Model.data(Model.index(1, Caption)).toString(), QStringLiteral("b"));
    QVERIFY(Model.flags(Model.index(1, Caption)) & Qt::ItemIsEditable);
    QVERIFY(!(F.Dm->QryViewList->Writable()));

    // An edit in row 1 moves the current row there and stores, without writing.
    QVERIFY(Model.setData(Model.index(1, Caption), "edited"));
    QCOMPARE(Q->RecNo(), 1);
    QCOMPARE(Q->State(), TDataSetState::Edit);
    QCOMPARE(Model.data(Model.index(1, Caption)).toString(), QStringLiteral("edited"));
    QCOMPARE(Sql.Scalar("SELECT FieldCaption FROM MetaData_Columns WHERE FieldName = 'B'").toString(), QStringLiteral("b"));

    // A refused value reaches the window as a signal, not as an exception.
    QSignalSpy Failed(&Model, &TQueryModel::editFailed);
    QVERIFY(!Model.setData(Model.index(1, Model.ColumnOf("ColomnWidth")), "wide"));
    QCOMPARE(Failed.count(), 1);

    // Editing another row posts the pending one first.
    QVERIFY(Model.setData(Model.index(0, Caption), "first"));
    QCOMPARE(Sql.Scalar("SELECT FieldCaption FROM MetaData_Columns WHERE FieldName = 'B'").toString(), QStringLiteral("edited"));
    Q->Cancel();
    QCOMPARE(Model.data(Model.index(0, Caption)).toString(), QStringLiteral("a"));

    Q->Close();
    QCOMPARE(Model.rowCount(), 0);
}

QTEST_GUILESS_MAIN(TTestQueryModel)
#include "tst_querymodel.moc"
