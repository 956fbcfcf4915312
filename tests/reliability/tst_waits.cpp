// Waits for a server that has stopped answering (frozen with SIGSTOP: it keeps
// its connections and answers nothing, not even a cancel), at start-up and in
// every operation that writes. The windows keep painting meanwhile, the wait
// window comes after about a second, and its Cancel ends the operation within
// 5 s as a failure at that step: "Cancelled." in the error box, and the
// database as any failure there leaves it. Then the request time-out taken
// from the settings file.
#include "ModalAnswerer.h"
#include "WindowOperations.h"
#include "untWait.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSpontaneKeyEvent>

namespace {

// Counts the paint events of a window's widgets.
class TPaintCounter : public QObject
{
public:
    explicit TPaintCounter(QWidget* AWindow = nullptr) : FWindow(AWindow) { qApp->installEventFilter(this); }
    ~TPaintCounter() override { qApp->removeEventFilter(this); }
    void Watch(QWidget* AWindow)
    {
        FWindow = AWindow;
        Count = 0;
    }
    int Count = 0;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::Paint && FWindow) {
            auto* Widget = qobject_cast<QWidget*>(AWatched);
            if (Widget && Widget->window() == FWindow)
                ++Count;
        }
        return false;
    }

private:
    QPointer<QWidget> FWindow;
};

// The window that shows a wait: frmWait, or a long run's progress window.
QWidget* ShownWaitWindow()
{
    for (QWidget* Window : QApplication::topLevelWidgets()) {
        if (Window->isVisible() && IsWaitWindow(Window) && Window->findChild<QPushButton*>("btnCancelWait"))
            return Window;
    }
    return nullptr;
}

// Plays the administrator while a request waits: once the connection is busy
// it resizes AWindow (when given), which must then repaint, and before the
// wait window comes it clicks the refresh button, presses its key and closes
// the window from the title bar, none of which may reach it; it waits for the
// wait window to appear and paint, and presses its Cancel.
class TWaitWatcher : public QObject
{
public:
    explicit TWaitWatcher(QWidget* AWindow) : FWindow(AWindow), FWindowPaints(AWindow)
    {
        FTimer.setInterval(20);
        connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        FTimer.start();
        if (auto* Refresh = AWindow ? AWindow->findChild<QPushButton*>("cxButton1") : nullptr)
            connect(Refresh, &QPushButton::pressed, this, [this] { ++InputReached; });
    }

    bool InputTried = false;
    int InputReached = 0;          // presses of the refresh button while waiting
    bool Resized = false;
    int WindowPaints = -1;         // paints of AWindow between the resize and the Cancel
    int WaitWindowPaints = -1;
    qint64 WaitWindowAfterMs = -1; // since the connection became busy
    QString WaitWindowName;
    QString WaitWhat;
    QElapsedTimer CancelClock;     // started as Cancel is pressed

private:
    void Poll()
    {
        if (!FBusy.isValid()) {
            if (!dmData->Connection->Busy())
                return;
            FBusy.start();
            if (FWindow) {
                FWindowPaints.Watch(FWindow);
                FWindow->resize(FWindow->size() + QSize(12, 8));
                Resized = true;
            }
            return;
        }
        if (CancelClock.isValid())
            return;
        if (FWindow && !InputTried && FBusy.elapsed() >= 300 && !ShownWaitWindow()) {
            InputTried = true;
            QTest::mouseClick(FWindow->findChild<QPushButton*>("cxButton1"), Qt::LeftButton);
            QTest::keyClick(FWindow, Qt::Key_F5);
            QCloseEvent Close;
            QSpontaneKeyEvent::setSpontaneous(&Close);
            QCoreApplication::sendEvent(FWindow->windowHandle(), &Close);
            if (!FWindow->isVisible())
                ++InputReached;
            return;
        }
        QWidget* Wait = ShownWaitWindow();
        if (!Wait)
            return;
        if (!FWaitShown.isValid()) {
            FWaitShown.start();
            WaitWindowAfterMs = FBusy.elapsed();
            WaitWindowName = Wait->objectName();
            if (auto* What = Wait->findChild<QLabel*>("lbWaitWhat"))
                WaitWhat = What->text();
            FWaitPaints.Watch(Wait);
            return;
        }
        if (FWaitPaints.Count == 0 && FWaitShown.elapsed() < 1000)
            return;
        WaitWindowPaints = FWaitPaints.Count;
        WindowPaints = FWindowPaints.Count;
        CancelClock.start();
        QTest::mouseClick(Wait->findChild<QPushButton*>("btnCancelWait"), Qt::LeftButton);
    }

