#pragma once
// Judging blocks on all cores: the verdicts (the decoding, the cost of a
// conversion) are worked out on worker threads while the caller's thread
// reads on, and the files of the blocks that stayed small are made and
// written there too; everything that follows a block's verdict (its name,
// its link, its journal line, what is told of it) runs on the caller's
// thread in the order of the blocks, so the result is the same as judging
// each block at its end marker. A failure met in naming a block is met
// again after the blocks behind it have given up their files, so a disk
// that runs full fills as it would with one thread.
//
// Memory stays bounded: at most a few blocks per worker are waiting, and
// the small blocks' bytes they keep in memory are bounded in all.

#include "BlockWriter.h"

#include "decode/Descriptor.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace decode {

// The worker threads that judge closed blocks.
class JudgeWorkers {
public:
    // The threads the machine runs at once (at least 1).
    static unsigned Cores();

    explicit JudgeWorkers(unsigned threads);
    ~JudgeWorkers();
    JudgeWorkers(const JudgeWorkers &) = delete;
    JudgeWorkers &operator=(const JudgeWorkers &) = delete;

    unsigned Threads() const { return unsigned(m_threads.size()); }

    struct Job {
        ClosedBlock *block = nullptr;
        enum State { Queued, Running, Done };
        // Changed under the workers' lock; read without it to see whether
        // the job is done.
        std::atomic<State> state{Done};
    };
    // The block is judged on a worker; the job must stay until Wait() or
    // Withdraw() has returned.
    void Submit(Job &job);
    // Until the job's block is judged.
    void Wait(Job &job);
    bool IsDone(Job &job);
    // The job is taken back: not judged when it did not start yet, else
    // waited for.
    void Withdraw(Job &job);
    // The descriptor is closed by the worker that takes the next job (or
    // when the workers end).
    void CloseLater(int fd);

private:
    void work();

    static constexpr std::size_t MostClosing = 64;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<Job *> m_queue;
    bool m_ending = false;
    std::vector<detail::Descriptor> m_closing; // for the next worker to close
    unsigned m_idle = 0;                       // workers waiting for a job
    const Job *m_awaited = nullptr;            // the job the caller waits for
    std::vector<std::thread> m_threads;
};

class BlockPipeline : private BlocksAhead {
public:
    // What follows a block's verdict, on the caller's thread; the block is
    // null for a step that has no block (an incomplete one, told in its
    // place).
    using Step = std::function<void(ClosedBlock *block)>;

    // At most this many blocks per worker wait to be named, and never more
    // than MostWaiting in all (each holds its file open).
    static constexpr std::size_t BlocksPerWorker = 3;
    static constexpr std::size_t MostWaiting = 256;
    // The bytes in memory of the blocks waiting, in all, before a new block
    // may begin.
    static constexpr std::size_t MemoryBound = std::size_t(16) << 20;

    // Without workers each block is judged and its step run at once. The
    // blocks come from `writer`, whose files are then made as they are
    // judged.
    BlockPipeline(JudgeWorkers *workers, BlockWriter &writer);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline &) = delete;
    BlockPipeline &operator=(const BlockPipeline &) = delete;

    // The block is judged (on a worker) and the step runs when every step
    // before it has run. A step that throws ends the pipeline: the
    // exception passes through the call that ran it, and the steps after it
    // are dropped, their blocks with them.
    void Push(std::unique_ptr<ClosedBlock> block, Step step);
    // Runs the steps whose blocks are judged, from the front, without
    // waiting.
    void RunReady();
    // Before a new block begins: runs steps, waiting for their verdicts,
    // until there is room for one more.
    void MakeRoom();
    // Runs every step, waiting for the verdicts.
    void Drain();
    // Drops every step not run yet, and its block: nothing of them stays.
    void Drop();

private:
    struct Entry {
        std::unique_ptr<ClosedBlock> block;
        Step step;
        JudgeWorkers::Job job;
    };
    // Runs the front step (waiting for its verdict when `wait`); false
    // when there is none or it is not judged yet.
    bool runFront(bool wait);

    void NameAll() override { Drain(); }
    bool GiveUpFiles() override;
    void CloseLater(int fd) override;

    JudgeWorkers *m_workers;
    BlockWriter &m_writer;
    std::deque<std::unique_ptr<Entry>> m_entries;
    std::size_t m_blocks = 0; // entries with a block
    std::size_t m_memory = 0; // their bytes in memory
};

} // namespace decode
