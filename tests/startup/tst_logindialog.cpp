// The administrator login dialog on its own: its form, its keys, its result, and
// what "Log In" writes to the settings file (here without a credential store).
#include "AccessibilityCheck.h"
#include "CaptionCheck.h"
#include "ModalAnswerer.h"
#include "StartupTestMain.h"
#include "untApplication.h"
#include "untIniFile.h"
#include "untINICreate.h"
#include "untSettingsFile.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <memory>

// Each test builds a fresh TfrmINICreate and checks it against fixed expectations: its size, font,
// centring and captions; each control's class, spoken name, position and width; the tab cycle;
// that Enter and Esc change nothing; and what Cancel, closing and Log In leave on disk. Modal runs
// are driven by a TModalAnswerer, whose queued steps act on each modal window as it opens, and
// StepsLeft shows whether every step ran. init points the settings folder at a new temporary
// directory before each test, and cleanup clears that folder before deleting the directory, so the
// file at SettingsPath starts absent every time.
class TestLoginDialog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void form();
    void controls_data();
    void controls();
    void everyControlHasANameAndAFittingRole();
    void tabOrder();
    void enterAndEscDoNothing_data();
    void enterAndEscDoNothing();
    void cancelAndClosing_data();
    void cancelAndClosing();
    void logInWritesSettings();
    void logInKeepsTheRestOfTheFile();
    void unwritableSettingsFile();
    void lineBreakStopsAtThatValue();
    void passwordHiddenUnlessAsked();

private:
    // The file the tests expect Log In to write inside the temporary folder; several tests use its
    // absence to prove that nothing was saved.
    QString SettingsPath() const { return QDir(FDir->path()).filePath(QStringLiteral("QuorvilProperties.ini")); }
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestLoginDialog::init()
{
    // A new directory for each test keeps a file written by one test from being seen by the next.
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    SetSettingsFolderForTesting(FDir->path());
}

void TestLoginDialog::cleanup()
{
    // Undoes the redirection before reset removes the directory it points at.
    SetSettingsFolderForTesting(QString());
    FDir.reset();
}

void TestLoginDialog::form()
{
    TfrmINICreate Dialog;
    QCOMPARE(Dialog.windowTitle(), QStringLiteral("Administrator Login"));
    // Equal minimum and maximum fix the size; the shown size is checked again after exposure, once
    // the window system has placed the window.
    QCOMPARE(Dialog.minimumSize(), QSize(219, 243));
    QCOMPARE(Dialog.maximumSize(), QSize(219, 243));
    QCOMPARE(Dialog.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(Dialog.font().pointSize(), 8);
    Dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Dialog));
    QCOMPARE(Dialog.size(), QSize(219, 243));
    // Each entry describes one caption that does not fit; the entries are joined into the failure
    // message.
    const QStringList Cut = CutCaptions(&Dialog);
    QVERIFY2(Cut.isEmpty(), qPrintable(Cut.join(QLatin1Char('\n'))));
    // The available geometry leaves out docked panels, so the dialog is compared with the usable
    // area; e.g. a 3 px horizontal and a 4 px vertical offset sum to 7 and pass.
    const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Within the width of a window frame.
    QVERIFY2((Dialog.geometry().center() - Screen.center()).manhattanLength() <= 8,
             "the dialog is not centred on the screen");
}

void TestLoginDialog::controls_data()
{
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Class");
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QPoint>("Position");
    // A Width of -1 leaves a control's width unchecked, because controls compares it only when it
    // is positive; labels use this.
    QTest::addColumn<int>("Width");
    QTest::addColumn<QString>("Spoken");  // what a screen reader announces
    QTest::newRow("label Server Name") << "cxLabel2" << "QLabel" << "Server Name" << QPoint(16, 8) << -1 << "Server Name";
    // The boxes have no text of their own and are announced by the text of the label above them.
    QTest::newRow("teServer") << "teServer" << "QLineEdit" << "" << QPoint(16, 24) << 185 << "Server Name";
    QTest::newRow("label User") << "cxLabel1" << "QLabel" << "User" << QPoint(16, 56) << -1 << "User";
    QTest::newRow("teUser") << "teUser" << "QLineEdit" << "" << QPoint(16, 72) << 185 << "User";
    QTest::newRow("label Password") << "cxLabel3" << "QLabel" << "Password" << QPoint(16, 104) << -1 << "Password";
    QTest::newRow("tePassword") << "tePassword" << "QLineEdit" << "" << QPoint(16, 125) << 185 << "Password";
    QTest::newRow("label Database") << "cxLabel4" << "QLabel" << "Database" << QPoint(16, 152) << -1 << "Database";
    QTest::newRow("teDatabase") << "teDatabase" << "QLineEdit" << "" << QPoint(16, 168) << 185 << "Database";
    QTest::newRow("btnLogIN") << "btnLogIN" << "QPushButton" << "Log In" << QPoint(45, 206) << 75 << "Log In";
    QTest::newRow("btnCancel") << "btnCancel" << "QPushButton" << "Cancel" << QPoint(126, 206) << 75 << "Cancel";
}

