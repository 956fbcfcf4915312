// Waits for the database server as the administrator meets them. While a
// request is with the server the windows keep painting and take no input, so
// that no handler runs again before the one waiting has ended; after about a
// second the wait window frmWait says what is waited for and for how long,
// with a Cancel that ends the wait (the request then fails with "Cancelled.").
// A long run's progress window, while it is up, offers that Cancel instead.
#pragma once

#include "untConnectionThread.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class TConnection;
class QWindow;

namespace Ui {
class TfrmWait;
}

// How long a request goes before the wait window appears.
inline constexpr int WaitWindowDelayMs = 1000;

// The wait window.
class TfrmWait : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmWait(QWidget* AParent = nullptr);
    ~TfrmWait() override;

    // What is waited for, and the server and database it is waited for at.
    void SetWhat(const QString& AWhat, const QString& APlace);
    void SetElapsed(qint64 AMilliseconds);
    // After Cancel: the wait is being ended.
    void ShowCancelling();

signals:
    void cancelRequested();

protected:
    // Esc and the title bar's close button are a Cancel; the window itself
    // goes when the wait has ended.
    void reject() override;

private:
    void btnCancelWaitClick();

    std::unique_ptr<Ui::TfrmWait> ui;
    bool FCancelling = false;
};

// The wait window on screen, or null.
extern TfrmWait* frmWait;

// What the operation under way does, for the wait window, for as long as the
// object lives: the handler of an operation that reaches the server sets it.
class TWaitSubject
{
public:
    explicit TWaitSubject(const QString& AWhat);
    ~TWaitSubject();
    TWaitSubject(const TWaitSubject&) = delete;
    TWaitSubject& operator=(const TWaitSubject&) = delete;
    // The innermost subject set, or empty.
    static QString Current();

private:
    QString FWhat;
    TWaitSubject* FOuter;
};

// A long run's own window (its progress), which takes the wait window's part
// while the run is on: waits within the run show it, with its Cancel.
class TRunWaitWindow
{
public:
    virtual ~TRunWaitWindow() = default;
    // Whether the window is on screen.
    virtual bool WaitWindowShown() const = 0;
    // Shows it, if need be; its Cancel calls ACancel until EndWait.
    virtual void ShowWait(const std::function<void()>& ACancel) = 0;
    virtual void EndWait() = 0;
};
// The run window in force (null: none); a run sets it for its lifetime.
void SetRunWaitWindow(TRunWaitWindow* AWindow);
TRunWaitWindow* RunWaitWindow();
// Marks a window that takes input while a request waits (the wait window, a
// run's progress window).
void MarkAsWaitWindow(QWidget* AWindow);
bool IsWaitWindow(const QWidget* AWindow);

// The windows' part in the waits of a connection: installed as its wait
// observer for as long as it lives.
class TWaitWindows : public QObject, public TWaitObserver
{
    Q_OBJECT
public:
    explicit TWaitWindows(TConnection* AConnection, QObject* AParent = nullptr);
    ~TWaitWindows() override;

    void WaitStarted(const TWaitInfo& AInfo) override;
    void WaitEnded() override;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void Tick();
    void Cancel();
    bool Blocked(QObject* AWatched) const;

    TConnection* FConnection;
    TWaitInfo FInfo;
    bool FWaiting = false;
    bool FCancelled = false;
    QTimer FClock;
    // The windows that were up when the wait began take no input; one opened
    // since (a message box, the wait window) does.
    QList<QPointer<QWidget>> FBlockedWidgets;
    QList<QPointer<QWindow>> FBlockedWindows;
    // Owned here, parented to the window it stands over (which cannot go
    // while the wait lasts, but would take it along).
    QPointer<TfrmWait> FWindow;
    TRunWaitWindow* FRunWindow = nullptr;
    bool FCursorPushed = false;
};
