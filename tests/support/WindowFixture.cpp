// The window-level part of the tests' fixture.
#include "WindowFixture.h"

#include "untApplication.h"
#include "untDbLookup.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

bool WriteSettingsFile(const QString& AFolder, const QString& ADataSource, const QString& ADatabase,
                       const QString& AExtraSettings, const QString& ALogin, const QString& APassword)
{
    QFile Settings(QDir(AFolder).filePath(SettingsFileName));
    if (!Settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Settings.write(QStringLiteral("[Quorvil]\nServer=%1\nUser=%2\nPassword=%3\n%5[Database]\nDatabase=%4\n")
                       .arg(ADataSource, ALogin, APassword, ADatabase, AExtraSettings)
                       .toUtf8());
    return Settings.flush();
}

TWindowFixture::~TWindowFixture()
{
    delete Window;
    frmMain = nullptr;
    SetSettingsFolderForTesting(QString());
}

bool TWindowFixture::WriteSettings(const QString& AExtraSettings)
{
    if (!WriteSettingsFile(SettingsDir.path(), Server.DataSource(), Database, AExtraSettings))
        return false;
    SetSettingsFolderForTesting(SettingsDir.path());
    ClearProgramEndRequestForTesting();
    return true;
}

bool TWindowFixture::Prepare(const QString& ASeed, const QString& AExtraSettings)
{
    if (!Start() || !Connect() || !Exec(ASeed))
        return false;
    Dm->Connection->Close();
    return WriteSettings(AExtraSettings);
}

TfrmMain* TWindowFixture::MakeWindow()
{
    Window = new TfrmMain;
    frmMain = Window;
    return ProgramEndRequested() ? nullptr : Window;
}

bool TWindowFixture::OpenWindow()
{
    if (!MakeWindow()) {
        qWarning("the start-up asked the program to end");
        return false;
    }
    Window->show();
    return QTest::qWaitForWindowActive(Window);
}

QWidget* TWindowFixture::WindowWidget() const
{
    return Window;
}

void TWindowFixture::Click(const char* AButton)
{
    QTest::mouseClick(Child<QPushButton>(AButton), Qt::LeftButton);
}

void TWindowFixture::ShowPage(const char* APageControl, const char* APage)
{
    Child<QTabWidget>(APageControl)->setCurrentWidget(Child<QWidget>(APage));
}

bool TWindowFixture::PickView(int AViewID)
{
    auto* Views = Child<TDBLookupComboBox>("luViews");
    if (!Views)
        return false;
    Views->showPopup();
    // The drop-down takes the keyboard once the platform has shown it.
    if (!QTest::qWaitFor([Views] { return QGuiApplication::focusWindow() == Views->Popup()->windowHandle(); }))
        return false;
    const int Row = Views->ListModel()->RowOfKey(AViewID);
    if (Row < 0)
        return false;
    Views->Pick(Row);
    // The window manager gives the window back its activation.
    Window->activateWindow();
    return QTest::qWaitForWindowActive(Window);
}

bool TWindowFixture::Usable() const
{
    return Child<QWidget>("luViews")->isEnabled() && Child<QWidget>("btnNewView")->isEnabled()
        && Child<QWidget>("cxButton1")->isEnabled() && !QApplication::activeModalWidget()
        && !QApplication::overrideCursor();
}

void Key(int AKey, const QString& AText, Qt::KeyboardModifiers AModifiers)
{
    QWidget* Target = QApplication::activePopupWidget();
    if (!Target)
        Target = QApplication::focusWidget();
    QVERIFY2(Target, "no widget has the focus");
    QTest::sendKeyEvent(QTest::Press, Target, Qt::Key(AKey), AText, AModifiers);
    QTest::sendKeyEvent(QTest::Release, Target, Qt::Key(AKey), AText, AModifiers);
    QCoreApplication::processEvents();
}

void Type(const QString& AText)
{
    for (QChar Char : AText) {
        const ushort Code = Char.toUpper().unicode();
        const int KeyCode = (Code >= 'A' && Code <= 'Z') || (Code >= '0' && Code <= '9') ? int(Code) : int(Qt::Key_unknown);
        Key(KeyCode, QString(Char));
    }
}

bool FocusOn(QWidget* AWidget)
{
    AWidget->activateWindow();
    AWidget->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([AWidget] { return AWidget->hasFocus(); }, 1000);
}