void TestLoginDialog::controls()
{
    QFETCH(QString, Name);
    QFETCH(QString, Class);
    QFETCH(QString, Text);
    QFETCH(QPoint, Position);
    QFETCH(int, Width);
    QFETCH(QString, Spoken);
    TfrmINICreate Dialog;
    // Looked up by object name, so a renamed control fails here at QVERIFY instead of later
    // through a null pointer.
    QWidget* Control = Dialog.findChild<QWidget*>(Name);
    QVERIFY(Control);
    // className gives the exact class, so a subclass would fail this row even though the
    // qobject_cast checks below would accept it.
    QCOMPARE(QString::fromLatin1(Control->metaObject()->className()), Class);
    QCOMPARE(SpokenName(Control), Spoken);
    QCOMPARE(Control->pos(), Position);
    if (Width > 0)
        QCOMPARE(Control->width(), Width);
    if (auto* Label = qobject_cast<QLabel*>(Control))
        QCOMPARE(Label->text(), Text);
    if (auto* Button = qobject_cast<QPushButton*>(Control)) {
        QCOMPARE(Button->text(), Text);
        QCOMPARE(Button->height(), 25);
        // Neither is the default button: Enter must not press one.
        QVERIFY(!Button->isDefault());
        QVERIFY(!Button->autoDefault());
    }
    if (auto* Box = qobject_cast<QLineEdit*>(Control)) {
        // Every box starts empty: the dialog fills in no values of its own.
        QVERIFY(Box->text().isEmpty());
        // No length limit: longer than QLineEdit's default of 32767.
        const QString Long(40000, QLatin1Char('x'));
        Box->setText(Long);
        QCOMPARE(Box->text(), Long);
    }
}

void TestLoginDialog::everyControlHasANameAndAFittingRole()
{
    TfrmINICreate Dialog;
    Dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Dialog));
    // One line per fault, joined into the failure message.
    const QStringList Faults = AccessibilityFaults(&Dialog);
    QVERIFY2(Faults.isEmpty(), qPrintable(Faults.join(QLatin1Char('\n'))));
    // Without a credential store the note beside the label goes with the box.
    auto* Password = Dialog.findChild<QLineEdit*>(QStringLiteral("tePassword"));
    // The note is expected as the password box's accessible description, not as a separate text.
    QCOMPARE(QAccessible::queryAccessibleInterface(Password)->text(QAccessible::Description),
             QStringLiteral("saved in the file"));
    // The eye in the password box is a toggle named for what it does.
    auto* Eye = Password->findChild<QAbstractButton*>();
    QVERIFY(Eye);
    QAccessibleInterface* Toggle = QAccessible::queryAccessibleInterface(Eye);
    QCOMPARE(Toggle->role(), QAccessible::CheckBox);
    QCOMPARE(Toggle->text(QAccessible::Name), QStringLiteral("Show password"));
    // After the click the toggle is checked but keeps the name Show password: the checked state,
    // not the name, tells that the password is shown.
    Eye->click();
    QVERIFY(Toggle->state().checked);
    QCOMPARE(Toggle->text(QAccessible::Name), QStringLiteral("Show password"));
}

void TestLoginDialog::tabOrder()
{
    TfrmINICreate Dialog;
    Dialog.show();
    // Active, not only exposed, so that the dialog holds keyboard focus before any Tab is sent.
    QVERIFY(QTest::qWaitForWindowActive(&Dialog));
    // The starting focus is recorded first, so six Tab presses give seven names, including the
    // wrap from btnCancel back to teServer.
    QStringList Visited{QApplication::focusWidget()->objectName()};
    for (int I = 0; I < 6; ++I) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(Visited, (QStringList{"teServer", "teUser", "tePassword", "teDatabase", "btnLogIN",
                                   "btnCancel", "teServer"}));
}

