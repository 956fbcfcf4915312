// Odd input driven through the windows: integer boxes given letters, blanks and
// numbers beyond 32 bits; texts of 10,000 characters; control characters; text
// outside the database's 8-bit code page; quotes, brackets, semicolons and "--"
// as captions, view names and procedure names. Each is refused with a clear
// error or stored as the column can hold it, and the window shows what the
// database holds.
#include "WindowOperations.h"

#include <QClipboard>
#include <QPlainTextEdit>

namespace {

// Puts text into the focused box as a paste does (an edit by the user).
void Paste(const QString& AText)
{
    // The text goes through the clipboard and Ctrl+V, so the box takes it as a user's edit rather
    // than a programmatic setText. Whatever the clipboard held is overwritten.
    QApplication::clipboard()->setText(AText);
    Key(Qt::Key_V, QString(), Qt::ControlModifier);
}

// This repeats a to z, so Letters(28) is the alphabet followed by "ab". Letters(100) is therefore
// exactly the first 100 characters of Letters(10000), which lets a truncated value be expected as
// a shorter call.
QString Letters(int ACount)
{
    QString Text;
    Text.reserve(ACount);
    for (int I = 0; I < ACount; ++I)
        Text += QChar('a' + I % 26);
    return Text;
}

// The box must be a QLineEdit or a QPlainTextEdit, because the second cast is used without a
// check.
QString BoxText(QWidget* ABox)
{
    if (auto* Line = qobject_cast<QLineEdit*>(ABox))
        return Line->text();
    return qobject_cast<QPlainTextEdit*>(ABox)->toPlainText();
}

// One text holds a quote, doubled closing brackets, a semicolon, a statement and a comment. The
// rows using it expect it stored and shown exactly as typed.
const char* const OddName = "O'Brien]]; DROP TABLE MetaData_Views --";

} // namespace

class TTestBadInput : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void viewSettingBoxes_data();
    void viewSettingBoxes();
    void gridCells_data();
    void gridCells();
    void viewNames_data();
    void viewNames();
    void procedureNames_data();
    void procedureNames();

private:
    std::unique_ptr<TWindowFixture> F;
};

// Each test row gets a fresh server, seed, settings file and window, so one row's writes never
// reach the next. cleanup destroys them all.
void TTestBadInput::init()
{
    F = std::make_unique<TWindowFixture>(TTestFixture::TServerKind::Restartable);
    QVERIFY(F->Prepare(WindowSeed));
    QVERIFY(F->OpenWindow());
}

void TTestBadInput::cleanup()
{
    F.reset();
}

