// Parsing of ":Name" parameters into positional "?" markers.
#include "untSqlParams.h"

namespace {

bool IsNameDelimiter(QChar C)
{
    return C == QLatin1Char(' ') || C == QLatin1Char('\t') || C == QLatin1Char('\r')
        || C == QLatin1Char('\n') || C == QLatin1Char(')') || C == QLatin1Char(',')
        || C == QLatin1Char(';');
}

bool IsQuote(QChar C)
{
    return C == QLatin1Char('\'') || C == QLatin1Char('"') || C == QLatin1Char('`');
}

} // namespace

TParsedSql ParseSqlParameters(const QString& ASql)
{
    TParsedSql Result;
    Result.Text.reserve(ASql.size());
    QChar OpenQuote;  // null while outside quotes
    const qsizetype Length = ASql.size();
    for (qsizetype I = 0; I < Length; ++I) {
        const QChar C = ASql.at(I);
        if (!OpenQuote.isNull()) {
            // A doubled quote inside a literal closes and reopens it, which this
            // toggling handles without special cases.
            if (C == OpenQuote)
                OpenQuote = QChar();
            Result.Text.append(C);
            continue;
        }
        if (IsQuote(C)) {
            OpenQuote = C;
            Result.Text.append(C);
            continue;
        }
        if (C == QLatin1Char(':')) {
            if (I + 1 < Length && ASql.at(I + 1) == QLatin1Char(':')) {
                Result.Text.append(QLatin1String("::"));
                ++I;
                continue;
            }
            qsizetype End = I + 1;
            while (End < Length && !IsNameDelimiter(ASql.at(End)))
                ++End;
            if (End == I + 1) {
                Result.Text.append(C);
                continue;
            }
            Result.Names.append(ASql.mid(I + 1, End - I - 1));
            Result.Text.append(QLatin1Char('?'));
            I = End - 1;
            continue;
        }
        Result.Text.append(C);
    }
    return Result;
}