void TestLoginDialog::enterAndEscDoNothing_data()
{
    QTest::addColumn<QString>("Focus");
    QTest::addColumn<int>("Key");
    // Five focus targets times three keys give fifteen rows; teUser is not among the targets.
    for (const char* Focus : {"teServer", "tePassword", "teDatabase", "btnLogIN", "btnCancel"}) {
        QTest::addRow("Enter in %s", Focus) << Focus << int(Qt::Key_Return);
        QTest::addRow("keypad Enter in %s", Focus) << Focus << int(Qt::Key_Enter);
        QTest::addRow("Esc in %s", Focus) << Focus << int(Qt::Key_Escape);
    }
}

void TestLoginDialog::enterAndEscDoNothing()
{
    QFETCH(QString, Focus);
    QFETCH(int, Key);
    TfrmINICreate Dialog;
    Dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&Dialog));
    // Typed text shows whether Esc cleared the form or Enter submitted it.
    Dialog.findChild<QLineEdit*>(QStringLiteral("teServer"))->setText(QStringLiteral("typed"));
    QWidget* Target = Dialog.findChild<QWidget*>(Focus);
    Target->setFocus();
    QTest::keyClick(Target, Qt::Key(Key));
    // A short wait lets a queued close or accept be processed before the checks run.
    QTest::qWait(20);
    QVERIFY(Dialog.isVisible());
    // A result of 0 means the dialog was neither accepted nor rejected.
    QCOMPARE(Dialog.result(), 0);
    QVERIFY(!QFile::exists(SettingsPath()));
    QCOMPARE(Dialog.findChild<QLineEdit*>(QStringLiteral("teServer"))->text(), QStringLiteral("typed"));
}

void TestLoginDialog::cancelAndClosing_data()
{
    QTest::addColumn<bool>("CloseWindow");
    QTest::newRow("Cancel") << false;
    QTest::newRow("window closed") << true;
}

void TestLoginDialog::cancelAndClosing()
{
    QFETCH(bool, CloseWindow);
    TfrmINICreate Dialog;
    TModalAnswerer Driver;
    // The step runs once exec has opened the dialog: it types into two boxes, then leaves by
    // Cancel or by closing the window, depending on the row.
    Driver.Add([&](QWidget* AWindow) {
        QTest::keyClicks(AWindow->findChild<QLineEdit*>(QStringLiteral("teServer")), QStringLiteral("s"));
        QTest::keyClicks(AWindow->findChild<QLineEdit*>(QStringLiteral("tePassword")), QStringLiteral("pw"));
        if (CloseWindow)
            TModalAnswerer::CloseWindow()(AWindow);
        else
            TModalAnswerer::Cancel()(AWindow);
    });
    // Both ways out must end exec with Rejected.
    QCOMPARE(Dialog.exec(), int(QDialog::Rejected));
    // Zero steps left shows that the queued step ran and that exec did not end some other way.
    QCOMPARE(Driver.StepsLeft(), 0);
    QVERIFY(!QFile::exists(SettingsPath()));
    // Closed, the dialog keeps no password.
    QCOMPARE(Dialog.findChild<QLineEdit*>(QStringLiteral("tePassword"))->text(), QString());
}

