// Progress of a long run on the user-interface thread: a small window that
// appears only once the run has taken more than a moment, and goes with it.
// While it is up it is the run's wait window: its Cancel ends the request under
// way, and the run at its next step.
#pragma once

#include "untWait.h"

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

class TRunProgress : public TRunWaitWindow
{
public:
    // ADelayMs: how long the run goes before the window appears.
    TRunProgress(QWidget* AParent, const QString& ALabel, int ADelayMs = 400);
    ~TRunProgress() override;
    TRunProgress(const TRunProgress&) = delete;
    TRunProgress& operator=(const TRunProgress&) = delete;

    // ADone of ATotal steps of the current stage. Cheap while the window is not
    // shown; afterwards it repaints a few times a second. User input waits
    // until the run has ended, as it would while the thread is blocked. Throws
    // "Cancelled." once Cancel was pressed.
    void Report(int ADone, int ATotal);
    bool Shown() const { return FDialog != nullptr; }

    // TRunWaitWindow
    bool WaitWindowShown() const override { return Shown(); }
    void ShowWait(const std::function<void()>& ACancel) override;
    void EndWait() override;

private:
    void Show();
    void CancelClick();

    QWidget* FParent;
    QString FLabel;
    int FDelayMs;
    QElapsedTimer FClock;
    qint64 FLastPaint = -1;
    std::unique_ptr<QProgressDialog> FDialog;
    std::function<void()> FCancelRequest;
    bool FCancelled = false;
    TRunWaitWindow* FOuter;
};
