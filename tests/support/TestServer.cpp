// Starting and stopping quorvil-testserver for tests; the tests' own connection.
#include "TestServer.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {
QAtomicInteger<int> DatabaseCounter;
QAtomicInteger<int> HelperCounter;
}

TTestServer::~TTestServer()
{
    Stop();
}

QString TTestServer::Program()
{
    const QString FromEnvironment = qEnvironmentVariable("QUORVIL_TESTSERVER");
    return FromEnvironment.isEmpty() ? QStringLiteral(QUORVIL_TESTSERVER) : FromEnvironment;
}

QString TTestServer::Fixture(const QString& AFileName)
{
    return QDir(QStringLiteral(QUORVIL_FIXTURES_DIR)).absoluteFilePath(AFileName);
}

QString TTestServer::UniqueDatabaseName()
{
    return QStringLiteral("qtest%1").arg(DatabaseCounter.fetchAndAddRelaxed(1) + 1);
}

bool TTestServer::Start(const TOptions& AOptions)
{
    Stop();
    FError.clear();
    if (!QFile::exists(Program())) {
        FError = QStringLiteral("test server not built: %1").arg(Program());
        return false;
    }
    if (!FOutputDir.isValid()) {
        FError = QStringLiteral("no temporary directory for the server's output");
        return false;
    }
    QStringList Arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--login"),
                          AOptions.Login + QLatin1Char(':') + AOptions.Password};
    for (const QString& Database : AOptions.Databases)
        Arguments << QStringLiteral("--database") << Database;
    for (const QString& Init : AOptions.Inits)
        Arguments << QStringLiteral("--init") << Init;
    for (const QString& Deny : AOptions.Denies)
        Arguments << QStringLiteral("--deny") << Deny;
    Arguments << AOptions.ExtraArguments;

    const QString OutputFile = FOutputDir.filePath(QStringLiteral("stdout.txt"));
    QFile::remove(OutputFile);
    QFile::remove(FOutputDir.filePath(QStringLiteral("stderr.txt")));
    FProcess.setProgram(Program());
    FProcess.setArguments(Arguments);
    FProcess.setStandardOutputFile(OutputFile);
    FProcess.setStandardErrorFile(FOutputDir.filePath(QStringLiteral("stderr.txt")));
#ifdef Q_OS_LINUX
    // A test that dies must not leave its server behind.
    FProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    FProcess.start();
    if (!FProcess.waitForStarted(10000)) {
        FError = QStringLiteral("test server did not start: %1").arg(FProcess.errorString());
        return false;
    }
    static const QRegularExpression Listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer Deadline(20000);
    while (!Deadline.hasExpired()) {
        QFile Output(OutputFile);
        if (Output.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch Match = Listening.match(QString::fromUtf8(Output.readAll()));
            if (Match.hasMatch()) {
                FPort = quint16(Match.captured(1).toUInt());
                return true;
            }
        }
        if (FProcess.state() != QProcess::Running)
            break;
        FProcess.waitForFinished(20);
    }
    QFile Output(OutputFile);
    Output.open(QIODevice::ReadOnly);
    FError = QStringLiteral("test server did not report its port; output: %1 %2")
                 .arg(QString::fromUtf8(Output.readAll()), ServerLog());
    Stop();
    return false;
}

void TTestServer::Stop()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    FPort = 0;
}

bool TTestServer::Running() const
{
    return FProcess.state() == QProcess::Running;
}

QString TTestServer::DataSource() const
{
    return QStringLiteral("127.0.0.1,%1").arg(FPort);
}

QString TTestServer::ServerLog()
{
    QFile Log(FOutputDir.filePath(QStringLiteral("stderr.txt")));
    if (!Log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(Log.readAll());
}

TSqlHelper::TSqlHelper(const TTestServer& AServer, const QString& ADatabase, const QString& ALogin,
                       const QString& APassword)
    : FName(QStringLiteral("QuorvilTestHelper%1").arg(HelperCounter.fetchAndAddRelaxed(1) + 1))
{
    QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), FName);
    const QString Driver = QFile::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"))
        ? QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so")
        : QStringLiteral("FreeTDS");
    Db.setDatabaseName(QStringLiteral("DRIVER={%1};SERVER=127.0.0.1;PORT=%2;UID={%3};PWD={%4};"
                                      "DATABASE={%5};ClientCharset=UTF-8;")
                           .arg(Driver)
                           .arg(AServer.Port())
                           .arg(ALogin, APassword, ADatabase));
    Db.setConnectOptions(QStringLiteral("SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3"));
    if (!Db.open())
        FError = Db.lastError().text();
}

TSqlHelper::~TSqlHelper()
{
    {
        QSqlDatabase Db = QSqlDatabase::database(FName, false);
        Db.close();
    }
    QSqlDatabase::removeDatabase(FName);
}

bool TSqlHelper::IsOpen() const
{
    return QSqlDatabase::database(FName, false).isOpen();
}

bool TSqlHelper::Exec(const QString& ASql)
{
    QSqlQuery Q(QSqlDatabase::database(FName, false));
    Q.setForwardOnly(true);
    if (!Q.exec(ASql)) {
        FError = Q.lastError().text();
        return false;
    }
    while (Q.nextResult()) {
    }
    if (Q.lastError().isValid()) {
        FError = Q.lastError().text();
        return false;
    }
    return true;
}

QVector<QVariantList> TSqlHelper::Rows(const QString& ASql)
{
    QVector<QVariantList> Result;
    QSqlQuery Q(QSqlDatabase::database(FName, false));
    Q.setForwardOnly(true);
    if (!Q.exec(ASql)) {
        FError = Q.lastError().text();
        return Result;
    }
    while (!Q.isSelect()) {
        if (!Q.nextResult()) {
            FError = Q.lastError().isValid() ? Q.lastError().text() : QStringLiteral("no result set");
            return Result;
        }
    }
    const int Count = Q.record().count();
    while (Q.next()) {
        QVariantList Row;
        for (int I = 0; I < Count; ++I)
            Row.append(Q.value(I));
        Result.append(Row);
    }
    while (Q.nextResult()) {
    }
    return Result;
}

QVariant TSqlHelper::Scalar(const QString& ASql)
{
    const QVector<QVariantList> Result = Rows(ASql);
    if (Result.isEmpty() || Result.first().isEmpty())
        return QVariant();
    return Result.first().first();
}
