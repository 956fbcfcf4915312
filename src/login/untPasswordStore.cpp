// QtKeychain's jobs run asynchronously; these wrappers wait for them.
#include "untPasswordStore.h"

#ifdef QUORVIL_WITH_KEYCHAIN
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>
#endif

#ifdef QUORVIL_WITH_KEYCHAIN

namespace {

const char* const ServiceName = "Quorvil";
// Long enough for the desktop to ask for the keyring's own password, short
// enough that a dead service does not hang the start-up for good.
const int TimeoutMs = 30000;
// The key whose lookup tells whether the store answers at all.
const char* const ProbeKey = "availability probe";

// Runs a job to its end or until the timeout; the job's error, or OtherError on
// a timeout (the job then deletes itself whenever it does finish).
QKeychain::Error RunJob(QKeychain::Job* AJob)
{
    QEventLoop Loop;
    QPointer<QKeychain::Job> Job(AJob);
    bool Finished = false;
    QObject::connect(AJob, &QKeychain::Job::finished, &Loop, [&Loop, &Finished] {
        Finished = true;
        Loop.quit();
    });
    QTimer::singleShot(TimeoutMs, &Loop, &QEventLoop::quit);
    AJob->setAutoDelete(false);
    AJob->start();
    if (!Finished)
        Loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!Finished) {
        if (Job) {
            QObject::disconnect(Job, nullptr, &Loop, nullptr);
            QObject::connect(Job, &QKeychain::Job::finished, Job, &QObject::deleteLater);
        }
        return QKeychain::OtherError;
    }
    const QKeychain::Error Error = AJob->error();
    AJob->deleteLater();
    return Error;
}

} // namespace

bool PasswordStoreAvailable()
{
    auto* Job = new QKeychain::ReadPasswordJob(QLatin1String(ServiceName));
    Job->setKey(QLatin1String(ProbeKey));
    const QKeychain::Error Error = RunJob(Job);
    return Error == QKeychain::NoError || Error == QKeychain::EntryNotFound;
}

std::optional<QString> ReadStoredPassword(const QString& AKey)
{
    auto* Job = new QKeychain::ReadPasswordJob(QLatin1String(ServiceName));
    Job->setKey(AKey);
    QPointer<QKeychain::ReadPasswordJob> Guard(Job);
    if (RunJob(Job) != QKeychain::NoError || !Guard)
        return std::nullopt;
    return Job->textData();
}

bool WriteStoredPassword(const QString& AKey, const QString& APassword)
{
    auto* Job = new QKeychain::WritePasswordJob(QLatin1String(ServiceName));
    Job->setKey(AKey);
    Job->setTextData(APassword);
    return RunJob(Job) == QKeychain::NoError;
}

bool DeleteStoredPassword(const QString& AKey)
{
    auto* Job = new QKeychain::DeletePasswordJob(QLatin1String(ServiceName));
    Job->setKey(AKey);
    const QKeychain::Error Error = RunJob(Job);
    return Error == QKeychain::NoError || Error == QKeychain::EntryNotFound;
}

#else

bool PasswordStoreAvailable()
{
    return false;
}

std::optional<QString> ReadStoredPassword(const QString&)
{
    return std::nullopt;
}

bool WriteStoredPassword(const QString&, const QString&)
{
    return false;
}

bool DeleteStoredPassword(const QString&)
{
    return false;
}

#endif
