// The progress window of long runs.
#include "untRunProgress.h"

#include "untApplication.h"
#include "untConnection.h"
#include "untDataError.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QPushButton>

TRunProgress::TRunProgress(QWidget* AParent, const QString& ALabel, int ADelayMs)
    : FParent(AParent), FLabel(ALabel), FDelayMs(ADelayMs), FOuter(RunWaitWindow())
{
    FClock.start();
    SetRunWaitWindow(this);
}

TRunProgress::~TRunProgress()
{
    SetRunWaitWindow(FOuter);
}

void TRunProgress::Show()
{
    if (FDialog)
        return;
    // Not modal: while a request waits the windows take no input anyway, and a
    // modal progress window would take it in every update between requests.
    FDialog = std::make_unique<QProgressDialog>(FLabel, QString(), 0, 0, FParent);
    FDialog->setObjectName(QStringLiteral("frmRunProgress"));
    FDialog->setWindowTitle(ProgramTitle());
    auto* Cancel = new QPushButton(QCoreApplication::translate("TRunProgress", "Cancel"));
    Cancel->setObjectName(QStringLiteral("btnCancelWait"));
    FDialog->setCancelButton(Cancel);
    // Cancel ends the run where it is, with the error box; it does not hide
    // the window at once, as the dialog would of itself.
    QObject::disconnect(FDialog.get(), SIGNAL(canceled()), FDialog.get(), SLOT(cancel()));
    QObject::connect(FDialog.get(), &QProgressDialog::canceled, FDialog.get(), [this] { CancelClick(); });
    FDialog->setAutoClose(false);
    FDialog->setAutoReset(false);
    FDialog->setMinimumDuration(0);
    MarkAsWaitWindow(FDialog.get());
    FDialog->show();
}

void TRunProgress::Report(int ADone, int ATotal)
{
    if (FCancelled)
        throw TDataError(CancelledMessage, 0, QStringLiteral("HY008"));
    const qint64 Now = FClock.elapsed();
    if (!FDialog) {
        if (Now < FDelayMs)
            return;
        Show();
    }
    FDialog->setMaximum(qMax(ATotal, 0));
    FDialog->setValue(qBound(0, ADone, qMax(ATotal, 0)));
    // Painting needs the event loop; a few times a second is enough. In between
    // the window takes its values without painting: the bar would otherwise
    // repaint itself at once each time it moves, up to a hundred times a stage.
    if (FLastPaint < 0 || Now - FLastPaint >= 100) {
        FLastPaint = Now;
        FDialog->setUpdatesEnabled(true);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        FDialog->setUpdatesEnabled(false);
    }
}

void TRunProgress::ShowWait(const std::function<void()>& ACancel)
{
    Show();
    FCancelRequest = ACancel;
    // It paints while the request waits, whatever Report left.
    FDialog->setUpdatesEnabled(true);
}

void TRunProgress::EndWait()
{
    FCancelRequest = nullptr;
    if (FDialog)
        FDialog->setUpdatesEnabled(false);
}

void TRunProgress::CancelClick()
{
    if (FCancelled)
        return;
    FCancelled = true;
    if (QPushButton* Cancel = FDialog->findChild<QPushButton*>(QStringLiteral("btnCancelWait")))
        Cancel->setEnabled(false);
    FDialog->setLabelText(QCoreApplication::translate("TRunProgress", "%1\nCancelling...").arg(FLabel));
    if (FCancelRequest)
        FCancelRequest();
}
