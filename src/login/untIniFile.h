// Reading and writing single values of an INI file, the way the Windows profile
// functions do: a hand-written file is read as written (";" and "," inside a
// value, backslashes, non-ASCII text), and a write changes one line and keeps
// every other line, comment and blank as it was.
#pragma once

#include <QString>
#include <exception>
#include <optional>

// A file that cannot be read or written; the message names its full path.
class TIniFileError : public std::exception
{
public:
    explicit TIniFileError(const QString& AMessage);
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FWhat.constData(); }

private:
    QString FMessage;
    QByteArray FWhat;
};

// The value of a key in INI text, or nothing when the section or the key is
// missing. Section and key names are compared without regard to case; blanks and
// tabs around names and values are dropped, then one pair of matching quotes
// around the value; a line whose first non-blank character is ";" is a comment.
// The first matching key wins.
std::optional<QString> IniTextValue(const QString& AText, const QString& ASection, const QString& AKey);

// AText with the key set to AValue (every occurrence removed when AValue holds none):
// the first matching key line is replaced; a new key goes after the last entry of
// its section, a new section at the end. ALineBreak is used for new lines.
// A value that would not read back as written is put in quotes.
// Throws TIniFileError for a value holding a line break.
QString IniTextWithValue(const QString& AText, const QString& ASection, const QString& AKey,
                         const std::optional<QString>& AValue, const QString& ALineBreak);

// The file's value of a key; nothing when the file, section or key is missing or
// the file cannot be read.
std::optional<QString> ReadIniValue(const QString& AFileName, const QString& ASection, const QString& AKey);
// As ReadIniValue, with the empty text for a missing value.
QString ReadIniString(const QString& AFileName, const QString& ASection, const QString& AKey);

// Sets one key, creating the file and the section when missing. The file is
// replaced as a whole or not at all; its encoding and line breaks are kept.
// Throws TIniFileError "Unable to write to <full path>".
void WriteIniString(const QString& AFileName, const QString& ASection, const QString& AKey,
                    const QString& AValue);
// Removes a key (every occurrence in the section); nothing happens when the file
// or the key is missing. Throws TIniFileError like WriteIniString.
void DeleteIniKey(const QString& AFileName, const QString& ASection, const QString& AKey);
