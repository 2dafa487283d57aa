#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** Threads that measure the audio beside its writing, so that a measurement
    slower than the render costs cores rather than time. Jobs come in two
    kinds: those that feed one running measurement, run one at a time in the
    order given, and those that stand alone, run on any thread at once.
    Each job learns the index of the thread it runs on, so that it can use
    what belongs to that thread alone.

    post() waits while as many jobs as were allowed are waiting or running,
    which bounds the audio held for them when the writing is faster. */
class MeasuringThreads
{
public:
    using Job = std::function<void (int thread)>;

    MeasuringThreads (int numThreads, int maxPending);

    /** Jobs not yet started are dropped; those running are finished. */
    ~MeasuringThreads();

    MeasuringThreads (const MeasuringThreads&) = delete;
    MeasuringThreads& operator= (const MeasuringThreads&) = delete;

    /** The threads running: as many as asked for, unless the system had
        fewer to give (none: each job runs in post()). */
    int size() const noexcept { return (int) threads.size(); }

    void postInOrder (Job job) { post (std::move (job), true); }
    void postAlone (Job job) { post (std::move (job), false); }

    /** Returns once every job posted so far has run. */
    void waitUntilDone();

private:
    void post (Job job, bool inOrder);
    void loop (int thread);

    const size_t maxPending;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable work, roomOrDone;
    std::deque<Job> inOrder, alone;
    size_t pending = 0;   // posted and not yet finished
    bool orderedRunning = false, quit = false;
};
