// The main window when the server goes away: stopped before a click or just as
// the click's request goes, in every operation that reaches the database. Each
// time the error box names the lost connection, the window stays usable, the
// database holds what was done before the loss and nothing after it, and once
// the server is back the same click does the rest.
#include "WindowOperations.h"

#include <QDialog>

namespace {

const QString Lost = QStringLiteral("The connection to the database server was lost");

} // namespace

class TTestWindowFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lostServer_data();
    void lostServer();

private:
    std::unique_ptr<TWindowFixture> F;
};

void TTestWindowFaults::init()
{
    SetServerTimeoutsForTesting({5, 3});
    F = std::make_unique<TWindowFixture>(TTestFixture::TServerKind::Restartable);
    QVERIFY(F->Prepare(WindowSeed));
    QVERIFY(F->OpenWindow());
}

void TTestWindowFaults::cleanup()
{
    const QString Reports = F->StopAndReadReports();
    F.reset();
    QVERIFY2(Reports.isEmpty(), qPrintable(Reports));
    SetServerTimeoutsForTesting(TServerTimeouts());
}

void TTestWindowFaults::lostServer_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("stopAt");   // empty: before the click; else the request's first word
    QTest::addColumn<int>("nth");
    QTest::addColumn<bool>("hang");   // the server freezes instead of stopping
    QTest::newRow("pick a view") << "pick" << "" << 0 << false;
    QTest::newRow("pick a view, as the row is read") << "pick" << "SELECT" << 1 << false;
    QTest::newRow("apply") << "apply" << "" << 0 << false;
    QTest::newRow("apply, as the row is written") << "apply" << "UPDATE" << 1 << false;
    QTest::newRow("apply, the server hangs") << "apply" << "UPDATE" << 1 << true;
    QTest::newRow("grid post") << "gridpost" << "" << 0 << false;
    QTest::newRow("refresh the lists") << "refresh" << "" << 0 << false;
    QTest::newRow("set meta data, before the call") << "setmetadata" << "" << 0 << false;
    QTest::newRow("set meta data, as the procedure is called") << "setmetadata" << "EXEC" << 1 << false;
    // The inserts go in one request: the server is lost just before it.
    QTest::newRow("set meta data, as the inserts go") << "setmetadata" << "SET NOCOUNT" << 1 << false;
    QTest::newRow("set meta data, the server hangs in the inserts") << "setmetadata" << "SET NOCOUNT" << 1 << true;
    QTest::newRow("move down") << "move" << "" << 0 << false;
    QTest::newRow("add a view") << "addview" << "" << 0 << false;
}

void TTestWindowFaults::lostServer()
{
    QFETCH(QString, operation);
    QFETCH(QString, stopAt);
    QFETCH(int, nth);
    QFETCH(bool, hang);
    PrepareOperation(*F, operation);
    const QVector<QVariantList> Before = WrittenRows(*F);
    const QVector<QVariantList> AfterLoss = Before;

    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    {
        std::unique_ptr<TFaultAt> Hook;
        if (stopAt.isEmpty())
            F->Stop();
        else
            Hook = std::make_unique<TFaultAt>(*F, stopAt, nth,
                                              hang ? TFaultAt::TFault::Freeze : TFaultAt::TFault::Stop);
        RunOperation(*F, operation, Boxes);
        QTRY_COMPARE(Boxes.Texts.size(), 1);
    }
    // A hung server shows as a time-out, or as the link FreeTDS gave up when
    // the cancel got no answer either.
    QVERIFY2(Boxes.Texts.first().startsWith(Lost)
                 || (hang && Boxes.Texts.first().startsWith("The database server did not answer within 3 seconds")),
             qPrintable(Boxes.Texts.first()));
    QCOMPARE(Boxes.Icons.first(), QMessageBox::Critical);
    QTRY_VERIFY(F->Usable());

    // A hung server is killed before it comes back, so that the request it
    // held is never done (a server that wakes up may still carry it out: the
    // error box says so).
    if (hang)
        F->Kill();
    QVERIFY(F->Restart());
    QCOMPARE(WrittenRows(*F), AfterLoss);
    if (operation == QLatin1String("apply"))
        QVERIFY(F->Window->ViewRowPending());

    // With the server back, the same click does it. (Picking the view that the
    // selector already shows changes nothing, so the view is picked again by
    // way of the other one.)
    Boxes.Clear();
    if (operation == QLatin1String("pick"))
        QVERIFY(F->PickView(2));
    RunOperation(*F, operation, Boxes);
    QTRY_VERIFY(F->Usable());
    QVERIFY2(Boxes.Texts.isEmpty(), qPrintable(Boxes.Texts.join('\n')));
    QVector<QVariantList> Done = Before;
    if (operation == QLatin1String("pick")) {
        QCOMPARE(F->Child<QLineEdit>("teGridCaption")->text(), QStringLiteral("Customer grid"));
    } else if (operation == QLatin1String("apply")) {
        Done[1][2] = "Changed";
        QVERIFY(!F->Window->ViewRowPending());
    } else if (operation == QLatin1String("gridpost")) {
        Done[2][3] = "Key";
    } else if (operation == QLatin1String("refresh")) {
        QVERIFY(F->Child<TDBLookupComboBox>("luListProcedures")->ListModel()->RowOfKey("Customer_List") >= 0);
    } else if (operation == QLatin1String("setmetadata")) {
        Done.append({2, 0, "OrderID", "OrderID"});
        Done.append({2, 1, "Item", "Item"});
    } else if (operation == QLatin1String("move")) {
        Done[2] = {1, 0, "Name", "Name"};
        Done[3] = {1, 1, "CustomerID", "Id"};
        QCOMPARE(dmData->QryMetaDataFieldName->AsString(), QStringLiteral("CustomerID"));
    } else if (operation == QLatin1String("addview")) {
        Done.insert(2, {3, "Invoices", QVariant()});
        QVERIFY(F->Child<TDBLookupComboBox>("luViews")->ListModel()->RowOfKey(3) >= 0);
    }
    QCOMPARE(WrittenRows(*F), Done);
}

QTEST_MAIN(TTestWindowFaults)
#include "tst_windowfaults.moc"
