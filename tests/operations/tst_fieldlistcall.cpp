// The pure parts of "Set Meta Data": the NULL argument list, the text of the
// field-list call with its quoted procedure name, the 8-bit form of the chosen
// name, and reading the argument count from the procedure list.
#include "untCodePage.h"
#include "untColumnSync.h"
#include "untDataError.h"

#include <QtTest>

// Checks the helpers behind Set Meta Data that need no database, without an application object.
// Each check is a Qt data-driven pair: the _data slot adds named rows and its partner fetches one
// row at a time. callText builds its argument list with BuildNullArguments, so the call text is
// checked on the list that helper really makes. CodePageText is checked on chosen rows and on the
// whole set of characters it must keep, and each result is fed back in. ArgumentCountFromList is
// checked for its count and, on rows expecting -1, for the message of the TDataError it throws.
class TTestFieldListCall : public QObject
{
    Q_OBJECT
private slots:
    void nullArguments_data();
    void nullArguments();
    void callText_data();
    void callText();
    void ansiName_data();
    void ansiName();
    void everyCodePageCharacterIsKept();
    void argumentCount_data();
    void argumentCount();
};

void TTestFieldListCall::nullArguments_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    // Zero and any negative count, down to the most negative int, give an empty list, not an
    // error.
    QTest::newRow("negative") << -3 << "";
    QTest::newRow("most negative") << std::numeric_limits<int>::min() << "";
    QTest::newRow("zero") << 0 << "";
    // From one on, the list is n copies of NULL joined by commas with no blanks: n = 3 gives
    // NULL,NULL,NULL.
    QTest::newRow("one") << 1 << "NULL";
    QTest::newRow("two") << 2 << "NULL,NULL";
    QTest::newRow("three") << 3 << "NULL,NULL,NULL";
}

void TTestFieldListCall::nullArguments()
{
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(BuildNullArguments(n), expected);
}

void TTestFieldListCall::callText_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    // The name goes inside brackets and one blank always follows it, so with n = 0 the text ends
    // in that blank.
    QTest::newRow("no parameters keeps the blank") << "Order_View" << 0 << "EXEC [Order_View] ";
    QTest::newRow("two parameters") << "Report_View" << 2 << "EXEC [Report_View] NULL,NULL";
    QTest::newRow("letter case and blanks unchanged") << "my Report_view" << 1 << "EXEC [my Report_view] NULL";
    // A dot gets no special treatment: the whole name sits in one pair of brackets.
    QTest::newRow("schema-like name stays one identifier") << "dbo.X_View" << 0 << "EXEC [dbo.X_View] ";
    // Each ] in the name is written as ]], so only the bracket the call adds closes the
    // identifier: a]b_View gives [a]]b_View].
    QTest::newRow("a ] is doubled") << "a]b_View" << 0 << "EXEC [a]]b_View] ";
    // A stored name cannot end the identifier and add a statement.
    QTest::newRow("statement after the name")
        << "X_View]; DROP TABLE MetaData_Views; --" << 0 << "EXEC [X_View]]; DROP TABLE MetaData_Views; --] ";
    // Quote marks are left as they are, since inside brackets they are plain characters.
    QTest::newRow("quotes stay inside") << "O'Neil\"s_View" << 1 << "EXEC [O'Neil\"s_View] NULL";
}

void TTestFieldListCall::callText()
{
    QFETCH(QString, procedure);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(FieldListCall(procedure, BuildNullArguments(n)), expected);
}

