// The wait window and the windows' part in a wait for the server.
#include "untWait.h"
#include "ui_untWait.h"

#include "untApplication.h"
#include "untConnection.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>

// The wait window on screen: Tick sets it when it makes one, and that window's destructor clears
// it, so it turns null once WaitEnded deletes the window.
TfrmWait* frmWait = nullptr;

namespace {

// The dynamic property that MarkAsWaitWindow sets and IsWaitWindow reads. A widget that lacks it
// reads as false.
const char* const WaitWindowProperty = "quorvilWaitWindow";

// Top of the stack of live TWaitSubject objects. Each subject keeps the one it hides in FOuter.
TWaitSubject* CurrentSubject = nullptr;
TRunWaitWindow* CurrentRunWindow = nullptr;

// User input, which no window but a wait window takes while a request waits.
bool IsUserInput(const QEvent* AEvent)
{
    // Mouse, key, touch, tablet, drag, gesture and input-method events count as input. Paint,
    // timer and resize events do not, so blocked windows keep redrawing during a wait.
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
        return true;
    case QEvent::Close:
        // The title bar's close button; a window the program closes itself
        // goes as usual.
        return AEvent->spontaneous();
    default:
        return false;
    }
}

// "3 s", "1 min 05 s".
QString ElapsedText(qint64 AMilliseconds)
{
    // Whole seconds, truncated. 3999 ms gives 3, so "3 s". 65432 ms gives 65, which is 60 or more,
    // so "1 min 05 s", with the seconds padded to two digits.
    const qint64 Seconds = AMilliseconds / 1000;
    if (Seconds < 60)
        return QCoreApplication::translate("TfrmWait", "%1 s").arg(Seconds);
    return QCoreApplication::translate("TfrmWait", "%1 min %2 s")
        .arg(Seconds / 60)
        .arg(Seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// ---------------------------------------------------------------------------
// The wait window

TfrmWait::TfrmWait(QWidget* AParent) : QDialog(AParent), ui(std::make_unique<Ui::TfrmWait>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(ProgramTitle());
    UseFormFont(this);
    // Marked at construction, before it can show, so the event filter of TWaitWindows lets input
    // reach it.
    MarkAsWaitWindow(this);
    connect(ui->btnCancelWait, &QPushButton::clicked, this, [this] { btnCancelWaitClick(); });
}

TfrmWait::~TfrmWait()
{
    // Cleared only while the global still points here.
    if (frmWait == this)
        frmWait = nullptr;
}

void TfrmWait::SetWhat(const QString& AWhat, const QString& APlace)
{
    ui->lbWaitWhat->setText(AWhat);
    ui->lbWaitServer->setText(APlace);
    // The server line is hidden when no place is given.
    ui->lbWaitServer->setVisible(!APlace.isEmpty());
    setAccessibleDescription(AWhat);
}

void TfrmWait::SetElapsed(qint64 AMilliseconds)
{
    const QString Waited = tr("Waited %1").arg(ElapsedText(AMilliseconds));
    // While cancelling, 65432 ms reads "Waited 1 min 05 s; cancelling...".
    ui->lbWaitElapsed->setText(FCancelling ? tr("%1; cancelling...").arg(Waited) : Waited);
}

void TfrmWait::ShowCancelling()
{
    // The flag is never cleared. Each wait that needs a window gets a new one.
    FCancelling = true;
    ui->btnCancelWait->setEnabled(false);
}

void TfrmWait::reject()
{
    // Esc and the close button take the Cancel path. The dialog is not closed here; WaitEnded
    // removes it.
    btnCancelWaitClick();
}

void TfrmWait::btnCancelWaitClick()
{
    // Once cancelling, further clicks emit nothing.
    if (!FCancelling)
        emit cancelRequested();
}

// ---------------------------------------------------------------------------
// Subjects and run windows

TWaitSubject::TWaitSubject(const QString& AWhat) : FWhat(AWhat), FOuter(CurrentSubject)
{
    // Pushes this subject on the stack.
    CurrentSubject = this;
}

TWaitSubject::~TWaitSubject()
{
    // Restores the outer subject. This holds only when subjects end in the reverse order of their
    // start, as scoped objects do.
    CurrentSubject = FOuter;
}

QString TWaitSubject::Current()
{
    return CurrentSubject ? CurrentSubject->FWhat : QString();
}

void SetRunWaitWindow(TRunWaitWindow* AWindow)
{
    CurrentRunWindow = AWindow;
}

TRunWaitWindow* RunWaitWindow()
{
    return CurrentRunWindow;
}

void MarkAsWaitWindow(QWidget* AWindow)
{
    AWindow->setProperty(WaitWindowProperty, true);
}

bool IsWaitWindow(const QWidget* AWindow)
{
    // A null widget reads as false.
    return AWindow && AWindow->property(WaitWindowProperty).toBool();
}

// ---------------------------------------------------------------------------
// The windows' part in a wait

TWaitWindows::TWaitWindows(TConnection* AConnection, QObject* AParent) : QObject(AParent), FConnection(AConnection)
{
    // Every 100 ms. The elapsed text updates at that rate, and the window appears at most about
    // 100 ms after WaitWindowDelayMs.
    FClock.setInterval(100);
    connect(&FClock, &QTimer::timeout, this, [this] { Tick(); });
}

TWaitWindows::~TWaitWindows()
{
    // Ends an unfinished wait so that the application-wide filter and the pushed cursor do not
    // outlive this object.
    if (FWaiting)
        WaitEnded();
}

void TWaitWindows::WaitStarted(const TWaitInfo& AInfo)
{
    FInfo = AInfo;
    FWaiting = true;
    // Reset for each wait, so a Cancel of the previous wait does not carry over.
    FCancelled = false;
    FBlockedWidgets.clear();
    FBlockedWindows.clear();
    // Only windows visible now are blocked. Hidden ones and wait windows are left out, and any
    // window opened later takes input.
    for (QWidget* Window : QApplication::topLevelWidgets()) {
        if (!Window->isVisible() || IsWaitWindow(Window))
            continue;
        FBlockedWidgets.append(Window);
        // Its native window is kept too, since events can reach the QWindow as well as the widget.
        if (Window->windowHandle())
            FBlockedWindows.append(Window->windowHandle());
    }
    // Installed on the application object, the filter sees the events of every object.
    qApp->installEventFilter(this);
    // A run's progress window on screen takes the Cancel from the start.
    if (TRunWaitWindow* Run = RunWaitWindow(); Run && Run->WaitWindowShown()) {
        FRunWindow = Run;
        FRunWindow->ShowWait([this] { Cancel(); });
    }
    FClock.start();
    // Runs once at once, before the first timeout.
    Tick();
}

void TWaitWindows::WaitEnded()
{
    FClock.stop();
    qApp->removeEventFilter(this);
    // FWindow is a QPointer, null if the window is gone already.
    if (FWindow) {
        FWindow->hide();
        delete FWindow.data();
    }
    // Pops only the cursor this object pushed, keeping the override-cursor stack balanced.
    if (FCursorPushed) {
        QApplication::restoreOverrideCursor();
        FCursorPushed = false;
    }
    if (FRunWindow) {
        FRunWindow->EndWait();
        FRunWindow = nullptr;
    }
    FBlockedWidgets.clear();
    FBlockedWindows.clear();
    FWaiting = false;
}

void TWaitWindows::Tick()
{
    // With no valid start time the elapsed stays 0. WaitWindowDelayMs is then never reached, and
    // no window appears.
    const qint64 Elapsed = FInfo.Started.isValid() ? FInfo.Started.elapsed() : 0;
    // Each wait shows at most one of the two: a run window takes over, or the wait window is made.
    if (!FWindow && !FRunWindow && Elapsed >= WaitWindowDelayMs) {
        if (TRunWaitWindow* Run = RunWaitWindow()) {
            FRunWindow = Run;
            FRunWindow->ShowWait([this] { Cancel(); });
        } else {
            // Parented to the modal dialog if one is up, so the wait window stands over it.
            // Otherwise it goes to the active window, which may be null.
            QWidget* Over = QApplication::activeModalWidget();
            if (!Over)
                Over = QApplication::activeWindow();
            FWindow = new TfrmWait(Over);
            QString What = TWaitSubject::Current();
            // Without a subject, the text follows the kind of request: a login, a read or a write.
            if (What.isEmpty())
                What = FInfo.Login ? tr("Logging in to the database server")
                                   : FInfo.ReadsRows ? tr("Reading from the database") : tr("Writing to the database");
            FWindow->SetWhat(What, FInfo.Login ? tr("Logging in to %1 as %2, database %3.")
                                                     .arg(FInfo.Server, FInfo.User, FInfo.Database)
                                               : tr("Server %1, database %2.").arg(FInfo.Server, FInfo.Database));
            // Application-modal, so no other window of the program can be used while it is up.
            FWindow->setWindowModality(Qt::ApplicationModal);
            connect(FWindow, &TfrmWait::cancelRequested, this, [this] { Cancel(); });
            // A wait cancelled before its window exists shows as cancelling from the start.
            if (FCancelled)
                FWindow->ShowCancelling();
            // The time is set before show, so the first paint already carries it.
            FWindow->SetElapsed(Elapsed);
            frmWait = FWindow;
            FWindow->show();
            // The wait cursor says "busy"; over a window with a button, the
            // pointer that says "busy, but you can click".
            QApplication::setOverrideCursor(Qt::BusyCursor);
            FCursorPushed = true;
        }
    }
    if (FWindow)
        FWindow->SetElapsed(Elapsed);
}

void TWaitWindows::Cancel()
{
    // Only the first Cancel of a wait reaches the connection. WaitStarted clears FCancelled again.
    if (FCancelled)
        return;
    FCancelled = true;
    if (FWindow)
        FWindow->ShowCancelling();
    FConnection->CancelRequest();
}

bool TWaitWindows::Blocked(QObject* AWatched) const
{
    // A widget is judged by its top-level window. A wait window is never blocked; any other window
    // is blocked only when it was up at the start. A QPointer to a destroyed window compares null
    // and matches nothing.
    if (const auto* Widget = qobject_cast<const QWidget*>(AWatched)) {
        const QWidget* Window = Widget->window();
        if (IsWaitWindow(Window))
            return false;
        for (const QPointer<QWidget>& Blocked : FBlockedWidgets) {
            if (Blocked == Window)
                return true;
        }
        return false;
    }
    // A native window is matched against the handles kept at the start.
    if (const auto* Window = qobject_cast<const QWindow*>(AWatched)) {
        for (const QPointer<QWindow>& Blocked : FBlockedWindows) {
            if (Blocked == Window)
                return true;
        }
        return false;
    }
    return false;
}

bool TWaitWindows::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // Outside a wait, and for events that are not input, everything passes.
    if (!FWaiting || !IsUserInput(AEvent))
        return false;
    // A shortcut whose owner is no widget (an action) belongs to no wait window.
    const bool Owned = qobject_cast<QWidget*>(AWatched) || qobject_cast<QWindow*>(AWatched);
    // An event on a widget or window passes unless its window is blocked. On any other object,
    // only a Shortcut is dropped.
    if (Owned ? !Blocked(AWatched) : AEvent->type() != QEvent::Shortcut)
        return false;
    // Dropped, not kept for later: a click made while waiting is not a click
    // on what the window shows afterwards. A close is refused.
    AEvent->ignore();
    return true;
}
