// INI values read and written line by line. QSettings is not used: it takes ";"
// in a value for a comment and "," for a list separator, turns backslashes into
// escapes, reads only UTF-8, and rewrites the whole file in its own layout.
#include "untIniFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QVector>

TIniFileError::TIniFileError(const QString& AMessage)
    : FMessage(AMessage), FWhat(AMessage.toUtf8())
{
}

namespace {

struct TLine
{
    QString Body;    // without its line break
    QString Break;   // "\n", "\r\n", or empty for a last line without one
};

// A line ends at "\r\n", "\n" or a lone "\r" (files from old Macintosh
// editors): a lone "\r" left inside a line would glue a key written after it
// to that line, and the key would never read back.
QVector<TLine> SplitLines(const QString& AText)
{
    QVector<TLine> Lines;
    qsizetype Start = 0;
    const qsizetype Size = AText.size();
    while (Start < Size) {
        qsizetype End = Start;
        while (End < Size && AText.at(End) != QLatin1Char('\n') && AText.at(End) != QLatin1Char('\r'))
            ++End;
        TLine Line;
        Line.Body = AText.mid(Start, End - Start);
        if (End < Size && AText.at(End) == QLatin1Char('\r') && End + 1 < Size
            && AText.at(End + 1) == QLatin1Char('\n'))
            Line.Break = QStringLiteral("\r\n");
        else if (End < Size)
            Line.Break = QString(AText.at(End));
        Start = End + Line.Break.size();
        Lines.append(Line);
    }
    return Lines;
}

QString JoinLines(const QVector<TLine>& ALines)
{
    QString Text;
    for (const TLine& Line : ALines)
        Text += Line.Body + Line.Break;
    return Text;
}

bool IsBlank(QChar AChar)
{
    return AChar == QLatin1Char(' ') || AChar == QLatin1Char('\t');
}

// Only blanks and tabs: other white space (a no-break space, say) is part of a
// value as written.
QString TrimBlanks(const QString& AText)
{
    qsizetype Begin = 0;
    qsizetype End = AText.size();
    while (Begin < End && IsBlank(AText.at(Begin)))
        ++Begin;
    while (End > Begin && IsBlank(AText.at(End - 1)))
        --End;
    return AText.mid(Begin, End - Begin);
}

bool IsQuote(QChar AChar)
{
    return AChar == QLatin1Char('"') || AChar == QLatin1Char('\'');
}

// What a line is: a section header (with its name), a key line (with key and
// raw value), or anything else (blank, comment, stray text).
struct TParsedLine
{
    enum { Other, Section, Key } Kind = Other;
    QString Name;
    QString Value;
};

TParsedLine ParseLine(const QString& ABody)
{
    TParsedLine Result;
    const QString Text = TrimBlanks(ABody);
    if (Text.isEmpty() || Text.startsWith(QLatin1Char(';')))
        return Result;
    if (Text.startsWith(QLatin1Char('['))) {
        const qsizetype Close = Text.indexOf(QLatin1Char(']'));
        Result.Kind = TParsedLine::Section;
        Result.Name = TrimBlanks(Close < 0 ? Text.mid(1) : Text.mid(1, Close - 1));
        return Result;
    }
    const qsizetype Equals = Text.indexOf(QLatin1Char('='));
    if (Equals < 0)
        return Result;
    Result.Kind = TParsedLine::Key;
    Result.Name = TrimBlanks(Text.left(Equals));
    Result.Value = TrimBlanks(Text.mid(Equals + 1));
    return Result;
}

QString Unquote(const QString& AValue)
{
    if (AValue.size() >= 2 && IsQuote(AValue.front()) && AValue.back() == AValue.front())
        return AValue.mid(1, AValue.size() - 2);
    return AValue;
}

// The value as it must be written to read back unchanged.
QString EncodeValue(const QString& AKey, const QString& AValue)
{
    if (AValue.contains(QLatin1Char('\n')) || AValue.contains(QLatin1Char('\r')))
        throw TIniFileError(QStringLiteral("The %1 cannot contain a line break").arg(AKey));
    const bool NeedsQuotes = !AValue.isEmpty()
        && (IsBlank(AValue.front()) || IsBlank(AValue.back())
            || (AValue.size() >= 2 && IsQuote(AValue.front()) && AValue.back() == AValue.front()));
    return NeedsQuotes ? QLatin1Char('"') + AValue + QLatin1Char('"') : AValue;
}

bool SameName(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// A file's text and how it was stored, so that a rewrite keeps both.
struct TIniFileText
{
    bool Exists = false;
    QString Text;
    QByteArray Bom;
    QStringConverter::Encoding Encoding = QStringConverter::Utf8;
};

QStringConverter::Encoding LegacyEncoding()
{
#ifdef Q_OS_WIN
    return QStringConverter::System;   // the ANSI code page Windows programs wrote
#else
    return QStringConverter::Latin1;
#endif
}

TIniFileText Decode(const QByteArray& AData)
{
    TIniFileText Result;
    Result.Exists = true;
    QByteArray Data = AData;
    if (Data.startsWith("\xEF\xBB\xBF")) {
        Result.Bom = Data.left(3);
    } else if (Data.startsWith("\xFF\xFE")) {
        Result.Bom = Data.left(2);
        Result.Encoding = QStringConverter::Utf16LE;
    } else if (Data.startsWith("\xFE\xFF")) {
        Result.Bom = Data.left(2);
        Result.Encoding = QStringConverter::Utf16BE;
    }
    Data.remove(0, Result.Bom.size());
    QStringDecoder Decoder(Result.Encoding, QStringConverter::Flag::Stateless);
    Result.Text = Decoder(Data);
    if (Decoder.hasError() && Result.Bom.isEmpty()) {
        // Not UTF-8: a file written by an older tool in the local 8-bit code page.
        Result.Encoding = LegacyEncoding();
        QStringDecoder Legacy(Result.Encoding, QStringConverter::Flag::Stateless);
        Result.Text = Legacy(Data);
    }
    return Result;
}

QByteArray Encode(const TIniFileText& AFile)
{
    QStringEncoder Encoder(AFile.Encoding, QStringConverter::Flag::Stateless);
    QByteArray Data = Encoder(AFile.Text);
    bool Fits = !Encoder.hasError();
    if (AFile.Encoding == QStringConverter::Latin1) {
        for (QChar Char : AFile.Text) {
            if (Char.unicode() > 0xFF) {
                Fits = false;
                break;
            }
        }
    }
    if (!Fits) {
        // A value the old code page cannot hold: the whole file moves to UTF-8,
        // which the reader recognises.
        return AFile.Text.toUtf8();
    }
    return AFile.Bom + Data;
}

QString UnableToWrite(const QString& AFileName)
{
    return QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(AFileName));
}

// Reads the file for a rewrite: a file that exists but cannot be read must not
// be replaced by one holding only the new value.
TIniFileText LoadForWriting(const QString& AFileName)
{
    QFile File(AFileName);
    if (!File.exists())
        return TIniFileText();
    if (!File.open(QIODevice::ReadOnly))
        throw TIniFileError(UnableToWrite(AFileName));
    return Decode(File.readAll());
}

void Save(const QString& AFileName, const TIniFileText& AFile)
{
    QSaveFile File(AFileName);
    // In a folder where no new file can be made, an existing file is still
    // written in place, as the profile functions do.
    File.setDirectWriteFallback(true);
    if (!File.open(QIODevice::WriteOnly))
        throw TIniFileError(UnableToWrite(AFileName));
    const QByteArray Data = Encode(AFile);
    if (File.write(Data) != Data.size() || !File.commit())
        throw TIniFileError(UnableToWrite(AFileName));
}

QString NewFileLineBreak()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

QString LineBreakOf(const QString& AText)
{
    for (const TLine& Line : SplitLines(AText)) {
        if (!Line.Break.isEmpty())
            return Line.Break;
    }
    return NewFileLineBreak();
}

void SetValue(const QString& AFileName, const QString& ASection, const QString& AKey,
              const std::optional<QString>& AValue)
{
    TIniFileText File = LoadForWriting(AFileName);
    if (!File.Exists && !AValue)
        return;
    const QString Text = IniTextWithValue(File.Text, ASection, AKey, AValue, LineBreakOf(File.Text));
    if (File.Exists && Text == File.Text)
        return;
    File.Text = Text;
    Save(AFileName, File);
}

} // namespace

