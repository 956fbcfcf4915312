// Encrypted connections through QODBC, unixODBC and FreeTDS against the test
// server speaking TLS: what connects, what is refused, and the cause each
// refusal gives with the setting that changes it.
#include "DataChecks.h"
#include "TestFixture.h"

#include <QtTest>
#include <QTemporaryDir>

namespace {

// The test's certificates: one made out to this machine as the tests name it, one
// made out to another host.
struct TCertificates
{
    // Folder is declared first on purpose: default member initializers run in declaration order,
    // so the temporary folder exists before the four paths below are built inside it, and all of
    // them go away with it.
    QTemporaryDir Folder;
    QString Local = Folder.filePath(QStringLiteral("local.pem"));
    QString LocalKey = Folder.filePath(QStringLiteral("local.key"));
    QString Other = Folder.filePath(QStringLiteral("other.pem"));
    QString OtherKey = Folder.filePath(QStringLiteral("other.key"));
    // Holds the message MakeTestCertificate leaves on failure, which initTestCase shows when Make
    // returns false.
    QString Error;

    bool Make()
    {
        return MakeTestCertificate(Local, LocalKey, QStringLiteral("DNS:localhost,IP:127.0.0.1"), Error)
            && MakeTestCertificate(Other, OtherKey, QStringLiteral("DNS:other.example"), Error);
    }
};

// Fields go in the order Encrypt, Trust, CertificateFile; the defaults leave trust and file empty.
TEncryptionSettings Encryption(const QString& AEncrypt, const QString& ATrust = QString(),
                               const QString& ACertificateFile = QString())
{
    return TEncryptionSettings{AEncrypt, ATrust, ACertificateFile};
}

} // namespace

// Lets TEncryptionSettings travel through QVariant, which QTest::addColumn and QFETCH need for the
// "settings" column.
Q_DECLARE_METATYPE(TEncryptionSettings)

class TTestEncryption : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void encryptedLoginAndSession_data();
    void encryptedLoginAndSession();
    void refusedWithTheSettingThatChangesIt_data();
    void refusedWithTheSettingThatChangesIt();
    void settingsTheDriverCannotHonourSendNothing();

private:
    // Starts a test server with the certificate (or none) and the requirement given,
    // with its TLS links traced.
    bool Start(TTestFixture& AFixture, const QString& ACertificate, bool ARequired);
    // Starts the server of the current row (its "certificate" and "required") and
    // gives the data module the row's encryption "settings".
    bool StartRow(TTestFixture& AFixture);

    // Made once in initTestCase and shared by every row of every test function.
    TCertificates FCertificates;
};

void TTestEncryption::initTestCase()
{
    // If either certificate cannot be made, the whole test case stops here, showing the
    // generator's message.
    QVERIFY2(FCertificates.Make(), qPrintable(FCertificates.Error));
    // Set for the whole run and removed only in cleanupTestCase, so each row's server is started
    // with it in the environment.
    qputenv("TSRV_TDS_TRACE", "1");
}

void TTestEncryption::cleanupTestCase()
{
    // Undoes initTestCase's setting.
    qunsetenv("TSRV_TDS_TRACE");
}

bool TTestEncryption::Start(TTestFixture& AFixture, const QString& ACertificate, bool ARequired)
{
    TTestServer::TOptions Options;
    // Any other name, such as the empty one the plain-text rows use, leaves TlsCertificate and
    // TlsKey unset, so that server runs without a certificate.
    if (ACertificate == QLatin1String("local")) {
        Options.TlsCertificate = FCertificates.Local;
        Options.TlsKey = FCertificates.LocalKey;
    } else if (ACertificate == QLatin1String("other")) {
        Options.TlsCertificate = FCertificates.Other;
        Options.TlsKey = FCertificates.OtherKey;
    }
    Options.TlsRequired = ARequired;
    return AFixture.Start({QStringLiteral("navigation.sql"), QStringLiteral("procedures.sql")}, Options);
}

bool TTestEncryption::StartRow(TTestFixture& AFixture)
{
    QFETCH(QString, certificate);
    QFETCH(bool, required);
    QFETCH(TEncryptionSettings, settings);
    // Rows name the file on its own ("local.pem"); here it becomes the path inside the temporary
    // folder. An empty name stays empty, so no file is set.
    if (!settings.CertificateFile.isEmpty())
        settings.CertificateFile = FCertificates.Folder.filePath(settings.CertificateFile);
    // When the server cannot start, the settings are never applied, and the caller reports
    // Server.Error().
    if (!Start(AFixture, certificate, required))
        return false;
    AFixture.Dm->Connection->SetEncryptionSettings(settings);
    return true;
}

void TTestEncryption::encryptedLoginAndSession_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("required");
    QTest::addColumn<TEncryptionSettings>("settings");
    // "whole", "login" or "none"; "none" means neither TLS trace line may appear.
    QTest::addColumn<QString>("link");   // what the server traced

    QTest::newRow("yes, certificate trusted as it is") << "local" << false << Encryption("yes", "yes") << "whole";
    // Upper case "YES" is expected to behave like "yes" in the row above.
    QTest::newRow("yes, checked against the certificate file")
        << "local" << false << Encryption("YES", "no", "local.pem") << "whole";
    QTest::newRow("driver's default: the login only") << "local" << false << Encryption("") << "login";
    // Same empty Encrypt as the row above, but a server that requires TLS gets it for the whole
    // connection.
    QTest::newRow("driver's default, server requires it") << "local" << true << Encryption("") << "whole";
    QTest::newRow("file without Encrypt checks the login's TLS")
        << "local" << false << Encryption("", "", "local.pem") << "login";
    QTest::newRow("no, server without TLS") << "" << false << Encryption("no") << "none";
}

