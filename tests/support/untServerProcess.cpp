// The test server as a child process.
#include "untServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

QString FileText(const QString& APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}

} // namespace

quint16 LaunchTestServer(QProcess& AProcess, const QString& AProgram, const QStringList& AArguments,
                         const QString& AOutputFile, const QString& AErrorFile, int ATimeoutMs,
                         QString& AError)
{
    QFile::remove(AOutputFile);
    QFile::remove(AErrorFile);
    AProcess.setProgram(AProgram);
    AProcess.setArguments(AArguments);
    AProcess.setStandardOutputFile(AOutputFile);
    AProcess.setStandardErrorFile(AErrorFile);
#ifdef Q_OS_LINUX
    // A caller that dies must not leave its server behind.
    AProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    AProcess.start();
    if (!AProcess.waitForStarted(10000)) {
        AError = QStringLiteral("test server did not start: %1").arg(AProcess.errorString());
        return 0;
    }
    static const QRegularExpression Listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer Deadline(ATimeoutMs);
    while (!Deadline.hasExpired()) {
        const QRegularExpressionMatch Match = Listening.match(FileText(AOutputFile));
        if (Match.hasMatch())
            return quint16(Match.captured(1).toUInt());
        if (AProcess.state() != QProcess::Running)
            break;
        AProcess.waitForFinished(20);
    }
    AError = QStringLiteral("test server did not report its port; output: %1 %2")
                 .arg(FileText(AOutputFile), FileText(AErrorFile).right(2000));
    StopTestServer(AProcess, 5000);
    return 0;
}

void StopTestServer(QProcess& AProcess, int AGraceMs)
{
    if (AProcess.state() == QProcess::NotRunning)
        return;
    AProcess.terminate();
    if (!AProcess.waitForFinished(AGraceMs)) {
        AProcess.kill();
        AProcess.waitForFinished(5000);
    }
}
