// The connection's thread, the hand-over of its work and the wait for it.
#include "untConnectionThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <sched.h>
#endif

namespace {

// Posted to the waiting thread when the work is done: wakes it from its wait
// for events.
const QEvent::Type WorkDoneEvent = QEvent::Type(QEvent::User + 0x5157);

// The processor the calling thread runs on, -1 where that is not known.
int CurrentProcessor()
{
#if defined(Q_OS_LINUX)
    return sched_getcpu();
#else
    return -1;
#endif
}

// While the caller waits quietly, it and the connection's thread take turns on
// one processor: the caller keeps the processor it runs on for that time, and
// the connection's thread works there (FollowProcessor). Left to the
// scheduler, each hand-over woke a thread on the other, idle processor (a wake
// that costs some 50-100 us on a virtual machine) and moved the caller away
// from the caches its work had filled. Measured on two processors against the
// local test server, selecting the view with 1,000 column rows: 2.3 ms with
// the request on the caller's own thread, 3.4 ms handed over so, 2.4 ms handed
// over to the same processor (the hand-overs then take some 13 us each way).
class TProcessorHold
{
public:
    explicit TProcessorHold(int AProcessor)
    {
#if defined(Q_OS_LINUX)
        if (AProcessor < 0 || pthread_getaffinity_np(pthread_self(), sizeof FBefore, &FBefore) != 0)
            return;
        cpu_set_t One;
        CPU_ZERO(&One);
        CPU_SET(AProcessor, &One);
        FHeld = pthread_setaffinity_np(pthread_self(), sizeof One, &One) == 0;
#else
        Q_UNUSED(AProcessor);
#endif
    }
    // The caller goes where the scheduler puts it again.
    ~TProcessorHold()
    {
#if defined(Q_OS_LINUX)
        if (FHeld)
            pthread_setaffinity_np(pthread_self(), sizeof FBefore, &FBefore);
#endif
    }
    TProcessorHold(const TProcessorHold&) = delete;
    TProcessorHold& operator=(const TProcessorHold&) = delete;

private:
#if defined(Q_OS_LINUX)
    cpu_set_t FBefore;
#endif
    bool FHeld = false;
};

// The connection's thread goes to the processor the caller holds.
void FollowProcessor(int AProcessor)
{
#if defined(Q_OS_LINUX)
    thread_local int Followed = -1;
    if (AProcessor < 0 || AProcessor == Followed)
        return;
    cpu_set_t Set;
    CPU_ZERO(&Set);
    CPU_SET(AProcessor, &Set);
    // A processor the process may not use leaves the thread where it is.
    if (pthread_setaffinity_np(pthread_self(), sizeof Set, &Set) == 0)
        Followed = AProcessor;
#else
    Q_UNUSED(AProcessor);
#endif
}

// How long the connection's destruction waits for a thread whose request was
// given up, before leaving it to end on its own.
constexpr int StopWaitMs = 3000;

} // namespace

struct TConnectionThread::TJob
{
    TWork Work;
    std::atomic<bool> CancelRequested{false};
    int Processor = -1;   // the one the waiting thread runs on, where known
    // Under TShared::Mutex:
    bool Done = false;
    std::exception_ptr Failure;
    QObject* WakeTarget = nullptr;

    // Runs the work on the connection's thread, keeping what it throws for the
    // waiting thread.
    void Do(TLinkContext& AContext)
    {
        try {
            Work(AContext);
        } catch (...) {
            Failure = std::current_exception();
        }
        // What the work holds goes here, not on the waiting thread.
        Work = nullptr;
    }
};

struct TConnectionThread::TShared
{
    QString Name;
    std::mutex Mutex;
    std::condition_variable Changed;   // work queued or done, the thread asked to stop or ended
    std::deque<std::shared_ptr<TJob>> Queue;
    std::shared_ptr<TJob> Running;
    bool Stop = false;
    bool Ended = false;
    TStatementInFlight Statement;
    TLinkSocket Socket;