    QPointer<QWidget> FWindow;
    TPaintCounter FWindowPaints;
    TPaintCounter FWaitPaints;
    QTimer FTimer;
    QElapsedTimer FBusy;
    QElapsedTimer FWaitShown;
};

} // namespace

class TTestWaits : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cancelWithTheServerFrozen_data();
    void cancelWithTheServerFrozen();
    void cancelAtStartUp_data();
    void cancelAtStartUp();
    void requestTimeoutFromTheSettingsFile();

private:
    std::unique_ptr<TWindowFixture> F;
};

void TTestWaits::init()
{
    // Nothing but the Cancel ends these waits, the start-up's login included.
    SetServerTimeoutsForTesting({30, 60});
    F = std::make_unique<TWindowFixture>(TTestFixture::TServerKind::Restartable);
}

void TTestWaits::cleanup()
{
    const QString Reports = F->StopAndReadReports();
    F.reset();
    QVERIFY2(Reports.isEmpty(), qPrintable(Reports));
    SetServerTimeoutsForTesting(TServerTimeouts());
}

void TTestWaits::cancelWithTheServerFrozen_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("freezeAt");   // the first words of the request that finds the server frozen
    QTest::newRow("apply") << "apply" << "UPDATE";
    QTest::newRow("grid post") << "gridpost" << "UPDATE";
    // After the view row was written and the call and the delete went through:
    // the inserts.
    QTest::newRow("set meta data") << "setmetadata" << "SET NOCOUNT";
    QTest::newRow("move down") << "move" << "DECLARE";
    QTest::newRow("add a view") << "addview" << "INSERT";
}

void TTestWaits::cancelWithTheServerFrozen()
{
    QFETCH(QString, operation);
    QFETCH(QString, freezeAt);
    QVERIFY(F->Prepare(WindowSeed));
    QVERIFY(F->OpenWindow());
    PrepareOperation(*F, operation);
    if (operation == QLatin1String("setmetadata"))
        TypeCaption(*F, QStringLiteral("Saved first"));
    QVector<QVariantList> Expected = WrittenRows(*F);
    // Set Meta Data writes the pending view row before it calls the procedure.
    if (operation == QLatin1String("setmetadata"))
        Expected[1][2] = "Saved first";

    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    TWaitWatcher Watcher(F->Window);
    {
        TFaultAt Freeze(*F, freezeAt, 1, TFaultAt::TFault::Freeze);
        RunOperation(*F, operation, Boxes);
    }
    const qint64 CancelToEnd = Watcher.CancelClock.isValid() ? Watcher.CancelClock.elapsed() : -1;
    QTRY_COMPARE(Boxes.Texts.size(), 1);
    QCOMPARE(Boxes.Texts.first(), CancelledMessage);
    QCOMPARE(Boxes.Icons.first(), QMessageBox::Critical);

    // The window painted while it waited; the wait window came after about a
    // second; Cancel ended the operation within 5 s.
    QVERIFY(Watcher.InputTried);
    QCOMPARE(Watcher.InputReached, 0);
    QVERIFY(Watcher.Resized);
    QVERIFY2(Watcher.WindowPaints > 0, qPrintable(QString::number(Watcher.WindowPaints)));
    QVERIFY(Watcher.WaitWindowPaints > 0);
    QVERIFY2(Watcher.WaitWindowAfterMs >= WaitWindowDelayMs - 100 && Watcher.WaitWindowAfterMs < 3000,
             qPrintable(QString::number(Watcher.WaitWindowAfterMs)));
    QCOMPARE(Watcher.WaitWindowName,
             QString::fromLatin1(operation == QLatin1String("setmetadata") ? "frmRunProgress" : "frmWait"));
    QVERIFY2(CancelToEnd >= 0 && CancelToEnd < 5000, qPrintable(QString::number(CancelToEnd)));
    if (operation != QLatin1String("setmetadata"))
        QVERIFY(!Watcher.WaitWhat.isEmpty());
    QTRY_VERIFY(F->Usable());
    QVERIFY(!frmWait);
    QVERIFY(!dmData->Connection->Busy());
    if (operation == QLatin1String("apply"))
        QVERIFY(F->Window->ViewRowPending());
    if (operation == QLatin1String("gridpost"))
        QCOMPARE(dmData->QryMetaData->State(), TDataSetState::Edit);

    // The server killed before it could go on: whatever it held is never done.
    F->Kill();
    QVERIFY(F->Restart());
    QCOMPARE(WrittenRows(*F), Expected);
    // The next request logs in afresh.
    Boxes.Clear();
    F->Click("cxButton1");
    QTRY_VERIFY(F->Usable());
    QVERIFY2(Boxes.Texts.isEmpty(), qPrintable(Boxes.Texts.join('\n')));
    QVERIFY(!dmData->Connection->LinkLost());
}