void TTestBadInput::viewSettingBoxes_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("stored");   // the column's value after Apply
    QTest::addColumn<QString>("error");     // part of the error box's text; empty: no box

    // Before is the page size seeded for view 2 ("Orders", 20), which refused rows expect
    // unchanged. Null is a typed null int, expected when only blanks are pasted.
    const QVariant Before(20);
    const QVariant Null(QMetaType::fromType<int>());
    // Each tuple becomes a row for the page-size box on tcPager. For example, "2147483648" is one
    // past the largest 32-bit int and is refused, while "-2147483648" fits and is stored.
    for (const auto& [Name, Text, Stored, Error] : std::initializer_list<std::tuple<const char*, QString, QVariant, QString>>{
             {"letters", "abc", Before, "'abc' is not a valid integer value"},
             {"letters after digits", "12a", Before, "'12a' is not a valid integer value"},
             {"blanks", "   ", Null, ""},
             {"blanks around digits", " 42 ", 42, ""},
             {"beyond 32 bits", "4294967296", Before, "'4294967296' is not a valid integer value"},
             {"one past the largest", "2147483648", Before, "'2147483648' is not a valid integer value"},
             {"the smallest", "-2147483648", -2147483648LL, ""},
             {"exponent", "1e3", Before, "not a valid integer value"},
             {"hexadecimal", "0x10", Before, "not a valid integer value"},
             {"full-width digits", QString::fromUtf8("\uff11\uff12"), Before, "not a valid integer value"},
         })
        QTest::newRow(Name) << "tePageSize" << "tcPager" << "PagerPageSize" << Text << Stored << Error;

    // An empty page means the box is on the page shown at once. The expected value is the first
    // 100 letters of the text, with no error box. The script row below expects 500.
    QTest::newRow("10,000 characters in a caption")
        << "teGridCaption" << "" << "GridCaption" << Letters(10000) << QVariant(Letters(100)) << "";
    QTest::newRow("10,000 characters in a script")
        << "mRowClick" << "tcClientSideEvents" << "RowClick" << Letters(10000) << QVariant(Letters(500)) << "";
    // The text mixes a tab, U+0001, ESC and DEL between letters, and all of them are expected back
    // unchanged.
    const QString Controls = QStringLiteral("a\tb") + QChar(1) + QStringLiteral("c") + QChar(0x1b)
        + QStringLiteral("d") + QChar(0x7f) + QStringLiteral("e");
    QTest::newRow("control characters in a caption")
        << "teGridCaption" << "" << "GridCaption" << Controls << QVariant(Controls) << "";
    // An embedded NUL is expected to survive the round trip to the database and back into the box.
    QTest::newRow("NUL in a caption")
        << "teGridCaption" << "" << "GridCaption" << QStringLiteral("a") + QChar(0) + QStringLiteral("b")
        << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "";
    // CR LF is expected back as a lone LF, while the bell is kept.
    QTest::newRow("line breaks and a bell in a script")
        << "mRowClick" << "tcClientSideEvents" << "RowClick" << QStringLiteral("one\r\ntwo\nthree") + QChar(7)
        << QVariant(QStringLiteral("one\ntwo\nthree") + QChar(7)) << "";
    // Windows-1252 holds "€" and "é"; the server stores "?" for the others,
    // and the box shows that once the row is written.
    QTest::newRow("outside the code page")
        << "teGridCaption" << "" << "GridCaption" << QString::fromUtf8("Ж€😀é")
        << QVariant(QString::fromUtf8("?€?é")) << "";
    // This is the same odd text as the view names use, stored verbatim as a caption.
    QTest::newRow("quotes, brackets, semicolon, comment")
        << "teGridCaption" << "" << "GridCaption" << QString::fromUtf8(OddName) << QVariant(QString::fromUtf8(OddName)) << "";
}

// The test picks view 2, opens the page holding the box, replaces its text by pasting and clicks
// Apply. It then checks the error boxes, the stored column and what the box shows.
void TTestBadInput::viewSettingBoxes()
{
    QFETCH(QString, box);
    QFETCH(QString, page);
    QFETCH(QString, column);
    QFETCH(QString, text);
    QFETCH(QVariant, stored);
    QFETCH(QString, error);

    QVERIFY(F->PickView(2));
    if (!page.isEmpty())
        F->ShowPage("pcViewSettings", qPrintable(page));
    // The script box sits on a second-level tab, which must be shown as well.
    if (box == QLatin1String("mRowClick"))
        F->ShowPage("pcClientSideEvents", "tsRowClick");
    QWidget* Box = F->Child(qPrintable(box));
    QVERIFY(FocusOn(Box));
    // Ctrl+A selects the current text so that the paste replaces it rather than adding to it.
    Key(Qt::Key_A, QString(), Qt::ControlModifier);
    Paste(text);

    // The answerer is made before the click so the box Apply raises is caught. Its Texts are what
    // the checks below read.
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    F->Click("btnApply");
    // A short wait gives a box that should not come a chance to appear before the plain emptiness
    // check.
    QTest::qWait(20);
    if (error.isEmpty()) {
        QVERIFY2(Boxes.Texts.isEmpty(), qPrintable(Boxes.Texts.join('\n')));
    } else {
        // Exactly one box is expected, containing the given part of the error text.
        QTRY_COMPARE(Boxes.Texts.size(), 1);
        QVERIFY2(Boxes.Texts.first().contains(error), qPrintable(Boxes.Texts.first()));
        // Nothing was stored: a second Apply writes nothing and shows nothing.
        F->Click("btnApply");
        QTest::qWait(20);
        // The count is still one, so the second Apply raised nothing new.
        QCOMPARE(Boxes.Texts.size(), 1);
    }
    // The window must take work again before the database is read.
    QTRY_VERIFY(F->Usable());
    // The column is read over the test's own connection, not the window's.
    const QVariant InDatabase = F->Scalar(QStringLiteral("SELECT %1 FROM MetaData_Views WHERE ViewID = 2").arg(column));
    // Nullness is compared first, so the blanks row demands NULL rather than an empty string or 0.
    QCOMPARE(InDatabase.isNull(), stored.isNull());
    if (!stored.isNull()) {
        QCOMPARE(InDatabase.toString(), stored.toString());
        // The box shows what the database holds.
        QCOMPARE(BoxText(Box), stored.toString());
    }
}

