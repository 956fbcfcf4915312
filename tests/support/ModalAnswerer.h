// The one answerer of modal windows for the tests and the benchmarks: while it
// lives it waits for the next modal window, answers it, and waits for the one
// after. Windows are answered in the order they appear, each with the next of
// the queued steps; a window for which no step is left is recorded in
// Unexpected and closed, so that a test that goes wrong fails instead of
// hanging. Message boxes are answered by steps too, or, with TBoxes::Answer,
// without one: with the next queued button, else OK, else their escape button.
// The wait window of a request and the progress window of a run are left
// alone: they go with the wait.
//
// A window once answered is marked until it is hidden, and is never taken for
// a new one meanwhile: while it closes (after a message box it opened, say) it
// may come back to the front, still open, and an answerer that remembered only
// the last window would answer it again with the step meant for the next.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class QAbstractButton;
class QWidget;

class TModalAnswerer : public QObject
{
public:
    using TStep = std::function<void(QWidget*)>;
    // Steps: a message box takes the next step like any window. Answer: it is
    // answered without one (Buttons, then OK, then its escape button).
    enum class TBoxes { Steps, Answer };

    explicit TModalAnswerer(TBoxes ABoxes = TBoxes::Steps);
    ~TModalAnswerer() override;
    TModalAnswerer(const TModalAnswerer&) = delete;
    TModalAnswerer& operator=(const TModalAnswerer&) = delete;

    void Add(const TStep& AStep) { FSteps.append(AStep); }
    int StepsLeft() const { return int(FSteps.size()); }

    // With TBoxes::Answer: the buttons for the message boxes to come, in order.
    QList<QMessageBox::StandardButton> Buttons;

    // One line per modal window answered: class, caption and, for a box, text.
    QStringList Seen;
    // The message boxes answered: texts, captions and icons, in order.
    QStringList Texts;
    QStringList Titles;
    QList<QMessageBox::Icon> Icons;
    // Windows that found no step, or were still open long after their step.
    QStringList Unexpected;
    // Forgets the message boxes seen so far.
    void Clear();

    // Clicks a button once control is back in its window's loop, so that a step
    // never runs inside a nested loop.
    static void ClickLater(QAbstractButton* AButton);
    // Types text key by key; QTest::keyClicks takes ASCII only.
    static void Type(QWidget* AWidget, const QString& AText);
    // A child control by object name; null, with a warning, when it is missing.
    static QWidget* Child(QWidget* AWindow, const char* AName);
    static QString Describe(QWidget* AWindow);

    // Steps for the usual windows.
    static TStep OkMessage();
    // A message box answered with AButton.
    static TStep Press(QMessageBox::StandardButton AButton);
    static TStep CloseWindow();
    // The login dialog: the four boxes, found empty, typed into, then "Log in".
    static TStep LogIn(const QString& AServer, const QString& AUser, const QString& APassword,
                       const QString& ADatabase);
    // The login dialog's "Cancel".
    static TStep Cancel();
    // The New view dialog: AName typed into its name box, then "OK".
    static TStep AddView(const QString& AName);

private:
    void Poll();
    void AnswerBox(QMessageBox* ABox);
    void Reject(QWidget* AWindow);

    TBoxes FBoxes;
    QList<TStep> FSteps;
    bool FStopped = false;
    QPointer<QWidget> FAnswered;
    QElapsedTimer FAnsweredAt;
};