std::optional<QString> IniTextValue(const QString& AText, const QString& ASection, const QString& AKey)
{
    bool InSection = false;
    for (const TLine& Line : SplitLines(AText)) {
        const TParsedLine Parsed = ParseLine(Line.Body);
        if (Parsed.Kind == TParsedLine::Section)
            InSection = SameName(Parsed.Name, ASection);
        else if (InSection && Parsed.Kind == TParsedLine::Key && SameName(Parsed.Name, AKey))
            return Unquote(Parsed.Value);
    }
    return std::nullopt;
}

QString IniTextWithValue(const QString& AText, const QString& ASection, const QString& AKey,
                         const std::optional<QString>& AValue, const QString& ALineBreak)
{
    const QString NewLine = AValue ? AKey + QLatin1Char('=') + EncodeValue(AKey, *AValue) : QString();
    QVector<TLine> Lines = SplitLines(AText);

    bool InSection = false;
    bool InFirstSection = false;     // later sections of the same name get no new keys
    bool SectionSeen = false;
    qsizetype SectionEnd = -1;       // after the first matching section's last non-blank line
    bool Done = false;
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        const TParsedLine Parsed = ParseLine(Lines[I].Body);
        if (Parsed.Kind == TParsedLine::Section) {
            InSection = SameName(Parsed.Name, ASection);
            InFirstSection = InSection && !SectionSeen;
            if (InFirstSection) {
                SectionSeen = true;
                SectionEnd = I + 1;
            }
            continue;
        }
        if (!InSection)
            continue;
        if (Parsed.Kind == TParsedLine::Key && SameName(Parsed.Name, AKey)) {
            if (!AValue) {
                Lines.remove(I);
                --I;
                continue;
            }
            if (!Done) {
                Lines[I].Body = NewLine;
                Done = true;
            }
        }
        // Blank lines before the next section are the gap between sections.
        if (InFirstSection && !TrimBlanks(Lines[I].Body).isEmpty())
            SectionEnd = I + 1;
    }
    if (!AValue || Done)
        return JoinLines(Lines);

    if (SectionSeen) {
        if (SectionEnd > 0 && Lines[SectionEnd - 1].Break.isEmpty())
            Lines[SectionEnd - 1].Break = ALineBreak;
        Lines.insert(SectionEnd, TLine{NewLine, ALineBreak});
        return JoinLines(Lines);
    }

    if (!Lines.isEmpty()) {
        if (Lines.back().Break.isEmpty())
            Lines.back().Break = ALineBreak;
        if (!TrimBlanks(Lines.back().Body).isEmpty())
            Lines.append(TLine{QString(), ALineBreak});
    }
    Lines.append(TLine{QLatin1Char('[') + ASection + QLatin1Char(']'), ALineBreak});
    Lines.append(TLine{NewLine, ALineBreak});
    return JoinLines(Lines);
}

std::optional<QString> ReadIniValue(const QString& AFileName, const QString& ASection, const QString& AKey)
{
    QFile File(AFileName);
    if (!File.open(QIODevice::ReadOnly))
        return std::nullopt;
    return IniTextValue(Decode(File.readAll()).Text, ASection, AKey);
}

QString ReadIniString(const QString& AFileName, const QString& ASection, const QString& AKey)
{
    return ReadIniValue(AFileName, ASection, AKey).value_or(QString());
}

void WriteIniString(const QString& AFileName, const QString& ASection, const QString& AKey,
                    const QString& AValue)
{
    SetValue(AFileName, ASection, AKey, AValue);
}

void DeleteIniKey(const QString& AFileName, const QString& ASection, const QString& AKey)
{
    SetValue(AFileName, ASection, AKey, std::nullopt);
}
