// Shared set-up of the window tests: a test server with a fresh, bootstrapped
// database per test, the program's data module connected to it, a side
// connection to seed and check rows; TModalAnswerer answers the message boxes.
#pragma once

#include "ModalAnswerer.h"
#include "TestServer.h"
#include "untDataModule.h"

#include <QApplication>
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
