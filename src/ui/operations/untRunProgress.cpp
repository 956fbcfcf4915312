// The progress window of long runs.
#include "untRunProgress.h"

#include "untApplication.h"

#include <QCoreApplication>
#include <QProgressDialog>

TRunProgress::TRunProgress(QWidget* AParent, const QString& ALabel, int ADelayMs)
    : FParent(AParent), FLabel(ALabel), FDelayMs(ADelayMs)
{
    FClock.start();
}

TRunProgress::~TRunProgress() = default;

void TRunProgress::Report(int ADone, int ATotal)
{
    const qint64 Now = FClock.elapsed();
    if (!FDialog) {
        if (Now < FDelayMs)
            return;
        // No cancel button: a run is not interrupted half-way. Not modal either,
        // as a modal progress window would take user input in every update.
        FDialog = std::make_unique<QProgressDialog>(FLabel, QString(), 0, 0, FParent);
        FDialog->setWindowTitle(ProgramTitle());
        FDialog->setCancelButton(nullptr);
        FDialog->setAutoClose(false);
        FDialog->setAutoReset(false);
        FDialog->setMinimumDuration(0);
        FDialog->show();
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
