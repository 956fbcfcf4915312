// Windows-1252, as the served database's VARCHAR columns store text.
#include "untCodePage.h"

#include <QList>

namespace {

// The characters Windows-1252 puts at 0x80..0x9F; a 0 marks the five bytes it
// leaves undefined, which map to the C1 control of the same number.
const char16_t HighRow[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool InCodePage(char32_t ACode)
{
    if (ACode < 0x80 || (ACode >= 0xA0 && ACode <= 0xFF))
        return true;
    for (int I = 0; I < 32; ++I) {
        if (HighRow[I] != 0 ? ACode == HighRow[I] : ACode == char32_t(0x80 + I))
            return true;
    }
    return false;
}

} // namespace

QString CodePageText(const QString& AText)
{
    if (FitsCodePage(AText))
        return AText;
    QString Result;
    Result.reserve(AText.size());
    for (const char32_t Code : AText.toUcs4()) {
        if (InCodePage(Code))
            Result.append(QChar(char16_t(Code)));
        else
            Result.append(QLatin1Char('?'));
    }
    return Result;
}

bool FitsCodePage(const QString& AText)
{
    for (const QChar Char : AText) {
        if (Char.unicode() >= 0x80 && !InCodePage(Char.unicode()))
            return false;
    }
    return true;
}