    // On the waiting thread: hands AJob to the connection's thread.
    void Enqueue(const std::shared_ptr<TJob>& AJob)
    {
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            Queue.push_back(AJob);
        }
        Changed.notify_all();
    }

    // On the connection's thread: the next job, once there is one; null when
    // the thread is to stop and nothing is left to do.
    std::shared_ptr<TJob> TakeJob()
    {
        std::unique_lock<std::mutex> Lock(Mutex);
        Changed.wait(Lock, [this] { return Stop || !Queue.empty(); });
        if (Queue.empty())
            return nullptr;
        std::shared_ptr<TJob> Job = Queue.front();
        Queue.pop_front();
        Running = Job;
        return Job;
    }

    // On the connection's thread: AJob is done; its waiter wakes.
    void FinishJob(TJob& AJob)
    {
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            AJob.Done = true;
            Running.reset();
            if (AJob.WakeTarget)
                QCoreApplication::postEvent(AJob.WakeTarget, new QEvent(WorkDoneEvent));
        }
        Changed.notify_all();
    }

    // Waits for AJob without processing events, for at most AMs
    // milliseconds (none: until it is done); whether it is done.
    bool WaitDone(const TJob& AJob, std::optional<int> AMs)
    {
        std::unique_lock<std::mutex> Lock(Mutex);
        const auto IsDone = [&AJob] { return AJob.Done; };
        if (!AMs) {
            Changed.wait(Lock, IsDone);
            return true;
        }
        return Changed.wait_for(Lock, std::chrono::milliseconds(*AMs), IsDone);
    }
};

// The driver's cancel runs on a thread of its own: FreeTDS may wait there for
// the server's answer, which a frozen server never gives, until the link is
// dropped.
struct TConnectionThread::TCanceller
{
    std::thread Thread;
    std::atomic<bool> Sent{false};
    std::atomic<bool> Finished{false};
};

TConnectionThread::TConnectionThread(const QString& AConnectionName) : FShared(std::make_shared<TShared>())
{
    FShared->Name = AConnectionName;
    FWorker = std::thread([Shared = FShared] { RunThread(Shared); });
}

TConnectionThread::~TConnectionThread()
{
    std::unique_lock<std::mutex> Lock(FShared->Mutex);
    FShared->Stop = true;
    const bool Stuck = FShared->Running != nullptr;
    Lock.unlock();
    FShared->Changed.notify_all();
    // A request given up earlier is ended by dropping its link.
    if (Stuck)
        FShared->Socket.Drop();
    Lock.lock();
    // The thread keeps what it shares alive: should a driver call never
    // return, it is left to end with the process.
    const bool Ended =
        FShared->Changed.wait_for(Lock, std::chrono::milliseconds(StopWaitMs), [this] { return FShared->Ended; });
    Lock.unlock();
    if (Ended)
        FWorker.join();
    else
        FWorker.detach();
    ReleaseCanceller();
}

void TConnectionThread::RunThread(const std::shared_ptr<TShared>& AShared)
{
    {
        // The Qt SQL connection belongs to this thread for its whole life.
        QSqlDatabase Database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), AShared->Name);
        while (const std::shared_ptr<TJob> Job = AShared->TakeJob()) {
            FollowProcessor(Job->Processor);
            TLinkContext Context{Database, AShared->Statement, AShared->Socket, Job->CancelRequested};
            Job->Do(Context);
            AShared->FinishJob(*Job);
        }
        Database.close();
        AShared->Socket.Forget();
    }
    QSqlDatabase::removeDatabase(AShared->Name);
    {
        std::lock_guard<std::mutex> Lock(AShared->Mutex);
        AShared->Ended = true;
    }
    AShared->Changed.notify_all();
}

bool TConnectionThread::JobDone(const std::shared_ptr<TJob>& AJob) const
{
    std::lock_guard<std::mutex> Lock(FShared->Mutex);
    return AJob->Done;
}

bool TConnectionThread::Busy() const
{
    if (FWaiting)
        return true;
    std::lock_guard<std::mutex> Lock(FShared->Mutex);
    return FShared->Running != nullptr || !FShared->Queue.empty();
}

TLinkSocket& TConnectionThread::Socket()
{
    return FShared->Socket;
}

