// The settings file QuorvilProperties.ini: beside the executable, or, where that
// folder cannot be written, the user's own beneath the site's; its sections and
// keys, reading the four connection settings and storing the password in the
// safest place there is.
#pragma once

#include "untEncryption.h"

#include <QString>

#include <optional>

inline const QString SettingsFileName = QStringLiteral("QuorvilProperties.ini");
inline const QString QuorvilSection = QStringLiteral("Quorvil");
inline const QString ServerKey = QStringLiteral("Server");
inline const QString UserKey = QStringLiteral("User");
inline const QString PasswordKey = QStringLiteral("Password");
inline const QString EncryptKey = QStringLiteral("Encrypt");
inline const QString TrustServerCertificateKey = QStringLiteral("TrustServerCertificate");
inline const QString CertificateFileKey = QStringLiteral("CertificateFile");
inline const QString RequestTimeoutKey = QStringLiteral("RequestTimeout");
inline const QString DatabaseSection = QStringLiteral("Database");
inline const QString DatabaseKey = QStringLiteral("Database");

// The longest value read; a longer one is cut to its first characters.
inline constexpr int MaxSettingLength = 2047;

// The executable's full path cut after its last separator, then the file name.
QString SettingsFilePathFor(const QString& AExecutablePath);
// The settings file of this program, beside its executable; the working folder
// plays no part.
QString SettingsFilePath();
// Puts the settings file into AFolder instead (empty: beside the executable
// again), so that tests need not write beside the test program.
void SetSettingsFolderForTesting(const QString& AFolder);

// The per-user settings file, in the user's configuration folder
// (QStandardPaths::AppConfigLocation, e.g. ~/.config/Quorvil/).
QString UserSettingsFilePath();

// A file at that path (a folder of that name is none).
bool SettingsFileExists(const QString& APath);

// Whether the settings file at APath can be written: it exists and opens for
// writing, or it is missing and its folder takes a new file. Found by trying,
// as permission bits do not tell for root, access lists, read-only mounts or
// Windows' protected folders.
bool SettingsFileWritable(const QString& APath);

// The settings files in use. The file beside the executable is the first
// choice; when it cannot be written, the per-user file is the one written and
// read, with the file beside the executable, when there is one, read beneath it
// as the site's defaults.
struct TSettingsFiles
{
    QString Site;   // beside the executable
    QString User;   // the per-user file; empty while the site file can be written
    // The file that "Log In" writes.
    const QString& Written() const { return User.isEmpty() ? Site : User; }
};
TSettingsFiles FindSettingsFiles();
// Whether there is any file to read.
bool SettingsFilesExist(const TSettingsFiles& AFiles);
// The file "Log In" writes, its folder made when missing; writing it throws
// TIniFileError "Unable to write to <its path>" when neither place can be
// written.
QString SettingsFileForWriting();

// A value of the file, cut to MaxSettingLength; empty when the file, the section
// or the key is missing.
QString ReadSetting(const QString& APath, const QString& ASection, const QString& AKey);

struct TLoginSettings
{
    QString Server;
    QString User;
    QString Password;
    QString Database;
};

// The four settings. The password is the file's "Password" when the file has
// that key (files written where no credential store exists, and older files),
// else the one kept for this file in the credential store.
TLoginSettings ReadLoginSettings(const QString& APath);
// The four settings of the files in use. With a per-user file, each of "Server",
// "User" and "Database" is its value there when it has the key (an empty value
// included), else the site file's; the password goes with the user name: it is
// read, as above, from the file that gave "User" (the site file when neither
// has it).
TLoginSettings ReadLoginSettings(const TSettingsFiles& AFiles);

// The encryption settings of section "Quorvil" of the files in use, each as the
// per-user file has it, else as the site file does (they are checked when the
// connection is made); a relative CertificateFile is taken from the folder of
// the file that names it.
TEncryptionSettings ReadEncryptionSettings(const TSettingsFiles& AFiles);

// The longest request time-out the file may set, in seconds (24 days): the
// drivers count it in milliseconds, in 32 bits.
inline constexpr int MaxRequestTimeoutSeconds = 2147483;

// The request time-out of section "Quorvil" (RequestTimeout, in seconds, 0 for
// no limit), as the per-user file has it, else the site file; none, so that
// the default applies, when neither has the key or its value is not a whole
// number from 0 to MaxRequestTimeoutSeconds.
std::optional<int> ReadRequestTimeout(const TSettingsFiles& AFiles);

// The name under which the credential store keeps the password of a settings
// file: the file's full path, so that each installation has its own.
QString PasswordStoreKey(const QString& APath);

// Where SavePassword put the password.
enum class TPasswordPlace { CredentialStore, SettingsFile };

// Stores the password of the settings file at APath. With a credential store
// (AUseStore) a non-empty password goes there and any copy in the file is
// removed; otherwise it is written to the file as "Password", and the file is
// made readable and writable by its owner only. An empty password is written
// to the file: there is nothing to hide. Throws TIniFileError when the file
// cannot be written.
TPasswordPlace SavePassword(const QString& APath, const QString& APassword, bool AUseStore);
