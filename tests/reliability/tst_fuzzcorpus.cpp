// Every file of the fuzzers' corpora, seeds and findings alike, run through the
// same targets in the normal build: what a fuzzer once broke stays fixed.
#include "FuzzTargets.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

class TTestFuzzCorpus : public QObject
{
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
};

void TTestFuzzCorpus::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("file");
    const QDir Corpus(QStringLiteral(QUORVIL_FUZZ_CORPUS));
    for (const char* Target : {"sqlparams", "inifile", "tdspacket"}) {
        QDirIterator Files(Corpus.filePath(QLatin1String(Target)), QDir::Files);
        int Count = 0;
        while (Files.hasNext()) {
            const QString File = Files.next();
            QTest::addRow("%s/%s", Target, qPrintable(QFileInfo(File).fileName())) << QString::fromLatin1(Target) << File;
            ++Count;
        }
        QVERIFY2(Count > 0, Target);
    }
}

void TTestFuzzCorpus::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, file);
    QFile Input(file);
    QVERIFY(Input.open(QIODevice::ReadOnly));
    const QByteArray Data = Input.readAll();
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Data.constData());
    // A broken property aborts the program, which fails the test.
    if (target == QLatin1String("sqlparams"))
        FuzzSqlParameters(Bytes, size_t(Data.size()));
    else if (target == QLatin1String("inifile"))
        FuzzSettingsFile(Bytes, size_t(Data.size()));
    else
        FuzzTdsMessage(Bytes, size_t(Data.size()));
}

QTEST_GUILESS_MAIN(TTestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
