// The 8-bit code page of the served database's text columns. Its collation,
// SQL_Latin1_General_CP1_CI_AS, stores VARCHAR text in Windows-1252; the
// server turns a character outside it into "?".
#pragma once

#include <QString>

// The text as a VARCHAR column holds it: each character Windows-1252 lacks
// becomes one "?".
QString CodePageText(const QString& AText);
// Whether a VARCHAR column holds the text unchanged.
bool FitsCodePage(const QString& AText);
