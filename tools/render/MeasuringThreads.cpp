#include "render/MeasuringThreads.h"
#include "render/ProcessInfo.h"

#include <algorithm>
#include <utility>

MeasuringThreads::MeasuringThreads (int numThreads, int maxPendingJobs)
    : maxPending ((size_t) std::max (1, maxPendingJobs))
{
    for (int t = 0; t < std::max (1, numThreads); ++t)
        threads.emplace_back ([this, t] { loop (t); });
}

MeasuringThreads::~MeasuringThreads()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        quit = true;
        inOrder.clear();
        alone.clear();
    }
    work.notify_all();
    for (auto& t : threads)
        t.join();
}

int MeasuringThreads::countForThisMachine()
{
    return ProcessInfo::coresAvailable();
}

void MeasuringThreads::post (Job job, bool ordered)
{
    {
        std::unique_lock<std::mutex> guard (lock);
        roomOrDone.wait (guard, [this] { return pending < maxPending; });
        (ordered ? inOrder : alone).push_back (std::move (job));
        ++pending;
    }
    work.notify_one();
}

void MeasuringThreads::waitUntilDone()
{
    std::unique_lock<std::mutex> guard (lock);
    roomOrDone.wait (guard, [this] { return pending == 0; });
}

void MeasuringThreads::loop (int thread)
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        const auto canRunOrdered = [this] { return ! inOrder.empty() && ! orderedRunning; };
        work.wait (guard, [&] { return quit || canRunOrdered() || ! alone.empty(); });
        if (quit)
            return;

        // The ordered jobs come first: the running measurement they feed
        // cannot be shared out, so it is the one that decides the time.
        const auto ordered = canRunOrdered();
        auto& queue = ordered ? inOrder : alone;
        auto job = std::move (queue.front());
        queue.pop_front();
        orderedRunning = orderedRunning || ordered;

        guard.unlock();
        job (thread);
        guard.lock();

        if (ordered)
        {
            orderedRunning = false;
            work.notify_one();   // the next ordered job may be waiting for this one
        }
        --pending;
        roomOrDone.notify_all();
    }
}
