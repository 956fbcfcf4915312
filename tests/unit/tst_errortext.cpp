// The server's own message out of a driver's diagnostic text: vendor prefixes
// and SQLSTATE go, the server's words (brackets included) stay.
#include "untDataError.h"

#include <QtTest>

class TTestErrorText : public QObject
{
    Q_OBJECT
private slots:
    void strip_data();
    void strip();
    void split_data();
    void split();
};

void TTestErrorText::strip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("freetds") << "[FreeTDS][SQL Server]Invalid object name 'X'." << "Invalid object name 'X'.";
    QTest::newRow("microsoft") << "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Login failed for user 'sa'."
                               << "Login failed for user 'sa'.";
    QTest::newRow("driver manager") << "[unixODBC][Driver Manager]Data source name not found"
                                    << "Data source name not found";
    QTest::newRow("server text in brackets stays") << "[FreeTDS][SQL Server][dbo].[T] is locked"
                                                   << "[dbo].[T] is locked";
    QTest::newRow("plain") << "CommandText does not return a result set" << "CommandText does not return a result set";
}

void TTestErrorText::strip()
{
    QFETCH(QString, text);
    QTEST(StripDriverPrefixes(text), "message");
}

void TTestErrorText::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("qt 6.4 join")
        << "[FreeTDS][SQL Server]Unable to connect to data source [FreeTDS][SQL Server]Login failed for user 'sa'."
        << QStringList{"Unable to connect to data source", "Login failed for user 'sa'."};
    QTest::newRow("newer qt with states")
        << "[FreeTDS][SQL Server]Invalid object name 'X'., 42S02"
        << QStringList{"Invalid object name 'X'."};
    QTest::newRow("two states")
        << "[FreeTDS][SQL Server]A [FreeTDS][SQL Server]B, 08001;08S01" << QStringList{"A", "B"};
}

void TTestErrorText::split()
{
    QFETCH(QString, text);
    QTEST(SplitDriverMessages(text), "messages");
}

QTEST_APPLESS_MAIN(TTestErrorText)
#include "tst_errortext.moc"
