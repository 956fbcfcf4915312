// The answerer of modal windows.
#include "ModalAnswerer.h"

#include "untINICreate.h"
#include "untWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

// The answerer running; two would answer each other's windows.
TModalAnswerer*& Current()
{
    static TModalAnswerer* Answerer = nullptr;
    return Answerer;
}

// Marks a window as answered for as long as it stays open, whichever answerer
// answered it: a window shown again later (a dialog kept for reuse) is new.
class TAnsweredMark : public QObject
{
public:
    explicit TAnsweredMark(QWidget* AWindow)
        : QObject(AWindow)
    {
        AWindow->installEventFilter(this);
    }
    bool Open = true;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::Hide && Open) {
            Open = false;
            AWatched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

bool Answered(const QWidget* AWindow)
{
    for (const QObject* Child : AWindow->children())
        if (const auto* Mark = dynamic_cast<const TAnsweredMark*>(Child); Mark && Mark->Open)
            return true;
    return false;
}

} // namespace

TModalAnswerer::TModalAnswerer(TBoxes ABoxes)
    : FBoxes(ABoxes)
{
    if (Current())
        qFatal("TModalAnswerer: another answerer is still running");
    Current() = this;
    Poll();
}

TModalAnswerer::~TModalAnswerer()
{
    FStopped = true;
    Current() = nullptr;
}

void TModalAnswerer::Clear()
{
    Texts.clear();
    Titles.clear();
    Icons.clear();
}

void TModalAnswerer::ClickLater(QAbstractButton* AButton)
{
    QPointer<QAbstractButton> Button(AButton);
    QTimer::singleShot(0, AButton, [Button] {
        if (Button)
            Button->click();
    });
}

void TModalAnswerer::Type(QWidget* AWidget, const QString& AText)
{
    for (QChar Char : AText) {
        if (Char.unicode() >= 0x20 && Char.unicode() < 0x7f)
            QTest::keyClick(AWidget, char(Char.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, AWidget, Qt::Key_unknown, QString(Char), Qt::NoModifier);
    }
}

QWidget* TModalAnswerer::Child(QWidget* AWindow, const char* AName)
{
    QWidget* Widget = AWindow->findChild<QWidget*>(QLatin1String(AName));
    if (!Widget)
        qWarning("no child %s", AName);
    return Widget;
}

QString TModalAnswerer::Describe(QWidget* AWindow)
{
    QString Text = QString::fromLatin1(AWindow->metaObject()->className()) + QLatin1String(" | ")
        + AWindow->windowTitle();
    if (auto* Box = qobject_cast<QMessageBox*>(AWindow))
        Text += QLatin1String(" | ") + Box->text();
    return Text;
}

TModalAnswerer::TStep TModalAnswerer::OkMessage()
{
    return Press(QMessageBox::Ok);
}

TModalAnswerer::TStep TModalAnswerer::Press(QMessageBox::StandardButton AButton)
{
    return [AButton](QWidget* AWindow) {
        auto* Box = qobject_cast<QMessageBox*>(AWindow);
        QVERIFY(Box);
        ClickLater(Box->button(AButton));
    };
}

TModalAnswerer::TStep TModalAnswerer::CloseWindow()
{
    return [](QWidget* AWindow) {
        QPointer<QWidget> Window(AWindow);
        QTimer::singleShot(0, AWindow, [Window] {
            if (Window)
                Window->close();
        });
    };
}

TModalAnswerer::TStep TModalAnswerer::LogIn(const QString& AServer, const QString& AUser, const QString& APassword,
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

TModalAnswerer::TStep TModalAnswerer::Cancel()
{
    return [](QWidget* AWindow) {
        QVERIFY(qobject_cast<TfrmINICreate*>(AWindow));
        ClickLater(qobject_cast<QPushButton*>(Child(AWindow, "btnCancel")));
    };
}

TModalAnswerer::TStep TModalAnswerer::AddView(const QString& AName)
{
    return [AName](QWidget* AWindow) {
        auto* Name = qobject_cast<QLineEdit*>(Child(AWindow, "teViewName"));
        QVERIFY2(Name, qPrintable(Describe(AWindow)));
        Name->setFocus();
        QTest::keyClicks(Name, AName);
        QTest::mouseClick(qobject_cast<QPushButton*>(Child(AWindow, "btnOK")), Qt::LeftButton);
    };
}

void TModalAnswerer::Poll()
{
    if (FStopped)
        return;
    // The next poll is due before this one may enter a nested loop.
    QTimer::singleShot(10, this, [this] { Poll(); });
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal || !Modal->isVisible() || IsWaitWindow(Modal) || qobject_cast<QProgressDialog*>(Modal))
        return;
    if (Answered(Modal)) {
        // A step that failed half-way leaves its window open: close it.
        if (Modal == FAnswered && FAnsweredAt.elapsed() > 15000) {
            Unexpected.append(QLatin1String("still open: ") + Describe(Modal));
            FAnswered = nullptr;
            Reject(Modal);
        }
        return;
    }
    new TAnsweredMark(Modal);
    FAnswered = Modal;
    FAnsweredAt.start();
    Seen.append(Describe(Modal));
    auto* Box = qobject_cast<QMessageBox*>(Modal);
    if (Box) {
        Texts << Box->text();
        Titles << Box->windowTitle();
        Icons << Box->icon();
        if (FBoxes == TBoxes::Answer) {
            AnswerBox(Box);
            return;
        }
    }
    if (FSteps.isEmpty()) {
        Unexpected.append(Describe(Modal));
        Reject(Modal);
        return;
    }
    const TStep Step = FSteps.takeFirst();
    Step(Modal);
}

void TModalAnswerer::AnswerBox(QMessageBox* ABox)
{
    QAbstractButton* Button = nullptr;
    if (!Buttons.isEmpty())
        Button = ABox->button(Buttons.takeFirst());
    if (!Button)
        Button = ABox->button(QMessageBox::Ok);
    if (!Button)
        Button = ABox->escapeButton();
    ClickLater(Button);
}

void TModalAnswerer::Reject(QWidget* AWindow)
{
    QPointer<QWidget> Window(AWindow);
    QTimer::singleShot(0, AWindow, [Window] {
        if (auto* Dialog = qobject_cast<QDialog*>(Window.data()))
            Dialog->reject();
    });
}