// These rows edit view 1's first column row in the grid. An invalid stored value means the cell
// must keep its value from before the edit.
void TTestBadInput::gridCells_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("error");
    QTest::newRow("letters in a width") << "ColomnWidth" << "wide" << QVariant(QVariant()) << "'wide' is not a valid integer value";
    QTest::newRow("beyond 32 bits in a width") << "ColomnWidth" << "99999999999" << QVariant(QVariant()) << "not a valid integer value";
    QTest::newRow("10,000 characters in a caption") << "FieldCaption" << Letters(10000) << QVariant(Letters(50)) << "";
    // Each of the two characters outside the code page is expected as "?".
    QTest::newRow("outside the code page") << "FieldCaption" << QString::fromUtf8("日本") << QVariant(QStringLiteral("??")) << "";
    QTest::newRow("quotes and brackets") << "FieldCaption" << QStringLiteral("[a]]'b\"--;") << QVariant(QStringLiteral("[a]]'b\"--;")) << "";
}

// The test reads the cell's value before editing, then types into it, posts by leaving the row,
// and checks the database and the grid.
void TTestBadInput::gridCells()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QVariant, stored);
    QFETCH(QString, error);
    F->ShowPage("cxPageControl1", "tsColumns");
    QVERIFY(F->PickView(1));
    auto* Grid = F->Child<TDBGrid>("cxGrid1DBTableView1");
    QVERIFY(FocusOn(Grid));
    // This value is read before the edit, to compare against when the entry is refused.
    const QString Before = F->Scalar(QStringLiteral("SELECT %1 FROM MetaData_Columns WHERE ViewID = 1 AND FieldPos = 0")
                                         .arg(field)).toString();
    // The grid column is found by name, for example "cxGrid1DBTableView1FieldCaption" for
    // FieldCaption.
    Grid->setCurrentIndex(Grid->model()->index(0, Grid->ColumnIndex("cxGrid1DBTableView1" + field)));
    // F2 opens the cell's editor.
    Key(Qt::Key_F2);
    Key(Qt::Key_A, QString(), Qt::ControlModifier);
    Paste(text);
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    // Return ends the edit, and Down leaves the row, which posts it.
    Key(Qt::Key_Return);
    Key(Qt::Key_Down);
    // A short wait gives a box that should not come a chance to appear before the no-box check.
    QTest::qWait(20);
    if (error.isEmpty())
        QVERIFY2(Boxes.Texts.isEmpty(), qPrintable(Boxes.Texts.join('\n')));
    else
        QTRY_VERIFY(!Boxes.Texts.isEmpty() && Boxes.Texts.first().contains(error));
    QTRY_VERIFY(F->Usable());
    const QString InDatabase = F->Scalar(QStringLiteral("SELECT %1 FROM MetaData_Columns WHERE ViewID = 1 AND FieldPos = 0")
                                             .arg(field)).toString();
    // A refused entry must leave Before. An accepted one must equal stored, and the grid cell must
    // show the same text.
    QCOMPARE(InDatabase, stored.isValid() ? stored.toString() : Before);
    if (stored.isValid())
        QCOMPARE(Grid->model()->index(0, Grid->ColumnIndex("cxGrid1DBTableView1" + field)).data().toString(), InDatabase);
}

// Names typed into the New view dialog. Each is either added as given or refused as a whole.
void TTestBadInput::viewNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("added");
    QTest::newRow("quotes, brackets, semicolon, comment") << QString::fromUtf8(OddName) << true;
    QTest::newRow("statement in quotes") << QStringLiteral("'); DELETE FROM MetaData_Views; --") << true;
    QTest::newRow("control characters") << QStringLiteral("a\tb") + QChar(2) << true;
    // Longer than ViewName's 100 characters: the server refuses it, nothing is added.
    QTest::newRow("10,000 characters") << Letters(10000) << false;
}

