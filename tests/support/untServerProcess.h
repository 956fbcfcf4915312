// Starting quorvil-testserver as a child process: the tests' servers and the
// benchmarks' one.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts AProgram with AArguments, its standard output and error going to the
// files named (files, not pipes: a pipe nobody reads while the caller blocks in
// a database call would fill and stop the server), and waits up to ATimeoutMs
// for its "listening on" line. Returns the port, or 0 with the reason in AError,
// the process then stopped. The server ends with the process that started it.
quint16 LaunchTestServer(QProcess& AProcess, const QString& AProgram, const QStringList& AArguments,
                         const QString& AOutputFile, const QString& AErrorFile, int ATimeoutMs,
                         QString& AError);

// SIGTERM, then a kill if the server has not ended within AGraceMs.
void StopTestServer(QProcess& AProcess, int AGraceMs);
