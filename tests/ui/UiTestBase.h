// Shared set-up of the window tests: a test server with a fresh, bootstrapped
// database per test, the program's data module connected to it, a side
// connection to seed and check rows, and a watcher that answers message boxes.
#pragma once

#include "TestServer.h"
#include "untDataModule.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <memory>

struct TUiFixture
{
    TTestServer Server;
    QString Database;
    std::unique_ptr<TdmData> Dm;
    std::unique_ptr<TSqlHelper> Sql;

    // The served application (navigation tables and procedures), connected and
    // bootstrapped by the data module, which becomes dmData.
    bool Start()
    {
        Database = TTestServer::UniqueDatabaseName();
        TTestServer::TOptions Options;
        Options.Databases << Database;
        Options.Inits << Database + QLatin1Char('=') + TTestServer::Fixture(QStringLiteral("navigation.sql"))
                      << Database + QLatin1Char('=') + TTestServer::Fixture(QStringLiteral("procedures.sql"));
        if (!Server.Start(Options))
            return false;
        Dm = std::make_unique<TdmData>();
        dmData = Dm.get();
        if (!Dm->QuorvilConnected(Server.DataSource(), QStringLiteral("sa"), QStringLiteral("x"), Database))
            return false;
        Sql = std::make_unique<TSqlHelper>(Server, Database);
        return Sql->IsOpen();
    }

    bool Exec(const QString& ABatch)
    {
        const bool Ok = Sql->Exec(ABatch);
        if (!Ok)
            qWarning("%s", qPrintable(Sql->Error()));
        return Ok;
    }

    QVariant Scalar(const QString& ASql) { return Sql->Scalar(ASql); }
};

// Answers every modal message box that opens while it lives: records its text
// and presses the button the test chose (OK, or the next queued answer).
class TBoxWatcher : public QObject
{
public:
    TBoxWatcher()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        FTimer.start();
    }

    // Texts of the boxes seen, in order.
    QStringList Texts;
    QStringList Titles;
    QList<QMessageBox::Icon> Icons;
    // Answers for the boxes to come (buttons); OK (or the escape button) after them.
    QList<QMessageBox::StandardButton> Answers;

    void Clear()
    {
        Texts.clear();
        Titles.clear();
        Icons.clear();
    }

private:
    void Poll()
    {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box || Box == FLast)
            return;
        FLast = Box;
        Texts << Box->text();
        Titles << Box->windowTitle();
        Icons << Box->icon();
        QAbstractButton* Button = nullptr;
        if (!Answers.isEmpty())
            Button = Box->button(Answers.takeFirst());
        if (!Button)
            Button = Box->button(QMessageBox::Ok);
        if (!Button)
            Button = Box->escapeButton();
        QPointer<QAbstractButton> Later(Button);
        QTimer::singleShot(0, Box, [Later] {
            if (Later)
                Later->click();
        });
    }

    QTimer FTimer;
    QPointer<QMessageBox> FLast;
};

// A key as the platform delivers it: to the open drop-down, if any, else to the
// widget with the focus. Item views close their editors through queued calls,
// so those run before the next key.
inline void Key(int AKey, const QString& AText = QString(), Qt::KeyboardModifiers AModifiers = Qt::NoModifier)
{
    QWidget* Target = QApplication::activePopupWidget();
    if (!Target)
        Target = QApplication::focusWidget();
    QVERIFY2(Target, "no widget has the focus");
    QTest::sendKeyEvent(QTest::Press, Target, Qt::Key(AKey), AText, AModifiers);
    QTest::sendKeyEvent(QTest::Release, Target, Qt::Key(AKey), AText, AModifiers);
    QCoreApplication::processEvents();
}

// Types text key by key, wherever the keys go.
inline void Type(const QString& AText)
{
    for (QChar Char : AText) {
        const ushort Code = Char.toUpper().unicode();
        const int KeyCode = (Code >= 'A' && Code <= 'Z') || (Code >= '0' && Code <= '9') ? int(Code) : int(Qt::Key_unknown);
        Key(KeyCode, QString(Char));
    }
}

// Gives a widget the focus as the administrator would, and waits for it.
inline bool FocusOn(QWidget* AWidget)
{
    AWidget->activateWindow();
    AWidget->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([AWidget] { return AWidget->hasFocus(); }, 1000);
}