void TTestBadInput::viewNames()
{
    QFETCH(QString, name);
    QFETCH(bool, added);
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    // Added before the click: it pastes the name into teViewName and presses OK when the dialog
    // opens.
    Boxes.Add([name](QWidget* ADialog) {
        auto* Box = ADialog->findChild<QLineEdit*>(QStringLiteral("teViewName"));
        QVERIFY(Box);
        Box->setFocus();
        Paste(name);
        QTest::mouseClick(ADialog->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    F->Click("btnNewView");
    QTRY_VERIFY(F->Usable());
    if (added) {
        QVERIFY2(Boxes.Texts.isEmpty(), qPrintable(Boxes.Texts.join('\n')));
        // The seed holds views 1 and 2, so the new view is expected as ViewID 3 with the exact
        // name, and it must also be listed in the view selector.
        QCOMPARE(F->Scalar("SELECT ViewName FROM MetaData_Views WHERE ViewID = 3").toString(), name);
        QVERIFY(F->Child<TDBLookupComboBox>("luViews")->ListModel()->RowOfKey(3) >= 0);
    } else {
        // A refused name gives one box whose text mentions truncation.
        QCOMPARE(Boxes.Texts.size(), 1);
        QVERIFY2(Boxes.Texts.first().contains("truncated"), qPrintable(Boxes.Texts.first()));
    }
    // The count proves that a refused name leaves no partial row behind.
    QCOMPARE(F->Scalar("SELECT count(*) FROM MetaData_Views").toInt(), added ? 3 : 2);
}

void TTestBadInput::procedureNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("quote") << QStringLiteral("O'Brien_View");
    QTest::newRow("brackets") << QStringLiteral("[x]]y_View");
    QTest::newRow("semicolon and comment") << QStringLiteral("a; DROP TABLE MetaData_Views --_View");
    QTest::newRow("blanks") << QStringLiteral("Two words_View");
}

// The test makes a procedure under the odd name, refreshes the procedure list, picks it, and runs
// Set metadata on view 2.
void TTestBadInput::procedureNames()
{
    QFETCH(QString, name);
    QString Quoted = name;
    // Closing brackets are doubled inside [ ]. For example, "[x]]y_View" becomes [[x]]]]y_View],
    // which names the procedure "[x]]y_View".
    Quoted.replace(QLatin1String("]"), QLatin1String("]]"));
    // The procedure's two result columns are named "It's" and "a]b", so the column rows made from
    // it carry a quote and a bracket too.
    QVERIFY(F->Exec(QStringLiteral("CREATE PROCEDURE [%1] AS SELECT 1 AS [It's], 2 AS [a]]b]").arg(Quoted)));
    F->ShowPage("cxPageControl1", "tsColumns");
    QVERIFY(F->PickView(2));
    // Refresh reloads the lists, so the procedure just made appears in luListProcedures.
    F->Click("cxButton1");
    auto* Procedures = F->Child<TDBLookupComboBox>("luListProcedures");
    // A row of -1 means the procedure is not listed.
    const int Row = Procedures->ListModel()->RowOfKey(name);
    QVERIFY(Row >= 0);
    Procedures->showPopup();
    // The pick waits until the popup has focus, as a real click in its list would need.
    QTRY_VERIFY(QGuiApplication::focusWindow() == Procedures->Popup()->windowHandle());
    Procedures->Pick(Row);
    // Focus goes back to the main window so the next click lands there.
    F->Window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(F->Window));

    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    F->Click("btnSetMetaData");
    QTRY_VERIFY(F->Usable());
    QVERIFY2(Boxes.Texts.isEmpty(), qPrintable(Boxes.Texts.join('\n')));
    // Both column rows must carry the full procedure name and the column names as the server
    // returns them, at positions 0 and 1.
    QCOMPARE(F->Rows("SELECT ProcName, FieldPos, FieldName FROM MetaData_Columns WHERE ViewID = 2 ORDER BY FieldPos"),
             QVector<QVariantList>({{name, 0, "It's"}, {name, 1, "a]b"}}));
    QCOMPARE(F->Scalar("SELECT ProcName FROM MetaData_Views WHERE ViewID = 2").toString(), name);
}

QTEST_MAIN(TTestBadInput)
#include "tst_badinput.moc"
