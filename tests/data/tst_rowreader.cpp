// Rows read straight from the ODBC statement (untRowReader) against the values
// QODBC gives for the same result: same types, same nulls, same text, and the
// text QODBC loses kept whole.
#include "DataChecks.h"
#include "TestFixture.h"
#include "untConnection.h"

#include <QtTest>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// The rows QODBC itself reads, value by value, on the test's own connection.
QVector<QVariantList> QodbcRows(const QString& AConnectionName, const QString& ASql)
{
    // A failing exec returns no rows, so a failure here is compared as an empty result.
    QVector<QVariantList> Rows;
    QSqlQuery Q(QSqlDatabase::database(AConnectionName, false));
    Q.setForwardOnly(true);
    if (!Q.exec(ASql))
        return Rows;
    // Skips results without a select, such as counts from CREATE and INSERT, until the first one
    // that returns rows.
    while (!Q.isSelect() && Q.nextResult()) {
    }
    while (Q.next()) {
        QVariantList Row;
        for (int I = 0; I < Q.record().count(); ++I)
            Row.append(Q.value(I));
        Rows.append(Row);
    }
    return Rows;
}

QString Describe(const QVariant& AValue)
{
    // Joins the type name, null or set, and the text, so that a difference in type or nullness is
    // seen even when the text is equal, as with NULL against ''.
    return QStringLiteral("%1/%2/%3").arg(QLatin1String(AValue.typeName()))
        .arg(AValue.isNull() ? QStringLiteral("null") : QStringLiteral("set"), AValue.toString());
}

} // namespace

class TTestRowReader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sameValuesAsQodbc_data();
    void sameValuesAsQodbc();
    void textQodbcLosesComesWhole_data();
    void textQodbcLosesComesWhole();
    void failureAfterRowsIsTheServersError();

private:
    // Is made anew in init for each test function, so no temporary table or state carries over
    // from one function to the next.
    std::unique_ptr<TTestFixture> F;
    QString FHelper;
};

void TTestRowReader::init()
{
    F = std::make_unique<TTestFixture>();
    QVERIFY2(F->StartBootstrapped(), qPrintable(F->Server.Error()));
    // A second, plain QODBC connection: the reference.
    FHelper = QStringLiteral("RowReaderReference");
    QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), FHelper);
    // A reference connection through FreeTDS to the fixture's own server and database.
    Db.setDatabaseName(QStringLiteral("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;UID=sa;PWD=x;DATABASE=%2;"
                                      "ClientCharset=UTF-8;")
                           .arg(F->Server.Port()).arg(F->Database));
    Db.setConnectOptions(QStringLiteral("SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3"));
    QVERIFY(Db.open());
}

void TTestRowReader::cleanup()
{
    {
        // The handle is kept in its own scope so that it is destroyed before removeDatabase, which
        // Qt expects once no handle is alive.
        QSqlDatabase Db = QSqlDatabase::database(FHelper, false);
        Db.close();
    }
    QSqlDatabase::removeDatabase(FHelper);
    // Removes the reference connection before the fixture goes, so it never outlives its server.
    F.reset();
}

void TTestRowReader::sameValuesAsQodbc_data()
{
    QTest::addColumn<QString>("sql");
    // Bound buffers (known lengths) and value by value (VARCHAR(MAX), or a
    // column type left to QODBC in the same result).
    const QString Typed = QStringLiteral(
        "CREATE TABLE #T (a VARCHAR (10) NULL, b BIT NULL, c INT NULL, d BIGINT NULL, e TINYINT NULL, "
        "f SMALLINT NULL, g NVARCHAR (10) NULL, h VARCHAR (MAX) NULL)\n"
        "INSERT INTO #T VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)\n"
        "INSERT INTO #T VALUES ('', 1, 0, 6, 0, -8, N'', '')\n"
        "INSERT INTO #T VALUES ('x y', 0, -5, -6000000000, 255, 32767, N'\u00e9\u20ac', 'z')\n"
        "INSERT INTO #T VALUES ('\u00e9\u00e9\u00e9\u00e9', 1, 2147483647, 9, 7, 0, N'abcdefghij', "
        "'xy')\n");
    // Seven columns with known widths; "value by value" adds h, a VARCHAR (MAX) column, to the
    // same rows.
    QTest::newRow("bound columns") << Typed + QStringLiteral("SELECT a, b, c, d, e, f, g FROM #T");
    QTest::newRow("value by value") << Typed + QStringLiteral("SELECT a, b, c, d, e, f, g, h FROM #T");
    // DATETIME and DECIMAL are left to QODBC within a result that also has a bound column.
    QTest::newRow("left to QODBC") << Typed
        + QStringLiteral("SELECT a, CAST('2024-01-02T03:04:05' AS DATETIME) AS dt, CAST(1.5 AS DECIMAL (5, 2)) AS n FROM #T");
    QTest::newRow("no rows") << QStringLiteral("SELECT name FROM sysobjects WHERE 1 = 0");
    QTest::newRow("counts before the rows") << QStringLiteral("EXEC Counted_View");
}