void TTestWaits::cancelAtStartUp_data()
{
    QTest::addColumn<QString>("freezeAt");
    QTest::newRow("the login") << "";
    QTest::newRow("the lists") << "SELECT so.name";
}

void TTestWaits::cancelAtStartUp()
{
    QFETCH(QString, freezeAt);
    QVERIFY(F->Prepare(WindowSeed));
    QStringList Sent;
    connect(dmData->Connection, &TConnection::requestSent, this, [&Sent](const QString& ASql) { Sent << ASql; });

    // The connect loop's message names the cause; the login dialog follows,
    // and the next attempt, the server back, connects.
    QString Informative;
    qint64 CancelToMessage = -1;
    TModalAnswerer Driver;
    TWaitWatcher Watcher(nullptr);
    Driver.Add([&Informative, &CancelToMessage, &Watcher](QWidget* AWindow) {
        auto* Box = qobject_cast<QMessageBox*>(AWindow);
        QVERIFY(Box);
        Informative = Box->informativeText();
        if (Watcher.CancelClock.isValid())
            CancelToMessage = Watcher.CancelClock.elapsed();
        TModalAnswerer::ClickLater(Box->button(QMessageBox::Ok));
    });
    Driver.Add([this](QWidget* AWindow) {
        F->Kill();
        QVERIFY(F->Restart());
        TModalAnswerer::LogIn(F->Server.DataSource(), QStringLiteral("sa"), QStringLiteral("x"),
                            F->Database)(AWindow);
    });
    {
        TFaultAt Freeze(*F, freezeAt, 1, TFaultAt::TFault::Freeze);
        QVERIFY(F->OpenWindow());
    }
    QVERIFY2(Driver.Unexpected.isEmpty(), qPrintable(Driver.Unexpected.join("; ")));
    QCOMPARE(Driver.StepsLeft(), 0);
    QCOMPARE(Informative, CancelledMessage);
    QCOMPARE(Watcher.WaitWindowName, QStringLiteral("frmWait"));
    QVERIFY(!Watcher.WaitWhat.isEmpty());
    QVERIFY(Watcher.WaitWindowPaints > 0);
    QVERIFY2(CancelToMessage >= 0 && CancelToMessage < 5000, qPrintable(QString::number(CancelToMessage)));
    // A cancelled check is no missing schema: nothing was created.
    for (TQuery* Bootstrap : dmData->BootstrapQueries())
        QVERIFY2(!Sent.contains(Bootstrap->SQL()), qPrintable(Bootstrap->Name()));
    QCOMPARE(dmData->QryViewList->RecordCount(), 2);
}

void TTestWaits::requestTimeoutFromTheSettingsFile()
{
    // No time-out of the tests' own: the settings file's applies.
    SetServerTimeoutsForTesting(TServerTimeouts());
    QVERIFY(F->Prepare(WindowSeed, QStringLiteral("RequestTimeout=2\n")));
    QVERIFY(F->OpenWindow());
    QCOMPARE(dmData->Connection->RequestTimeout(), 2);
    PrepareOperation(*F, QStringLiteral("apply"));
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    QElapsedTimer Clock;
    {
        TFaultAt Freeze(*F, QStringLiteral("UPDATE"), 1, TFaultAt::TFault::Freeze);
        Clock.start();
        RunOperation(*F, QStringLiteral("apply"), Boxes);
    }
    QTRY_COMPARE(Boxes.Texts.size(), 1);
    // FreeTDS gives the server the time-out once for the request and once for
    // the cancel it then sends.
    QVERIFY2(Clock.elapsed() < 8000, qPrintable(QString::number(Clock.elapsed())));
    QVERIFY2(Boxes.Texts.first().startsWith("The database server did not answer within 2 seconds"),
             qPrintable(Boxes.Texts.first()));
    QTRY_VERIFY(F->Usable());
}

QTEST_MAIN(TTestWaits)
#include "tst_waits.moc"
