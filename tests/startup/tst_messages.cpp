// The program's title, the error box (its text rule and how it looks), the
// plain message box, and the guard that keeps exceptions out of the event loop.
#include "ModalAnswerer.h"
#include "StartupTestMain.h"
#include "untApplication.h"
#include "untDataError.h"
#include "untMessages.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <stdexcept>

namespace {

// Tests the helpers that name the program and show messages: ProgramTitleFromPath's rules for case
// and extension, ErrorBoxText's rule for adding a full stop, how the error box and the plain box
// look, and GuardHandler, which runs a callable, shows any exception it throws in an error box and
// returns whether the callable finished. The boxes are modal, so each test queues RecordBox on a
// TModalAnswerer; the step copies the box's icon, title, texts, formats, buttons and modality into
// a TBoxLook and presses OK so that the blocking call returns. TBoxLook's defaults (no icon,
// AutoText, non-modal) differ from what the boxes should show, so a box that was never recorded
// fails the comparisons.
struct TBoxLook
{
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Title;
    QString Text;
    Qt::TextFormat Format = Qt::AutoText;
    QString Informative;
    Qt::TextFormat InformativeFormat = Qt::AutoText;
    QList<QMessageBox::StandardButton> Buttons;
    Qt::WindowModality Modality = Qt::NonModal;
};

// A driver step that records a message box and presses its OK.
TModalAnswerer::TStep RecordBox(TBoxLook& ALook)
{
    // Captures ALook by reference, so the TBoxLook must outlive the step; in each test both are
    // locals of the same function.
    return [&ALook](QWidget* AWindow) {
        auto* Box = qobject_cast<QMessageBox*>(AWindow);
        QVERIFY(Box);
        ALook.Icon = Box->icon();
        ALook.Title = Box->windowTitle();
        ALook.Text = Box->text();
        ALook.Format = Box->textFormat();
        ALook.Informative = Box->informativeText();
        // QMessageBox has no getter for the informative text's format, so it is read from Qt's
        // internal label of this name; if that label is absent, AutoText stays.
        if (auto* Label = Box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            ALook.InformativeFormat = Label->textFormat();
        ALook.Modality = Box->windowModality();
        // Each button is mapped to its standard role, so a custom button would be recorded as
        // NoButton.
        for (QAbstractButton* Button : Box->buttons())
            ALook.Buttons.append(Box->standardButton(Button));
        TModalAnswerer::ClickLater(Box->button(QMessageBox::Ok));
    };
}

} // namespace

class TestMessages : public QObject
{
    Q_OBJECT
private slots:
    void programTitle_data();
    void programTitle();
    void errorBoxText_data();
    void errorBoxText();
    void boxesLook_data();
    void boxesLook();
    void guardShowsEscapingErrors_data();
    void guardShowsEscapingErrors();
    void guardedSignalHandlerKeepsLoopRunning();
};

void TestMessages::programTitle_data()
{
    QTest::addColumn<QString>("Path");
    QTest::addColumn<QString>("Title");
    // The rows pin the rule down: take the file name up to its first dot, keep the first letter as
    // it is and lower the rest, e.g. QUORVIL.EXE gives Q plus uorvil, so Quorvil; a leading dot
    // leaves nothing.
    QTest::newRow("plain") << "/opt/quorvil/Quorvil" << "Quorvil";
    QTest::newRow("upper case") << "/opt/quorvil/QUORVIL" << "Quorvil";
    QTest::newRow("first letter kept lower") << "/usr/bin/quorvil" << "quorvil";
    QTest::newRow("extension cut") << "/x/QUORVIL.EXE" << "Quorvil";
    QTest::newRow("cut at the first dot") << "/x/Quorvil.Beta.2.exe" << "Quorvil";
    QTest::newRow("dot in the folder only") << "/opt/app.d/QuorVil" << "Quorvil";
    QTest::newRow("digits and signs") << "/x/Q2-TOOL_X" << "Q2-tool_x";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/x/ÉDITEUR.exe") << QString::fromUtf8("Éditeur");
    QTest::newRow("no folder") << "QUORVIL" << "Quorvil";
    QTest::newRow("leading dot") << "/x/.quorvil" << "";
    QTest::newRow("one letter") << "/x/q.exe" << "q";
}

void TestMessages::programTitle()
{
    QFETCH(QString, Path);
    QFETCH(QString, Title);
    QCOMPARE(ProgramTitleFromPath(Path), Title);
}

void TestMessages::errorBoxText_data()
{
    QTest::addColumn<QString>("Message");
    QTest::addColumn<QString>("Shown");
    // The rows pin the rule down: a full stop is added only when the last character comes after
    // "." in code order, so "/" (just above) gets one, as do letters, digits, "?" and ":", while
    // "-", ",", "!", ")", the quote, a blank and "." itself get none.
    QTest::newRow("letter") << "Invalid column name X" << "Invalid column name X.";
    QTest::newRow("closing quote is below") << "Invalid object name 'X'" << "Invalid object name 'X'";
    QTest::newRow("digit") << "Error 208" << "Error 208.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("slash, just above") << "a/b/" << "a/b/.";
    QTest::newRow("hyphen, just below") << "a -" << "a -";
    QTest::newRow("comma") << "a," << "a,";
    QTest::newRow("exclamation mark") << "Stop!" << "Stop!";
    QTest::newRow("closing parenthesis") << "(x)" << "(x)";
    QTest::newRow("question mark is above") << "Why?" << "Why?.";
    QTest::newRow("colon is above") << "Reason:" << "Reason:.";
    QTest::newRow("blank") << "ends in blank " << "ends in blank ";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Größe") << QString::fromUtf8("Größe.");
    // An empty message stays empty and gets no full stop.
    QTest::newRow("empty") << "" << "";
}

void TestMessages::errorBoxText()
{
    QFETCH(QString, Message);
    QFETCH(QString, Shown);
    QCOMPARE(ErrorBoxText(Message), Shown);
}

void TestMessages::boxesLook_data()
{
    QTest::addColumn<bool>("Error");
    QTest::addColumn<QString>("Message");
    QTest::addColumn<int>("Icon");
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QString>("Informative");
    // Markup in a message, or in the cause beneath it, is shown as it is.
    QTest::newRow("error box") << true << "Column <b>x</b> & y" << int(QMessageBox::Critical)
                               << "Column <b>x</b> & y." << "";
    QTest::newRow("plain box") << false << "Unable to connect, <please>" << int(QMessageBox::NoIcon)
                               << "Unable to connect, <please>" << "";
    QTest::newRow("plain box with its cause")
        << false << "Unable to connect" << int(QMessageBox::NoIcon) << "Unable to connect"
        << "Creating the missing tables failed: Incorrect syntax near '<b>'.";
}

void TestMessages::boxesLook()
{
    QFETCH(bool, Error);
    QFETCH(QString, Message);
    QFETCH(int, Icon);
    QFETCH(QString, Text);
    QFETCH(QString, Informative);
    TBoxLook Look;
    TModalAnswerer Driver;
    Driver.Add(RecordBox(Look));
    if (Error)
        ShowErrorBox(Message);
    else
        ShowMessageBox(Message, nullptr, Informative);
    QCOMPARE(Driver.StepsLeft(), 0);
    QCOMPARE(int(Look.Icon), Icon);
    QCOMPARE(Look.Text, Text);
    QCOMPARE(Look.Format, Qt::PlainText);
    QCOMPARE(Look.Informative, Informative);
    if (!Informative.isEmpty())
        QCOMPARE(Look.InformativeFormat, Qt::PlainText);
    // ProgramTitle comes from this test binary's name; it stays all lower case because the first
    // letter is kept as it is.
    QCOMPARE(Look.Title, ProgramTitle());
    QCOMPARE(Look.Title, QStringLiteral("tst_messages"));
    QCOMPARE(Look.Buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QCOMPARE(Look.Modality, Qt::ApplicationModal);
}

void TestMessages::guardShowsEscapingErrors_data()
{
    QTest::addColumn<int>("Kind");
    QTest::addColumn<QString>("Text");
    // Kind selects what the callable throws: 0 a TDataError, 1 a std::runtime_error, 2 an int, 3
    // nothing.
    QTest::newRow("database error") << 0 << QString::fromUtf8("Invalid object name Täble.");
    QTest::newRow("standard exception") << 1 << "bad thing.";
    QTest::newRow("anything else") << 2 << "Unknown error.";
    QTest::newRow("nothing thrown") << 3 << "";
}

void TestMessages::guardShowsEscapingErrors()
{
    QFETCH(int, Kind);
    QFETCH(QString, Text);
    TBoxLook Look;
    TModalAnswerer Driver;
    Driver.Add(RecordBox(Look));
    bool After = false;
    // Ok is true only when the callable finished, and After shows whether the code past the throw
    // point ran.
    const bool Ok = GuardHandler([&] {
        switch (Kind) {
        case 0: throw TDataError(QString::fromUtf8("Invalid object name Täble"), 208);
        case 1: throw std::runtime_error("bad thing");
        case 2: throw 42;
        default: break;
        }
        After = true;
    });
    QCOMPARE(Ok, Kind == 3);
    QCOMPARE(After, Kind == 3);
    // For Kind 3 no box opens, so Look.Text keeps its empty default, which matches that row's
    // empty text.
    QCOMPARE(Look.Text, Text);
    if (Kind != 3) {
        QCOMPARE(int(Look.Icon), int(QMessageBox::Critical));
        QCOMPARE(Driver.StepsLeft(), 0);
    }
}

void TestMessages::guardedSignalHandlerKeepsLoopRunning()
{
    // A failing click handler shows the box; the next click still gets through.
    QPushButton Button;
    int Clicks = 0;
    // With the button as context, the connection is removed when the button is destroyed.
    QObject::connect(&Button, &QPushButton::clicked, &Button, [&] {
        GuardHandler([&] {
            ++Clicks;
            if (Clicks == 1)
                throw std::runtime_error("first click fails");
        });
    });
    Button.show();
    TBoxLook Look;
    TModalAnswerer Driver;
    Driver.Add(RecordBox(Look));
    QTest::mouseClick(&Button, Qt::LeftButton);
    // The thrown text gets its full stop by the same rule ErrorBoxText applies.
    QCOMPARE(Look.Text, QStringLiteral("first click fails."));
    QTest::mouseClick(&Button, Qt::LeftButton);
    // Two clicks show that the exception was caught inside the slot and did not stop event
    // processing; the second click throws nothing, so it opens no box.
    QCOMPARE(Clicks, 2);
    // Unexpected must stay empty: no modal window opened beyond the one queued step.
    QVERIFY(Driver.Unexpected.isEmpty());
}

QUORVIL_STARTUP_TEST_MAIN(TestMessages)
#include "tst_messages.moc"