void TestLoginDialog::logInWritesSettings()
{
    // Written exactly as typed: blanks, quotes, ";", "=" and non-ASCII text.
    const QString Server = QStringLiteral("127.0.0.1,1433");
    const QString User = QStringLiteral(" sa ");
    const QString Password = QString::fromUtf8("\"p;w=rd\" ü");
    const QString Database = QString::fromUtf8("Büro;db");
    TfrmINICreate Dialog;
    TModalAnswerer Driver;
    Driver.Add([&](QWidget* AWindow) {
        // Checked inside the step because the note is only visible while the dialog is shown.
        QVERIFY(AWindow->findChild<QLabel*>(QStringLiteral("lbPasswordNote"))->isVisible());
        TModalAnswerer::LogIn(Server, User, Password, Database)(AWindow);
    });
    QCOMPARE(Dialog.exec(), int(QDialog::Accepted));
    // ReadLoginSettings checks the round trip; the raw byte checks below pin down how the values
    // are written on disk.
    const TLoginSettings Saved = ReadLoginSettings(SettingsPath());
    QCOMPARE(Saved.Server, Server);
    QCOMPARE(Saved.User, User);
    QCOMPARE(Saved.Password, Password);
    QCOMPARE(Saved.Database, Database);
    // Without a credential store the password is in the file, for its owner only.
    QCOMPARE(ReadIniValue(SettingsPath(), QStringLiteral("Quorvil"), QStringLiteral("Password")),
             std::optional<QString>(Password));
    // Masking with the group and other bits must leave no bits set, so only the owner may read or
    // write the file.
    QCOMPARE(QFile::permissions(SettingsPath())
                 & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                    | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QFile File(SettingsPath());
    QVERIFY(File.open(QIODevice::ReadOnly));
    const QByteArray Text = File.readAll();
    // The user is quoted because of its blanks, e.g. " sa " is written as "\" sa \"", while the
    // server's comma and dots are written bare; the database name's ü appears as its UTF-8 bytes
    // and its ";" stays part of the value.
    QVERIFY(Text.startsWith("[Quorvil]\nServer=127.0.0.1,1433\nUser=\" sa \"\n"));
    QVERIFY(Text.contains("\n[Database]\nDatabase=B\xc3\xbcro;db\n"));
}

void TestLoginDialog::logInKeepsTheRestOfTheFile()
{
    {
        QFile File(SettingsPath());
        QVERIFY(File.open(QIODevice::WriteOnly));
        // A hand-written file with a comment line, a key the dialog does not set (Theme) and a
        // section it does not use ([Extra]).
        File.write("; written by hand\n[Quorvil]\nServer=old\nTheme=dark\n\n[Extra]\nA=1\n");
    }
    TfrmINICreate Dialog;
    TModalAnswerer Driver;
    Driver.Add(TModalAnswerer::LogIn(QStringLiteral("s"), QString(), QString(), QStringLiteral("d")));
    QCOMPARE(Dialog.exec(), int(QDialog::Accepted));
    QFile File(SettingsPath());
    QVERIFY(File.open(QIODevice::ReadOnly));
    // Expected: the comment and Theme kept where they were, Server replaced in place, User and
    // Password added at the end of [Quorvil] before its blank line, [Extra] untouched, and
    // [Database] added at the end of the file; empty values are written with nothing after the
    // "=".
    QCOMPARE(File.readAll(), QByteArray("; written by hand\n[Quorvil]\nServer=s\nTheme=dark\nUser=\n"
                                        "Password=\n\n[Extra]\nA=1\n\n[Database]\nDatabase=d\n"));
}

void TestLoginDialog::unwritableSettingsFile()
{
    // Neither place can be written, even by root: a folder in the place of the
    // file beside the executable, and a file in the place of the user's
    // configuration folder.
    QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("QuorvilProperties.ini")));
    // Saved so that the scope guard below can put it back however the test ends.
    const QByteArray ConfigHome = qgetenv("XDG_CONFIG_HOME");
    const QString Blocked = FDir->filePath(QStringLiteral("blocked"));
    QFile Blocker(Blocked);
    QVERIFY(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();
    // A config home below a regular file cannot be created, so the user settings file under it
    // cannot be written either.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Blocked + QStringLiteral("/config")));
    const auto RestoreConfigHome = qScopeGuard([&ConfigHome] { qputenv("XDG_CONFIG_HOME", ConfigHome); });
    const QString UserFile = UserSettingsFilePath();
    // Confirms that UserSettingsFilePath follows XDG_CONFIG_HOME; otherwise the second place would
    // not be blocked.
    QVERIFY(UserFile.startsWith(Blocked));
    TfrmINICreate Dialog;
    TModalAnswerer Driver;
    QString ErrorText;
    // -1 stays if the box step never runs.
    int ErrorIcon = -1;
    bool OpenBehindTheBox = false;
    Driver.Add(TModalAnswerer::LogIn(QStringLiteral("s"), QStringLiteral("u"), QStringLiteral("p"),
                                   QStringLiteral("d")));
    // Second step: the error box that Log In raises when both places fail.
    Driver.Add([&](QWidget* AWindow) {
        auto* Box = qobject_cast<QMessageBox*>(AWindow);
        QVERIFY(Box);
        ErrorText = Box->text();
        ErrorIcon = Box->icon();
        // Read while the box is up: the dialog must still be shown behind it.
        OpenBehindTheBox = Dialog.isVisible();
        TModalAnswerer::ClickLater(Box->button(QMessageBox::Ok));
    });
    QStringList TextsAfterTheBox;
    // Polled, because once the box is closed no new modal window appears for the driver to answer;
    // only the dialog itself is left modal.
    QTimer Watch;
    // Once the box is gone the dialog is still open, with its texts, and no result.
    connect(&Watch, &QTimer::timeout, this, [&] {
        // The isEmpty condition keeps the snapshot to a single capture even if another timeout
        // arrives before stop.
        if (Driver.StepsLeft() == 0 && QApplication::activeModalWidget() == &Dialog
            && TextsAfterTheBox.isEmpty()) {
            for (const char* Name : {"teServer", "teUser", "tePassword", "teDatabase"})
                TextsAfterTheBox.append(Dialog.findChild<QLineEdit*>(QLatin1String(Name))->text());
            TextsAfterTheBox.append(QString::number(Dialog.result()));
            TextsAfterTheBox.append(Dialog.isVisible() ? QStringLiteral("open") : QStringLiteral("closed"));
            Watch.stop();
            // Cancel ends exec with Rejected so that the checks below can run.
            TModalAnswerer::ClickLater(Dialog.findChild<QPushButton*>(QStringLiteral("btnCancel")));
        }
    });
    Watch.start(20);
    QCOMPARE(Dialog.exec(), int(QDialog::Rejected));
    // The message names the user file, not the folder beside the executable, in native separators
    // and ending with a full stop.
    QCOMPARE(ErrorText, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(UserFile)
                            + QLatin1Char('.'));
    QCOMPARE(ErrorIcon, int(QMessageBox::Critical));
    QVERIFY(OpenBehindTheBox);
    QVERIFY(Driver.Unexpected.isEmpty());
    // The four typed values are kept, the result is 0 and the dialog is still open.
    QCOMPARE(TextsAfterTheBox, (QStringList{"s", "u", "p", "d", "0", "open"}));
}