void TTestRowReader::sameValuesAsQodbc()
{
    QFETCH(QString, sql);
    const QVector<QVariantList> Expected = QodbcRows(FHelper, sql);
    // Run reads the rows of the batch from the same SQL; each value must match QODBC's in type,
    // nullness and text.
    const TResultSet Result = F->Dm->Connection->Run(sql, {}, true);
    QCOMPARE(Result.Rows.size(), Expected.size());
    for (int Row = 0; Row < Expected.size(); ++Row) {
        QCOMPARE(Result.Rows.at(Row).size(), Expected.at(Row).size());
        for (int Column = 0; Column < Expected.at(Row).size(); ++Column)
            QCOMPARE(Describe(Result.Rows.at(Row).at(Column)), Describe(Expected.at(Row).at(Column)));
    }
}

void TTestRowReader::textQodbcLosesComesWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("type");
    // QODBC (Qt 6.4) gives null for these: characters of two or three bytes in
    // UTF-8 that fill the column, and long values of VARCHAR (MAX) columns.
    QTest::newRow("varchar filled with two-byte characters") << QString(10, QChar(0xe9)) << QStringLiteral("VARCHAR (10)");
    QTest::newRow("nvarchar filled with three-byte characters") << QString(10, QChar(0x20ac)) << QStringLiteral("NVARCHAR (10)");
    QTest::newRow("long value in pieces") << QString(5000, QChar(0x20ac)) + QStringLiteral("end")
                                         << QStringLiteral("NVARCHAR (MAX)");
    QTest::newRow("long varchar in pieces") << QString(3000, QChar(0xe9)) + QStringLiteral("end")
                                           << QStringLiteral("VARCHAR (MAX)");
    QTest::newRow("long plain text in pieces") << QStringLiteral("xy").repeated(3000) << QStringLiteral("VARCHAR (MAX)");
}

void TTestRowReader::textQodbcLosesComesWhole()
{
    QFETCH(QString, text);
    QFETCH(QString, type);
    // A temporary table of the given type gets the text through the ? marker and is read back
    // within the same batch.
    const QString Sql = QStringLiteral("CREATE TABLE #L (v %1 NULL)\nINSERT INTO #L VALUES (?)\nSELECT v FROM #L").arg(type);
    const TResultSet Result = F->Dm->Connection->Run(Sql, {QVariant(text)}, true);
    QCOMPARE(Result.Rows.size(), 1);
    QCOMPARE(Result.Rows.at(0).at(0).toString(), text);
}

void TTestRowReader::failureAfterRowsIsTheServersError()
{
    const TDataError Error = CatchDataError([this] {
        // The division fails at the row where CustomerID is 2, so the error comes after rows have
        // already been read.
        F->Dm->Connection->Run(QStringLiteral("SELECT 10 / (CustomerID - 2) AS q FROM Customers ORDER BY CustomerID"), {},
                               true);
    });
    QCOMPARE(Error.NativeError(), 8134);
    QCOMPARE(Error.Message(), QStringLiteral("Divide by zero error encountered."));
    // The connection goes on.
    QCOMPARE(F->Dm->Connection->Run(QStringLiteral("SELECT 1 AS one"), {}, true).Rows.size(), 1);
}

QTEST_GUILESS_MAIN(TTestRowReader)
#include "tst_rowreader.moc"
