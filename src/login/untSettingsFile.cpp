// The settings file's path, its reading, and where the password is kept.
#include "untSettingsFile.h"

#include "untIniFile.h"
#include "untPasswordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

QString& TestingFolder()
{
    static QString Folder;
    return Folder;
}

QString Cut(const QString& AValue)
{
    if (AValue.size() <= MaxSettingLength)
        return AValue;
    QString Result = AValue.left(MaxSettingLength);
    // Half a character would be no character at all.
    if (Result.back().isHighSurrogate())
        Result.chop(1);
    return Result;
}

void RestrictToOwner(const QString& APath)
{
    QFile::setPermissions(APath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A key's value and the file it came from.
struct TFoundSetting
{
    QString File;
    QString Value;
};

// The per-user file's value where it has the key, else the site file's.
std::optional<TFoundSetting> LayeredValue(const TSettingsFiles& AFiles, const QString& ASection, const QString& AKey)
{
    for (const QString& File : {AFiles.User, AFiles.Site}) {
        if (File.isEmpty())
            continue;
        if (std::optional<QString> Value = ReadIniValue(File, ASection, AKey))
            return TFoundSetting{File, *Value};
    }
    return std::nullopt;
}

} // namespace

QString SettingsFilePathFor(const QString& AExecutablePath)
{
    qsizetype Separator = AExecutablePath.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    Separator = qMax(Separator, AExecutablePath.lastIndexOf(QLatin1Char('\\')));
#endif
    return AExecutablePath.left(Separator + 1) + SettingsFileName;
}

QString SettingsFilePath()
{
    if (!TestingFolder().isEmpty())
        return QDir(TestingFolder()).absoluteFilePath(SettingsFileName);
    return SettingsFilePathFor(QCoreApplication::applicationFilePath());
}

void SetSettingsFolderForTesting(const QString& AFolder)
{
    TestingFolder() = AFolder;
}

QString UserSettingsFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .absoluteFilePath(SettingsFileName);
}

bool SettingsFileExists(const QString& APath)
{
    const QFileInfo Info(APath);
    return Info.exists() && !Info.isDir();
}

bool SettingsFileWritable(const QString& APath)
{
    const QFileInfo Info(APath);
    if (Info.exists()) {
        // Opened to append and closed: nothing in it changes.
        QFile File(APath);
        return !Info.isDir() && File.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    QTemporaryFile Probe(Info.absolutePath() + QStringLiteral("/.QuorvilProperties-XXXXXX"));
    return Probe.open();
}

TSettingsFiles FindSettingsFiles()
{
    TSettingsFiles Files;
    Files.Site = SettingsFilePath();
    if (!SettingsFileWritable(Files.Site))
        Files.User = UserSettingsFilePath();
    return Files;
}

bool SettingsFilesExist(const TSettingsFiles& AFiles)
{
    return SettingsFileExists(AFiles.Site) || (!AFiles.User.isEmpty() && SettingsFileExists(AFiles.User));
}

QString SettingsFileForWriting()
{
    const TSettingsFiles Files = FindSettingsFiles();
    if (!Files.User.isEmpty())
        QDir().mkpath(QFileInfo(Files.User).absolutePath());
    return Files.Written();
}

QString ReadSetting(const QString& APath, const QString& ASection, const QString& AKey)
{
    return Cut(ReadIniString(APath, ASection, AKey));
}

TLoginSettings ReadLoginSettings(const QString& APath)
{
    return ReadLoginSettings(TSettingsFiles{APath, QString()});
}

TLoginSettings ReadLoginSettings(const TSettingsFiles& AFiles)
{
    const auto Value = [&AFiles](const QString& ASection, const QString& AKey) -> std::optional<QString> {
        if (std::optional<TFoundSetting> Found = LayeredValue(AFiles, ASection, AKey))
            return Found->Value;
        return std::nullopt;
    };
    TLoginSettings Settings;
    Settings.Server = Cut(Value(QuorvilSection, ServerKey).value_or(QString()));
    Settings.User = Cut(Value(QuorvilSection, UserKey).value_or(QString()));
    Settings.Database = Cut(Value(DatabaseSection, DatabaseKey).value_or(QString()));
    const bool UserOwnsLogin = !AFiles.User.isEmpty() && ReadIniValue(AFiles.User, QuorvilSection, UserKey);
    const QString LoginFile = UserOwnsLogin ? AFiles.User : AFiles.Site;
    if (const std::optional<QString> InFile = ReadIniValue(LoginFile, QuorvilSection, PasswordKey))
        Settings.Password = Cut(*InFile);
    else
        Settings.Password = Cut(ReadStoredPassword(PasswordStoreKey(LoginFile)).value_or(QString()));
    return Settings;
}

TEncryptionSettings ReadEncryptionSettings(const TSettingsFiles& AFiles)
{
    const auto Value = [&AFiles](const QString& AKey) {
        return LayeredValue(AFiles, QuorvilSection, AKey).value_or(TFoundSetting());
    };
    TEncryptionSettings Settings;
    Settings.Encrypt = Cut(Value(EncryptKey).Value);
    Settings.TrustServerCertificate = Cut(Value(TrustServerCertificateKey).Value);
    const TFoundSetting Certificate = Value(CertificateFileKey);
    if (!Certificate.Value.trimmed().isEmpty())
        Settings.CertificateFile =
            QFileInfo(Certificate.File).absoluteDir().absoluteFilePath(Cut(Certificate.Value).trimmed());
    return Settings;
}

std::optional<int> ReadRequestTimeout(const TSettingsFiles& AFiles)
{
    const std::optional<TFoundSetting> Found = LayeredValue(AFiles, QuorvilSection, RequestTimeoutKey);
    if (!Found)
        return std::nullopt;
    const QString Text = Found->Value.trimmed();
    for (const QChar Char : Text) {
        if (Char < QLatin1Char('0') || Char > QLatin1Char('9'))
            return std::nullopt;
    }
    bool Ok = false;
    const qlonglong Seconds = Text.toLongLong(&Ok);
    if (!Ok || Seconds > MaxRequestTimeoutSeconds)
        return std::nullopt;
    return int(Seconds);
}

QString PasswordStoreKey(const QString& APath)
{
    return QDir::toNativeSeparators(QFileInfo(APath).absoluteFilePath());
}

TPasswordPlace SavePassword(const QString& APath, const QString& APassword, bool AUseStore)
{
    if (AUseStore && !APassword.isEmpty() && WriteStoredPassword(PasswordStoreKey(APath), APassword)) {
        DeleteIniKey(APath, QuorvilSection, PasswordKey);
        return TPasswordPlace::CredentialStore;
    }
    if (!APassword.isEmpty()) {
        // Restricted before the password goes in; the rewrite keeps the mode.
        if (SettingsFileExists(APath))
            RestrictToOwner(APath);
    }
    WriteIniString(APath, QuorvilSection, PasswordKey, APassword);
    if (!APassword.isEmpty())
        RestrictToOwner(APath);
    if (AUseStore)
        DeleteStoredPassword(PasswordStoreKey(APath));
    return TPasswordPlace::SettingsFile;
}
