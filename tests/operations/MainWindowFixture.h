// The main window made as the program makes it, on a test's server: its
// settings file written into a folder of the test's own, then the window.
#pragma once

#include "untApplication.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QFile>
#include <QTemporaryDir>

// The settings file that makes the window connect to ADatabase on the server
// at ADataSource, written into ASettingsFolder with AExtraSettings (lines of
// the [Quorvil] section) and put in force; false when it cannot be written.
inline bool WriteMainWindowSettings(const QString& ADataSource, const QString& ADatabase,
                                    const QTemporaryDir& ASettingsFolder, const QString& AExtraSettings = QString())
{
    QFile Settings(ASettingsFolder.filePath(SettingsFileName));
    if (!Settings.open(QIODevice::WriteOnly))
        return false;
    Settings.write(QStringLiteral("[Quorvil]\nServer=%1\nUser=sa\nPassword=x\n%3[Database]\nDatabase=%2\n")
                       .arg(ADataSource, ADatabase, AExtraSettings)
                       .toUtf8());
    Settings.close();
    SetSettingsFolderForTesting(ASettingsFolder.path());
    ClearProgramEndRequestForTesting();
    return true;
}

// The window (frmMain), connected by its creation handler to ADatabase on the
// server at ADataSource; null when the settings file cannot be written.
inline TfrmMain* OpenMainWindow(const QString& ADataSource, const QString& ADatabase,
                                const QTemporaryDir& ASettingsFolder)
{
    if (!WriteMainWindowSettings(ADataSource, ADatabase, ASettingsFolder))
        return nullptr;
    auto* Window = new TfrmMain;
    frmMain = Window;
    return Window;
}
