// Progress of a long run on the user-interface thread: a small window that
// appears only once the run has taken more than a moment, and goes with it.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <memory>

class QProgressDialog;
class QWidget;

class TRunProgress
{
public:
    // ADelayMs: how long the run goes before the window appears.
    TRunProgress(QWidget* AParent, const QString& ALabel, int ADelayMs = 400);
    ~TRunProgress();
    TRunProgress(const TRunProgress&) = delete;
    TRunProgress& operator=(const TRunProgress&) = delete;

    // ADone of ATotal steps of the current stage. Cheap while the window is not
    // shown; afterwards it repaints a few times a second. User input waits
    // until the run has ended, as it would while the thread is blocked.
    void Report(int ADone, int ATotal);
    bool Shown() const { return FDialog != nullptr; }

private:
    QWidget* FParent;
    QString FLabel;
    int FDelayMs;
    QElapsedTimer FClock;
    qint64 FLastPaint = -1;
    std::unique_ptr<QProgressDialog> FDialog;
};