void TestLoginDialog::lineBreakStopsAtThatValue()
{
    // A pasted line break cannot go into an INI line: the error names the box,
    // the values before it are written, and the dialog stays open.
    TfrmINICreate Dialog;
    // Only the last value holds a line break, so the test can tell that the values before it were
    // written.
    for (const auto& [Name, Text] : {std::pair{"teServer", "s"}, std::pair{"teUser", "u"},
                                     std::pair{"tePassword", "p"}, std::pair{"teDatabase", "d\nb"}})
        Dialog.findChild<QLineEdit*>(QLatin1String(Name))->setText(QString::fromLatin1(Text));
    QString ErrorText;
    TModalAnswerer Driver;
    Driver.Add([&](QWidget* AWindow) {
        ErrorText = qobject_cast<QMessageBox*>(AWindow)->text();
        TModalAnswerer::OkMessage()(AWindow);
    });
    Dialog.show();
    // Clicked directly on a shown dialog instead of through exec; the queued step still answers
    // the error box, and ErrorText is read once click has returned.
    Dialog.findChild<QPushButton*>(QStringLiteral("btnLogIN"))->click();
    QCOMPARE(ErrorText, QStringLiteral("The Database cannot contain a line break."));
    QVERIFY(Dialog.isVisible());
    QCOMPARE(Dialog.result(), 0);
    // User, written before Database, is in the file, while the Database key is absent.
    QCOMPARE(ReadIniValue(SettingsPath(), QStringLiteral("Quorvil"), QStringLiteral("User")),
             std::optional(QStringLiteral("u")));
    QCOMPARE(ReadIniValue(SettingsPath(), QStringLiteral("Database"), QStringLiteral("Database")),
             std::optional<QString>());
}

void TestLoginDialog::passwordHiddenUnlessAsked()
{
    TfrmINICreate Dialog;
    auto* Password = Dialog.findChild<QLineEdit*>(QStringLiteral("tePassword"));
    auto* Show = Dialog.findChild<QAction*>(QStringLiteral("actShowPassword"));
    QVERIFY(Show);
    QCOMPARE(Password->echoMode(), QLineEdit::Password);
    Show->trigger();
    QCOMPARE(Password->echoMode(), QLineEdit::Normal);
    Show->trigger();
    QCOMPARE(Password->echoMode(), QLineEdit::Password);
    // The control takes no place in the tab order.
    const QList<QWidget*> Focusable = Dialog.findChildren<QWidget*>();
    int TabStops = 0;
    for (QWidget* Widget : Focusable)
        TabStops += (Widget->focusPolicy() & Qt::TabFocus) ? 1 : 0;
    QCOMPARE(TabStops, 6);
}

QUORVIL_STARTUP_TEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
