// Answers the modal windows that open while a test runs: one step per window, in
// the order they appear. A window for which no step is left is recorded and
// closed, so a test that goes wrong fails instead of hanging. The wait window
// of a request is left alone: it goes with the wait.
#pragma once

#include "untINICreate.h"
#include "untWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

class TModalDriver : public QObject
{
public:
    using TStep = std::function<void(QWidget*)>;

    TModalDriver()
    {
        // Two drivers would answer each other's windows.
        if (Current())
            qFatal("TModalDriver: another driver is still running");
        Current() = this;
        Poll();
    }
    ~TModalDriver() override
    {
        FStopped = true;
        Current() = nullptr;
    }

    void Add(const TStep& AStep) { FSteps.append(AStep); }

    // What appeared, one line per modal window: class, caption and text.
    QStringList Seen;
    // Windows that appeared after the last step.
    QStringList Unexpected;
    int StepsLeft() const { return int(FSteps.size()); }

    // Clicks a button once control is back in the window's loop, so the step
    // itself never runs inside a nested loop.
    static void ClickLater(QAbstractButton* AButton)
    {
        QPointer<QAbstractButton> Button(AButton);
        QTimer::singleShot(0, AButton, [Button] {
            if (Button)
                Button->click();
        });
    }

    // Types text key by key; QTest::keyClicks takes ASCII only.
    static void Type(QWidget* AWidget, const QString& AText)
    {
        for (QChar Char : AText) {
            if (Char.unicode() >= 0x20 && Char.unicode() < 0x7f)
                QTest::keyClick(AWidget, char(Char.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, AWidget, Qt::Key_unknown, QString(Char), Qt::NoModifier);
        }
    }

    static QWidget* Child(QWidget* AWindow, const char* AName)
    {
        QWidget* Widget = AWindow->findChild<QWidget*>(QLatin1String(AName));
        if (!Widget)
            qWarning("no child %s", AName);
        return Widget;
    }

    // Steps for the usual windows.
    static TStep OkMessage()
    {
        return [](QWidget* AWindow) {
            auto* Box = qobject_cast<QMessageBox*>(AWindow);
            QVERIFY(Box);
            ClickLater(Box->button(QMessageBox::Ok));
        };
    }
    static TStep LogIn(const QString& AServer, const QString& AUser, const QString& APassword,
                       const QString& ADatabase)
    {
        return [=](QWidget* AWindow) {
            QVERIFY(qobject_cast<TfrmINICreate*>(AWindow));
            const QStringList Values{AServer, AUser, APassword, ADatabase};
            const char* const Boxes[] = {"teServer", "teUser", "tePassword", "teDatabase"};
            for (int I = 0; I < 4; ++I) {
                auto* Box = qobject_cast<QLineEdit*>(Child(AWindow, Boxes[I]));
                QVERIFY(Box);
                QVERIFY2(Box->text().isEmpty(), "the login dialog shows a filled box");
                Box->setFocus();
                Type(Box, Values[I]);
            }
            ClickLater(qobject_cast<QPushButton*>(Child(AWindow, "btnLogIN")));
        };
    }
    static TStep Cancel()
    {
        return [](QWidget* AWindow) {
            QVERIFY(qobject_cast<TfrmINICreate*>(AWindow));
            ClickLater(qobject_cast<QPushButton*>(Child(AWindow, "btnCancel")));
        };
    }
    static TStep CloseWindow()
    {
        return [](QWidget* AWindow) {
            QPointer<QWidget> Window(AWindow);
            QTimer::singleShot(0, AWindow, [Window] {
                if (Window)
                    Window->close();
            });
        };
    }

    static QString Describe(QWidget* AWindow)
    {
        QString Text = QString::fromLatin1(AWindow->metaObject()->className()) + QLatin1String(" | ")
            + AWindow->windowTitle();
        if (auto* Box = qobject_cast<QMessageBox*>(AWindow))
            Text += QLatin1String(" | ") + Box->text();
        return Text;
    }

private:
    static TModalDriver*& Current()
    {
        static TModalDriver* Driver = nullptr;
        return Driver;
    }

    void Poll()
    {
        if (FStopped)
            return;
        // The next poll is due before this one may enter a nested loop.
        QTimer::singleShot(10, this, [this] { Poll(); });
        QWidget* Modal = QApplication::activeModalWidget();
        if (!Modal || !Modal->isVisible() || IsWaitWindow(Modal))
            return;
        if (Modal->property("tstAnswered").toBool()) {
            // A step that failed half-way leaves its window open: close it.
            if (Modal == FAnswered && FAnsweredAt.elapsed() > 15000) {
                Unexpected.append(QLatin1String("still open: ") + Describe(Modal));
                FAnswered = nullptr;
                if (auto* Dialog = qobject_cast<QDialog*>(Modal))
                    QTimer::singleShot(0, Dialog, &QDialog::reject);
            }
            return;
        }
        Modal->setProperty("tstAnswered", true);
        FAnswered = Modal;
        FAnsweredAt.start();
        Seen.append(Describe(Modal));
        if (FSteps.isEmpty()) {
            Unexpected.append(Describe(Modal));
            QPointer<QWidget> Window(Modal);
            QTimer::singleShot(0, Modal, [Window] {
                if (auto* Dialog = qobject_cast<QDialog*>(Window.data()))
                    Dialog->reject();
            });
            return;
        }
        const TStep Step = FSteps.takeFirst();
        Step(Modal);
    }

    QList<TStep> FSteps;
    bool FStopped = false;
    QPointer<QWidget> FAnswered;
    QElapsedTimer FAnsweredAt;
};
