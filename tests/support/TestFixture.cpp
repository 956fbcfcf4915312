// The tests' fixture: server, data module, side connection.
#include "TestFixture.h"

#include <csignal>
#include <sys/types.h>

#include <QFile>
#include <QThread>

TTestFixture::TTestFixture(TServerKind AKind)
    : Dm(std::make_unique<TdmData>())
    , FKind(AKind)
{
    dmData = Dm.get();
}

TTestFixture::~TTestFixture()
{
    FSide.reset();
    Dm.reset();
    Thaw();
    Server.Stop();
}

QStringList TTestFixture::ServedApplication()
{
    return {QStringLiteral("navigation.sql"), QStringLiteral("procedures.sql")};
}

bool TTestFixture::Start(const QStringList& AFixtures, TTestServer::TOptions AServer)
{
    Database = TTestServer::UniqueDatabaseName();
    AServer.Databases.prepend(Database);
    for (const QString& Fixture : AFixtures)
        AServer.Inits.append(Database + QLatin1Char('=') + TTestServer::Fixture(Fixture));
    if (FKind == TServerKind::Restartable) {
        if (!FDataDir.isValid()) {
            qWarning("no folder for the server's databases");
            return false;
        }
        AServer.ExtraArguments << QStringLiteral("--data") << FDataDir.path();
    }
    if (!Server.Start(AServer)) {
        qWarning("%s", qPrintable(Server.Error()));
        return false;
    }
    FPort = Server.Port();
    return true;
}

bool TTestFixture::Connect(const QString& APassword)
{
    return Dm->QuorvilConnected(Server.DataSource(), QStringLiteral("sa"), APassword, Database);
}

bool TTestFixture::StartBootstrapped(const QStringList& AMoreFixtures, const QStringList& AServerArguments)
{
    TTestServer::TOptions Options;
    Options.ExtraArguments = AServerArguments;
    return Start(ServedApplication() + AMoreFixtures, Options) && Connect();
}

TSqlHelper& TTestFixture::Side()
{
    if (!FSide)
        FSide = std::make_unique<TSqlHelper>(Server, Database);
    return *FSide;
}

bool TTestFixture::Exec(const QString& ABatch)
{
    const bool Ok = Side().Exec(ABatch);
    if (!Ok)
        qWarning("%s", qPrintable(Side().Error()));
    return Ok;
}

QVector<QVariantList> TTestFixture::Rows(const QString& ASql)
{
    return Side().Rows(ASql);
}

QVariant TTestFixture::Scalar(const QString& ASql)
{
    return Side().Scalar(ASql);
}

void TTestFixture::Stop()
{
    FSide.reset();
    Server.Stop();
}

bool TTestFixture::Restart()
{
    Q_ASSERT(FKind == TServerKind::Restartable);
    Thaw();
    FSide.reset();
    TTestServer::TOptions Options;
    Options.Databases << Database;
    Options.ExtraArguments << QStringLiteral("--data") << FDataDir.path() << QStringLiteral("--port")
                           << QString::number(FPort);
    return Server.Start(Options);
}

void TTestFixture::Freeze()
{
    if (!Server.Running() || ::kill(pid_t(Server.ProcessId()), SIGSTOP) != 0)
        return;
    FFrozen = true;
    // The signal takes effect a moment later; until then a thread of the
    // server may still answer.
    const QString Stat = QStringLiteral("/proc/%1/stat").arg(Server.ProcessId());
    for (int Try = 0; Try < 200; ++Try) {
        QFile File(Stat);
        if (File.open(QIODevice::ReadOnly)) {
            const QByteArray Line = File.readAll();
            const qsizetype Close = Line.lastIndexOf(')');
            if (Close >= 0 && Line.size() > Close + 2 && (Line.at(Close + 2) == 'T' || Line.at(Close + 2) == 't'))
                return;
        }
        QThread::msleep(5);
    }
}

void TTestFixture::Thaw()
{
    if (FFrozen && Server.Running())
        ::kill(pid_t(Server.ProcessId()), SIGCONT);
    FFrozen = false;
}

void TTestFixture::Kill()
{
    if (Server.Running()) {
        ::kill(pid_t(Server.ProcessId()), SIGKILL);
        QThread::msleep(50);
    }
    FFrozen = false;
    FSide.reset();
    Server.Stop();
}

QString TTestFixture::StopAndReadReports()
{
    Thaw();
    FSide.reset();
    Server.Stop();
    const QString Log = Server.ServerLog();
    return Log.contains(QLatin1String("Sanitizer")) || Log.contains(QLatin1String("runtime error:")) ? Log
                                                                                                      : QString();
}
