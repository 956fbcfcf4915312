// The ":Name" parameter syntax of the query texts: found once, bound by position.
#pragma once

#include <QString>
#include <QStringList>

struct TParsedSql
{
    QString Text;       // the SQL with every parameter replaced by a "?" marker
    QStringList Names;  // one entry per marker, in order of occurrence
};

// A parameter is a colon followed by its name; the name ends at a blank, a tab,
// a line break, ")", "," or ";", or at the end of the text. Nothing between
// single quotes, double quotes or backquotes is a parameter. A colon followed by
// one of those delimiters (or by another colon, as in T-SQL's "::") stays text.
TParsedSql ParseSqlParameters(const QString& ASql);