TWaitEnd TConnectionThread::Run(TWork AWork, const TWaitInfo& AInfo, TWaitObserver* AObserver)
{
    // A cancel is this wait's own from here on.
    ReleaseCanceller();
    auto Job = std::make_shared<TJob>();
    Job->Work = std::move(AWork);
    Job->Processor = CurrentProcessor();
    FShared->Enqueue(Job);

    BeginWait(Job, AInfo.Login);
    const auto EndWait = qScopeGuard([this] {
        FWaiting = false;
        FJob.reset();
    });
    WaitFor(Job, AInfo, AObserver);
    if (!JobDone(Job))
        return TWaitEnd::GivenUp;
    // The cancel has been sent or found nothing to cancel by now: the work
    // could not end while it was sent to its statement.
    JoinCanceller();
    if (Job->Failure)
        std::rethrow_exception(Job->Failure);
    const bool Cancelled = FLinkDropped || (FCanceller && FCanceller->Sent);
    return Cancelled ? TWaitEnd::Cancelled : TWaitEnd::Done;
}

void TConnectionThread::BeginWait(const std::shared_ptr<TJob>& AJob, bool ALogin)
{
    FJob = AJob;
    FWaiting = true;
    FLogin = ALogin;
    FCancelStarted.invalidate();
    FDropTried = false;
    FLinkDropped = false;
    FGivenUp = false;
}

void TConnectionThread::WaitFor(const std::shared_ptr<TJob>& AJob, const TWaitInfo& AInfo, TWaitObserver* AObserver)
{
    // Most requests end within the quiet wait, with no event processed.
    {
        TProcessorHold Hold(AJob->Processor);
        if (FShared->WaitDone(*AJob, QuietWaitMs))
            return;
    }
    QCoreApplication* const Application = QCoreApplication::instance();
    if (Application && QThread::currentThread() == Application->thread())
        WaitProcessingEvents(AJob, AInfo, AObserver);
    else
        FShared->WaitDone(*AJob, std::nullopt);
}

void TConnectionThread::WaitProcessingEvents(const std::shared_ptr<TJob>& AJob, const TWaitInfo& AInfo,
                                             TWaitObserver* AObserver)
{
    QObject Waker;
    {
        std::lock_guard<std::mutex> Lock(FShared->Mutex);
        if (AJob->Done)
            return;
        AJob->WakeTarget = &Waker;
    }
    if (AObserver)
        AObserver->WaitStarted(AInfo);
    QTimer Escalation;
    Escalation.setInterval(100);
    QObject::connect(&Escalation, &QTimer::timeout, &Waker, [this] { Escalate(); });
    // Not QEventLoop::exec: a request to end the program (QCoreApplication::quit)
    // would end it before the work has.
    while (!JobDone(AJob) && !FGivenUp) {
        if (FCancelStarted.isValid() && !Escalation.isActive())
            Escalation.start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    {
        std::lock_guard<std::mutex> Lock(FShared->Mutex);
        AJob->WakeTarget = nullptr;
    }
    if (AObserver)
        AObserver->WaitEnded();
}

void TConnectionThread::Cancel()
{
    if (!FWaiting || FCancelStarted.isValid() || JobDone(FJob))
        return;
    FCancelStarted.start();
    FJob->CancelRequested = true;
    // A login has no statement to cancel: its link goes at once.
    if (FLogin) {
        DropLink();
        return;
    }
    ReleaseCanceller();
    FCanceller = std::make_shared<TCanceller>();
    FCanceller->Thread = std::thread([Shared = FShared, Canceller = FCanceller] {
        if (Shared->Statement.Cancel())
            Canceller->Sent = true;
        Canceller->Finished = true;
    });
}

void TConnectionThread::Escalate()
{
    if (!FCancelStarted.isValid())
        return;
    const qint64 Elapsed = FCancelStarted.elapsed();
    if (Elapsed >= CancelGraceMs)
        DropLink();
    if (Elapsed >= CancelGiveUpMs)
        FGivenUp = true;
}

void TConnectionThread::DropLink()
{
    if (FDropTried)
        return;
    FDropTried = true;
    FLinkDropped = FShared->Socket.Drop();
}

void TConnectionThread::JoinCanceller()
{
    if (FCanceller && FCanceller->Thread.joinable())
        FCanceller->Thread.join();
}

void TConnectionThread::ReleaseCanceller()
{
    // One still waiting for a given-up request's server holds what it uses.
    if (FCanceller && FCanceller->Thread.joinable()) {
        if (FCanceller->Finished)
            FCanceller->Thread.join();
        else
            FCanceller->Thread.detach();
    }
    FCanceller.reset();
}
