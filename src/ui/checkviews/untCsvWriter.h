// CSV as RFC 4180 writes it, in UTF-8: what "Export…" of the views check saves.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A field as it stands in a record: enclosed in double quotes, each double
// quote doubled, when it holds a comma, a double quote, a CR or an LF.
QString CsvField(const QString& AText);

// The records, each ended by CRLF, as UTF-8 (no byte-order mark).
QByteArray CsvDocument(const QList<QStringList>& ARecords);

// Writes the records to APath, replacing the file only once all is written.
// Throws std::runtime_error with the reason when it cannot.
void WriteCsvFile(const QString& APath, const QList<QStringList>& ARecords);
