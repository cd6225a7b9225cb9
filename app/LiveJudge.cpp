#include "LiveJudge.h"

#include "platform/BlockingWait.h"
#include "platform/Guard.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace {

// The test's hold on the worker.
std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
bool g_hold = false;

void waitWhileHeld()
{
    std::unique_lock lock(g_holdMutex);
    g_holdChanged.wait(lock, [] { return !g_hold; });
}

} // namespace

void LiveJudge::HoldForTests(bool hold)
{
    {
        const std::lock_guard lock(g_holdMutex);
        g_hold = hold;
    }
    g_holdChanged.notify_all();
}

struct LiveJudge::Job {
    std::mutex mutex;
    std::condition_variable doneChanged; // and `started`
    bool started = false;
    bool done = false;
    std::exception_ptr fault;
    std::function<void()> then;

    void wait()
    {
        std::unique_lock lock(mutex);
        doneChanged.wait(lock, [this] { return done; });
    }
};

LiveJudge::LiveJudge(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
}

LiveJudge::~LiveJudge()
{
    m_pool.waitForDone();
}

bool LiveJudge::Run(std::function<void()> work, std::function<void()> then)
{
    auto job = std::make_shared<Job>();
    m_pool.start([this, job, work = std::move(work)] {
        {
            const std::lock_guard lock(job->mutex);
            job->started = true;
        }
        job->doneChanged.notify_all();
        std::exception_ptr fault;
        waitWhileHeld();
        try {
            work();
        } catch (...) {
            fault = std::current_exception();
        }
        {
            const std::lock_guard lock(job->mutex);
            job->fault = fault;
            job->done = true;
        }
        job->doneChanged.notify_all();
        // The pool is waited for before this object goes, so it is there;
        // a call still queued when it goes is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, job] { ready(job); }, Qt::QueuedConnection);
    });
    bool done = false;
    {
        std::unique_lock lock(job->mutex);
        if (job->doneChanged.wait_for(lock, std::chrono::milliseconds(StartWaitMs), [&job] { return job->started; }))
            done = job->doneChanged.wait_for(lock, std::chrono::milliseconds(WaitMs), [&job] { return job->done; });
    }
    if (done) {
        if (job->fault)
            std::rethrow_exception(job->fault);
        return true;
    }
    job->then = std::move(then);
    m_job = std::move(job);
    return false;
}

void LiveJudge::ready(const std::shared_ptr<Job> &job)
{
    if (m_job != job)
        return; // told at once, or by Finish()
    // A pause of a command sequence holds it, as it holds the timers.
    if (platform::InBlockingWait()) {
        platform::DeferUntilWaitEnds(this, [this, job] { ready(job); });
        return;
    }
    m_job.reset();
    platform::GuardDeferred([this, &job] { run(job); });
    runDeferred();
}

void LiveJudge::AfterHandOver(std::function<void()> step, const void *once)
{
    if (!Busy()) {
        step();
        return;
    }
    const bool waiting = once && std::any_of(m_deferred.begin(), m_deferred.end(),
                                             [once](const Deferred &d) { return d.once == once; });
    if (!waiting)
        m_deferred.push_back({std::move(step), once});
}

void LiveJudge::runDeferred()
{
    // Each in its own guard, so a failure of one is told and the next runs;
    // one that finds a new decode under way leaves the rest waiting for it.
    while (!m_deferred.empty() && !Busy()) {
        const std::function<void()> step = std::move(m_deferred.front().step);
        m_deferred.erase(m_deferred.begin());
        platform::GuardDeferred([&step] { step(); });
    }
}

void LiveJudge::run(const std::shared_ptr<Job> &job)
{
    if (job->fault)
        std::rethrow_exception(job->fault);
    job->then();
}

void LiveJudge::Finish()
{
    m_deferred.clear();
    if (!m_job)
        return;
    const std::shared_ptr<Job> job = std::move(m_job);
    job->wait();
    m_finishing = true;
    struct Done {
        bool &finishing;
        ~Done() { finishing = false; }
    } done{m_finishing};
    platform::Guard([this, &job] { run(job); });
}
