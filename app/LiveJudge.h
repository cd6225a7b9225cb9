#pragma once
// The decode that judges a live picture (and gives the picture shown), off
// the user-interface thread. The window waits for it at most WaitMs; a
// decode done by then is followed at once by what comes after the verdict
// (the name, the journal line, the picture shown, the hand-over), as if
// the thread had decoded it. A longer one runs on while the window goes on
// with its events, and what follows its verdict runs on the window's
// thread once it is done. The decode always runs to the end of its data:
// the verdict never depends on the machine's speed, only when it is told.
//
// One decode at a time: while one is under way (Busy), the live scan waits
// to look further, so pictures are told in the order they came. What could
// not run before a picture's hand-over in a window that decoded on its own
// thread (a click on a command, the scheduled capture) waits for it too
// (AfterHandOver), and runs after it in the order it came.

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

class LiveJudge : public QObject {
    Q_OBJECT
public:
    // The longest the window waits for a decode once it has begun, and for
    // the worker to begin it (a busy machine may be slow to give it a
    // core).
    static constexpr int WaitMs = 20;
    static constexpr int StartWaitMs = 20;

    explicit LiveJudge(QObject *parent = nullptr);
    // Waits for a decode under way; what was to follow it does not run.
    ~LiveJudge() override;

    // Runs `work` on the worker and waits for it up to WaitMs after it
    // began (StartWaitMs at most for that). Done by
    // then: returns true, and the caller goes on with what follows. Not
    // done: returns false, and `then` runs on this object's thread once it
    // is, inside the error guard (its failure is shown in the box), never
    // inside a blocking pause. A fault `work` throws is thrown again by
    // Run or, later, ahead of `then` in its guard.
    bool Run(std::function<void()> work, std::function<void()> then);

    // A decode is under way, or its `then` has not run yet.
    bool Busy() const { return m_job != nullptr; }

    // Runs `step` now, or, while Busy, after the decode's `then`, inside
    // the error guard, in the order the steps came. Steps with the same
    // non-null `once` key wait only once (a timer's ticks, as its events
    // merge while the thread is held).
    void AfterHandOver(std::function<void()> step, const void *once = nullptr);

    // Waits for the decode under way and runs its `then` now, inside the
    // error guard (the link or the window closes, the program ends); the
    // steps waiting for it are dropped: nothing more is asked of a device
    // being let go.
    void Finish();

    // Tests: while held, a decode does not begin, so it is under way for as
    // long as a test needs (never done within the wait).
    static void HoldForTests(bool hold);
    // True while Finish() runs a `then`.
    bool Finishing() const { return m_finishing; }

private:
    struct Job;
    void ready(const std::shared_ptr<Job> &job);
    void run(const std::shared_ptr<Job> &job);

    // The steps deferred while busy, run after the `then`.
    void runDeferred();

    struct Deferred {
        std::function<void()> step;
        const void *once = nullptr;
    };
    std::vector<Deferred> m_deferred;
    std::shared_ptr<Job> m_job;
    bool m_finishing = false;
    QThreadPool m_pool;
};