void TTestFieldListCall::ansiName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ASCII") << "Customer_List" << "Customer_List";
    QTest::newRow("Latin-1 letters") << QString::fromUtf8("Café_Übersicht") << QString::fromUtf8("Café_Übersicht");
    QTest::newRow("Windows-1252 extras") << QString::fromUtf8("€‚ƒ„…Š‹ŒŽ‘’“”•–—˜™š›œžŸ")
                                         << QString::fromUtf8("€‚ƒ„…Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
    // Each character the code page lacks becomes one ?: Ĉ and Ω both turn into ?.
    QTest::newRow("outside the code page") << QString::fromUtf8("Ĉost_Ωmega") << "?ost_?mega";
    // U+0080 becomes ? even though the code page has a byte 0x80, because it puts another
    // character there.
    QTest::newRow("a C1 control the code page uses for another character") << QString(QChar(0x80)) << "?";
    QTest::newRow("one ? per character, not per UTF-16 unit") << QString::fromUtf8("a😀b") << "a?b";
    QTest::newRow("empty") << QString() << QString();
}

void TTestFieldListCall::ansiName()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // the chosen name as the database's 8-bit code page holds it
    QCOMPARE(CodePageText(text), expected);
    // A second pass must change nothing, so every expected text lies inside the code page and ?
    // itself is kept.
    QCOMPARE(CodePageText(expected), expected);
}

void TTestFieldListCall::everyCodePageCharacterIsKept()
{
    // Latin-1 from 0xA0 and the characters Windows-1252 puts at 0x80..0x9F
    QString Kept;
    // Starts at 0x20 and stops before 0x7F, so the control codes and DEL are not part of this
    // check.
    for (char16_t Code = 0x20; Code < 0x7F; ++Code)
        Kept.append(QChar(Code));
    for (char16_t Code = 0xA0; Code <= 0xFF; ++Code)
        Kept.append(QChar(Code));
    // This list has four characters more than the Windows-1252 row of ansiName.
    Kept += QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
    QCOMPARE(CodePageText(Kept), Kept);
}

void TTestFieldListCall::argumentCount_data()
{
    QTest::addColumn<int>("listRows");
    QTest::addColumn<QVariant>("paramCount");
    QTest::addColumn<QVariant>("chosen");
    QTest::addColumn<int>("expected");  // -1: an error
    QTest::addColumn<QString>("message");

    // paramCount stands for the count the list holds for the chosen entry; when the entry is
    // found, that value comes back as the result.
    QTest::newRow("entry with parameters") << 5 << QVariant(2) << QVariant("Report_View") << 2 << "";
    QTest::newRow("entry without parameters") << 5 << QVariant(0) << QVariant("Order_View") << 0 << "";
    // An empty list is reported even when a name is chosen.
    QTest::newRow("empty list") << 0 << QVariant() << QVariant("Order_View") << -1
                                << "The list of view procedures is empty: no procedure can be called";
    // A null QVariant and an empty string both count as no choice.
    QTest::newRow("no value") << 5 << QVariant() << QVariant() << -1 << "No view procedure is chosen";
    QTest::newRow("empty value") << 5 << QVariant() << QVariant("") << -1 << "No view procedure is chosen";
    // A chosen name with no count behind it is reported as missing from the list, with the name
    // quoted in the message.
    QTest::newRow("value not in the list") << 5 << QVariant() << QVariant("Gone_View") << -1
                                           << "The view procedure 'Gone_View' is not in the list of view procedures";
}

void TTestFieldListCall::argumentCount()
{
    QFETCH(int, listRows);
    QFETCH(QVariant, paramCount);
    QFETCH(QVariant, chosen);
    QFETCH(int, expected);
    QFETCH(QString, message);

    // Rows with a count compare the result and stop; rows with -1 must throw, and reaching QFAIL
    // means nothing was thrown.
    if (expected >= 0) {
        QCOMPARE(ArgumentCountFromList(listRows, paramCount, chosen), expected);
        return;
    }
    try {
        ArgumentCountFromList(listRows, paramCount, chosen);
        QFAIL("no error");
    } catch (const TDataError& Error) {
        // The message is compared exactly, and the expected texts have no closing full stop.
        QCOMPARE(Error.Message(), message);
    }
}

QTEST_APPLESS_MAIN(TTestFieldListCall)
#include "tst_fieldlistcall.moc"
