// The views check timed as the administrator meets it.
#include "untBenchCheckViews.h"

#include "untCheckViews.h"
#include "untDataModule.h"
#include "untMain.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QThread>

TCheckViewsRun RunCheckViews(TfrmMain* AWindow, int ATimeoutMs)
{
    TCheckViewsRun Run;
    int Requests = 0;
    const QMetaObject::Connection Counting = QObject::connect(
        dmData->Connection, &TConnection::requestSent, [&Requests](const QString&) { ++Requests; });
    auto* Check = AWindow->findChild<TfrmCheckViews*>(QStringLiteral("frmCheckViews"));
    QElapsedTimer Clock;
    Clock.start();
    if (Check)
        Check->findChild<QPushButton*>(QStringLiteral("btnCheckAgain"))->click();
    else
        AWindow->findChild<QPushButton*>(QStringLiteral("btnCheckViews"))->click();
    Check = AWindow->findChild<TfrmCheckViews*>(QStringLiteral("frmCheckViews"));
    // The check goes on from the event loop, as it does in the program.
    while (Check && Check->Checking() && Clock.elapsed() < ATimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    Run.Ms = double(Clock.nsecsElapsed()) / 1e6;
    QObject::disconnect(Counting);
    Run.Requests = Requests;
    if (!Check) {
        Run.Failure = QStringLiteral("the check window did not open");
        return Run;
    }
    if (Check->Checking()) {
        Check->StopCheck();
        Run.Failure = QStringLiteral("not done within %1 s").arg(ATimeoutMs / 1000);
        return Run;
    }
    const QAbstractItemModel* Grid = Check->findChild<QTableView*>(QStringLiteral("grdCheck"))->model();
    Run.Views = Grid->rowCount();
    for (int Row = 0; Row < Run.Views; ++Row)
        if (Grid->index(Row, TfrmCheckViews::ColStatus).data().toString() != QLatin1String("In step"))
            ++Run.OutOfStep;
    return Run;
}

QString CheckViewsFault(const TCheckViewsRun& ARun, int AViews)
{
    if (!ARun.Failure.isEmpty())
        return ARun.Failure;
    return ARun.Views == AViews ? QString() : QStringLiteral("%1 rows in the grid").arg(ARun.Views);
}
