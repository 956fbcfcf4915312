// CSV records and files.
#include "untCsvWriter.h"

#include <QSaveFile>
#include <stdexcept>

QString CsvField(const QString& AText)
{
    const bool Quoted = AText.contains(QLatin1Char(',')) || AText.contains(QLatin1Char('"'))
        || AText.contains(QLatin1Char('\r')) || AText.contains(QLatin1Char('\n'));
    if (!Quoted)
        return AText;
    QString Inner = AText;
    Inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + Inner + QLatin1Char('"');
}

QByteArray CsvDocument(const QList<QStringList>& ARecords)
{
    QString Text;
    for (const QStringList& Record : ARecords) {
        for (int I = 0; I < Record.size(); ++I) {
            if (I > 0)
                Text += QLatin1Char(',');
            Text += CsvField(Record.at(I));
        }
        Text += QLatin1String("\r\n");
    }
    return Text.toUtf8();
}

void WriteCsvFile(const QString& APath, const QList<QStringList>& ARecords)
{
    QSaveFile File(APath);
    const QByteArray Data = CsvDocument(ARecords);
    if (!File.open(QIODevice::WriteOnly) || File.write(Data) != Data.size() || !File.commit())
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(APath, File.errorString()).toStdString());
}
