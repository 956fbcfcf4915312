// The ":Name" parameter syntax: which markers are parameters, where names end,
// and what the driver receives in their place.
#include "untSqlParams.h"

#include <QtTest>

class TTestQueryParameters : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TTestQueryParameters::parse_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("none") << "SELECT * FROM MetaData_Views" << "SELECT * FROM MetaData_Views" << QStringList();
    QTest::newRow("at end") << "WHERE ViewID = :ViewID" << "WHERE ViewID = ?" << QStringList{"ViewID"};
    QTest::newRow("ends at comma and paren")
        << "VALUES (:ViewID,:ProcName,:FieldPos)" << "VALUES (?,?,?)"
        << QStringList{"ViewID", "ProcName", "FieldPos"};
    QTest::newRow("ends at blank, arithmetic follows")
        << "FieldPos = :FiledPos3 - 1" << "FieldPos = ? - 1" << QStringList{"FiledPos3"};
    QTest::newRow("ends at semicolon") << "SELECT :A;SELECT :B" << "SELECT ?;SELECT ?" << QStringList{"A", "B"};
    QTest::newRow("ends at line break") << "SELECT :A\nFROM t\r\nWHERE :B\t= 1"
                                        << "SELECT ?\nFROM t\r\nWHERE ?\t= 1" << QStringList{"A", "B"};
    // Only the listed characters end a name: an operator right after it is part of it.
    QTest::newRow("operator is part of name") << "SELECT :A+1" << "SELECT ?" << QStringList{"A+1"};
    QTest::newRow("every occurrence its own") << "SELECT :X, :x, :X" << "SELECT ?, ?, ?"
                                              << QStringList{"X", "x", "X"};
    QTest::newRow("single quotes") << "SELECT ':A', :B" << "SELECT ':A', ?" << QStringList{"B"};
    QTest::newRow("doubled quote inside literal")
        << "SELECT 'it''s :A', :B" << "SELECT 'it''s :A', ?" << QStringList{"B"};
    QTest::newRow("double quotes") << "SELECT \":A\" FROM t WHERE x = :B" << "SELECT \":A\" FROM t WHERE x = ?"
                                   << QStringList{"B"};
    QTest::newRow("backquotes") << "SELECT `:A`, :B" << "SELECT `:A`, ?" << QStringList{"B"};
    QTest::newRow("other quote kinds inside a literal")
        << "SELECT 'a\"b:`c', :D" << "SELECT 'a\"b:`c', ?" << QStringList{"D"};
    QTest::newRow("unclosed literal hides the rest") << "SELECT 'abc :A" << "SELECT 'abc :A" << QStringList();
    QTest::newRow("lone colon stays") << "SELECT 1 : 2, :)" << "SELECT 1 : 2, :)" << QStringList();
    QTest::newRow("colon at end stays") << "SELECT :" << "SELECT :" << QStringList();
    QTest::newRow("double colon stays") << "GRANT SELECT ON SCHEMA::dbo TO x" << "GRANT SELECT ON SCHEMA::dbo TO x"
                                        << QStringList();
    QTest::newRow("swap batch")
        << "UPDATE MetaData_Columns SET FieldPos = :FiledPos4 - 1 WHERE ViewID = :ViewID4 AND FieldPos = @TempPos"
        << "UPDATE MetaData_Columns SET FieldPos = ? - 1 WHERE ViewID = ? AND FieldPos = @TempPos"
        << QStringList{"FiledPos4", "ViewID4"};
}

void TTestQueryParameters::parse()
{
    QFETCH(QString, sql);
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    const TParsedSql Parsed = ParseSqlParameters(sql);
    QCOMPARE(Parsed.Text, text);
    QCOMPARE(Parsed.Names, names);
}

QTEST_APPLESS_MAIN(TTestQueryParameters)
#include "tst_queryparameters.moc"