void TTestEncryption::encryptedLoginAndSession()
{
    QFETCH(QString, link);
    TTestFixture F;
    QVERIFY2(StartRow(F), qPrintable(F.Server.Error()));
    // The whole connect sequence: login, probe, bootstrap, every list.
    QVERIFY(F.Connect());
    // Every list query must be open after connecting; the failing query's name is printed.
    for (TQuery* Query : F.Dm->ListQueries())
        QVERIFY2(Query->Active(), qPrintable(Query->Name()));
    // Text beyond ASCII both ways over the link.
    F.Dm->QrySetNewView->ParamByName("ViewName").SetValue(QStringLiteral("Größe €"));
    F.Dm->QrySetNewView->ExecSQL();
    // Closing and reopening reads the row back from the server, so the comparison covers both
    // directions of the text.
    F.Dm->QryViewList->Close();
    F.Dm->QryViewList->Open();
    QCOMPARE(F.Dm->QryViewList->FieldByName("ViewName")->AsString(), QStringLiteral("Größe €"));

    const QString Log = F.Server.ServerLog();
    // Each trace line is expected exactly when the row's link names it, so a "whole" row fails if
    // the login-only line shows up as well.
    QCOMPARE(Log.contains("TLS for the whole connection"), link == "whole");
    QCOMPARE(Log.contains("TLS for the login only"), link == "login");
    // No later connection of the program went without what the first one had.
    QVERIFY(!Log.contains("refused"));
}

void TTestEncryption::refusedWithTheSettingThatChangesIt_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("required");
    QTest::addColumn<TEncryptionSettings>("settings");
    // Each piece must appear in the cause after the end of the previous one.
    QTest::addColumn<QStringList>("cause");   // pieces of the cause, in order

    QTest::newRow("self-signed, not trusted")
        << "local" << false << Encryption("yes", "no")
        << QStringList{"The server's certificate is not trusted (self-signed certificate)", "CertificateFile",
                       "TrustServerCertificate=yes"};
    // The local certificate is checked against a file holding the other one, so the chain does not
    // verify.
    QTest::newRow("checked against another certificate")
        << "local" << false << Encryption("yes", "", "other.pem")
        << QStringList{"The server's certificate is not trusted", "checked against", "other.pem"};
    // Here the server presents the other certificate and the file matches it, so only the host
    // name fails: other.example against 127.0.0.1.
    QTest::newRow("made out to another host")
        << "other" << false << Encryption("yes", "", "other.pem")
        << QStringList{"The server's certificate is made out to other.example, not to 127.0.0.1",
                       "the Server setting", "remove CertificateFile and set TrustServerCertificate=yes"};
    QTest::newRow("server requires encryption, Encrypt=no")
        << "local" << true << Encryption("no")
        << QStringList{"The server accepts only encrypted connections", "Set Encrypt=yes"};
    QTest::newRow("server without encryption, Encrypt=yes")
        << "" << false << Encryption("yes", "yes")
        << QStringList{"The server does not offer encryption, and Encrypt=yes requires it", "Set Encrypt=no"};
}

void TTestEncryption::refusedWithTheSettingThatChangesIt()
{
    QFETCH(QStringList, cause);
    TTestFixture F;
    QVERIFY2(StartRow(F), qPrintable(F.Server.Error()));
    // The connection must be both reported as failed and left disconnected.
    QVERIFY(!F.Connect());
    QVERIFY(!F.Dm->Connection->Connected());

    // The cause the connect loop shows beneath its message.
    const QString Cause = F.Dm->LastFailureCause();
    // At is where the next search starts. For example, with the cause "xAyB" and pieces {"A",
    // "B"}, A is found at 1, At becomes 2, and B is then searched from 2 onward. A piece that
    // appears only before At fails the check.
    qsizetype At = 0;
    for (const QString& Piece : cause) {
        const qsizetype Found = Cause.indexOf(Piece, At);
        QVERIFY2(Found >= 0, qPrintable(QStringLiteral("\"%1\" not in order in: %2").arg(Piece, Cause)));
        At = Found + Piece.size();
    }
    // Nothing went over the link without the encryption asked for: no login got through.
    QVERIFY(!F.Server.ServerLog().contains("LOGIN7"));
}

void TTestEncryption::settingsTheDriverCannotHonourSendNothing()
{
    TTestFixture F;
    // One server, with the local certificate and TLS not required, serves all three cases in turn.
    QVERIFY2(Start(F, "local", false), qPrintable(F.Server.Error()));
    const struct {
        TEncryptionSettings Settings;
        QString Message;
    } Cases[] = {
        {Encryption("strict"), "The FreeTDS driver cannot make strict (TDS 8.0) connections"},
        {Encryption("sometimes"), "Encrypt=sometimes in the settings file is not a value Quorvil knows"},
        {Encryption("yes", "", FCertificates.Folder.filePath("missing.pem")),
         "The certificate file that CertificateFile names cannot be read"},
    };
    // Each case fails to connect, so the next one starts again from a connection that is not
    // connected.
    for (const auto& Case : Cases) {
        F.Dm->Connection->SetEncryptionSettings(Case.Settings);
        const quint64 Before = F.Dm->Connection->RequestCount();
        QVERIFY(!F.Connect());
        // The request count must not move, so each setting is rejected before anything is sent to
        // the server.
        QCOMPARE(F.Dm->Connection->RequestCount(), Before);
        QVERIFY2(F.Dm->LastFailureCause().contains(Case.Message), qPrintable(F.Dm->LastFailureCause()));
    }
    // Checked once after all three cases: none of them reached a login.
    QVERIFY(!F.Server.ServerLog().contains("LOGIN7"));
}

QTEST_GUILESS_MAIN(TTestEncryption)
#include "tst_encryption.moc"
