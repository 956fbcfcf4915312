// The window-level part of the tests' fixture: TTestFixture's server and data
// module, plus the settings file in a folder of the fixture's own and the main
// window made as the program makes it, whose creation handler connects with
// that file. Keys as the platform delivers them, for any window.
//
//   TWindowFixture F;
//   QVERIFY(F.StartBootstrapped());
//   QVERIFY(F.WriteSettings());
//   QVERIFY(F.OpenWindow());             // made, shown and active
//   F.Click("btnApply");
#pragma once

#include "TestFixture.h"

#include <QString>
#include <QTemporaryDir>
#include <QWidget>

class TfrmMain;

// The settings file that makes the program connect as ALogin to ADatabase on
// the server at ADataSource, with AExtraSettings (lines of its [Quorvil]
// section), written into AFolder; false when it cannot be written.
bool WriteSettingsFile(const QString& AFolder, const QString& ADataSource, const QString& ADatabase,
                       const QString& AExtraSettings = QString(), const QString& ALogin = QStringLiteral("sa"),
                       const QString& APassword = QStringLiteral("x"));

class TWindowFixture : public TTestFixture
{
public:
    using TTestFixture::TTestFixture;
    ~TWindowFixture() override;

    // The settings file for the fixture's database, with AExtraSettings,
    // written into SettingsDir and put in force.
    bool WriteSettings(const QString& AExtraSettings = QString());
    // The served application, bootstrapped by the data module and seeded with
    // ASeed; then the data module's connection closed and the settings file
    // written, so that the window, once made, connects as at start-up.
    bool Prepare(const QString& ASeed, const QString& AExtraSettings = QString());
    // The main window (frmMain), made as the program makes it; null when the
    // start-up asked the program to end.
    TfrmMain* MakeWindow();
    // Made, shown and active; false, with a warning, when any step fails.
    bool OpenWindow();

    template <typename T = QWidget>
    T* Child(const char* AName) const
    {
        T* Widget = WindowWidget()->template findChild<T*>(QLatin1String(AName));
        if (!Widget)
            qWarning("no control %s", AName);
        return Widget;
    }
    void Click(const char* AButton);
    void ShowPage(const char* APageControl, const char* APage);
    // Picks a view in the view selector as a click in its list does.
    bool PickView(int AViewID);
    // Whether the window still takes work: the view selector, "..." and the
    // refresh button are enabled and no modal window is left open.
    bool Usable() const;

    QTemporaryDir SettingsDir;
    TfrmMain* Window = nullptr;

private:
    QWidget* WindowWidget() const;
};

// A key as the platform delivers it: to the open drop-down, if any, else to the
// widget with the focus. Item views close their editors through queued calls,
// so those run before the next key.
void Key(int AKey, const QString& AText = QString(), Qt::KeyboardModifiers AModifiers = Qt::NoModifier);
// Types text key by key, wherever the keys go.
void Type(const QString& AText);
// Gives a widget the focus as the administrator would, and waits for it.
bool FocusOn(QWidget* AWidget);
