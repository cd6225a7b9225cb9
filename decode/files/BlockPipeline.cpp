#include "BlockPipeline.h"

#include <algorithm>
#include <utility>

#if !defined(_WIN32)
#include <csignal>
#include <pthread.h>
#endif

namespace decode {

unsigned JudgeWorkers::Cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// Every signal held back from this thread while the object lives; threads
// started meanwhile keep that mask.
#if !defined(_WIN32)
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &m_before);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t m_before;
};
#else
class SignalsHeld {};
#endif

} // namespace

JudgeWorkers::JudgeWorkers(unsigned threads)
{
    // Signals go to the thread that started the workers, never to them: a
    // Ctrl+C must end the read that waits on a pipe.
    const SignalsHeld held;
    m_threads.reserve(threads);
    for (unsigned k = 0; k < threads; ++k)
        m_threads.emplace_back([this] { work(); });
}

JudgeWorkers::~JudgeWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void JudgeWorkers::Submit(Job &job)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job.state = Job::Queued;
        m_queue.push_back(&job);
        // A worker that takes a job with more behind it wakes the next one,
        // so only the first of a run of jobs needs waking here.
        wake = m_idle > 0 && m_queue.size() == 1;
    }
    if (wake)
        m_work.notify_one();
}

void JudgeWorkers::Wait(Job &job)
{
    if (job.state.load(std::memory_order_acquire) == Job::Done)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_awaited = &job;
    m_done.wait(lock, [&] { return job.state == Job::Done; });
    m_awaited = nullptr;
}

bool JudgeWorkers::IsDone(Job &job)
{
    return job.state.load(std::memory_order_acquire) == Job::Done;
}

void JudgeWorkers::Withdraw(Job &job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (job.state == Job::Queued) {
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &job));
        job.state = Job::Done;
        return;
    }
    m_awaited = &job;
    m_done.wait(lock, [&] { return job.state == Job::Done; });
    m_awaited = nullptr;
}

void JudgeWorkers::CloseLater(int fd)
{
    detail::Descriptor file(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Not many wait: with no job coming, the caller closes them itself.
    if (m_closing.size() < MostClosing)
        m_closing.push_back(std::move(file));
}

void JudgeWorkers::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_work.wait(lock, [this] { return m_ending || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty())
            return;
        Job *job = m_queue.front();
        m_queue.pop_front();
        job->state = Job::Running;
        const bool more = !m_queue.empty() && m_idle > 0;
        std::vector<detail::Descriptor> closing;
        closing.swap(m_closing);
        lock.unlock();
        if (more)
            m_work.notify_one();
        closing.clear();
        job->block->Judge();
        lock.lock();
        job->state.store(Job::Done, std::memory_order_release);
        if (m_awaited == job)
            m_done.notify_all();
    }
}

BlockPipeline::BlockPipeline(JudgeWorkers *workers, BlockWriter &writer)
    : m_workers(workers && workers->Threads() ? workers : nullptr), m_writer(writer)
{
    // Also without workers, so that one thread makes the files in the same
    // order as many.
    m_writer.MakeFilesWhenJudged(this);
}

BlockPipeline::~BlockPipeline()
{
    Drop();
    m_writer.MakeFilesWhenJudged(nullptr);
}

void BlockPipeline::CloseLater(int fd)
{
    if (m_workers)
        m_workers->CloseLater(fd);
    else
        detail::Descriptor(fd).reset();
}

bool BlockPipeline::GiveUpFiles()
{
    if (!m_workers)
        return false;
    // The workers are done with every block behind before their files go;
    // the blocks are then judged again on this thread when their turn
    // comes.
    for (const std::unique_ptr<Entry> &entry : m_entries) {
        if (entry->block) {
            m_workers->Withdraw(entry->job);
            entry->block->GiveUpFile();
        }
    }
    return true;
}

void BlockPipeline::Push(std::unique_ptr<ClosedBlock> block, Step step)
{
    if (!m_workers) {
        if (block)
            block->Judge();
        step(block.get());
        return;
    }
    auto entry = std::make_unique<Entry>();
    entry->block = std::move(block);
    entry->step = std::move(step);
    if (entry->block) {
        ++m_blocks;
        m_memory += entry->block->MemoryBytes();
        entry->job.block = entry->block.get();
        m_workers->Submit(entry->job);
    }
    m_entries.push_back(std::move(entry));
}

bool BlockPipeline::runFront(bool wait)
{
    if (m_entries.empty())
        return false;
    std::unique_ptr<Entry> entry = std::move(m_entries.front());
    if (entry->block) {
        if (wait)
            m_workers->Wait(entry->job);
        else if (!m_workers->IsDone(entry->job)) {
            m_entries.front() = std::move(entry);
            return false;
        }
        --m_blocks;
        m_memory -= entry->block->MemoryBytes();
    }
    m_entries.pop_front();
    try {
        entry->step(entry->block.get());
    } catch (...) {
        Drop();
        throw;
    }
    return true;
}

void BlockPipeline::RunReady()
{
    while (runFront(false)) {}
}

void BlockPipeline::MakeRoom()
{
    if (!m_workers)
        return;
    RunReady();
    const std::size_t most = std::min(MostWaiting, BlocksPerWorker * m_workers->Threads());
    while (m_blocks >= most || (m_blocks && m_memory + 2 * BlockWriter::SmallBlock > MemoryBound))
        runFront(true);
}

void BlockPipeline::Drain()
{
    while (runFront(true)) {}
}

void BlockPipeline::Drop()
{
    // Withdrawn from the workers before the blocks go, the last first, so
    // no worker takes up a block that is about to go.
    while (!m_entries.empty()) {
        std::unique_ptr<Entry> entry = std::move(m_entries.back());
        m_entries.pop_back();
        if (entry->block)
            m_workers->Withdraw(entry->job);
    }
    m_blocks = 0;
    m_memory = 0;
}

} // namespace decode
