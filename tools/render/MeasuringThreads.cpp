#include "render/MeasuringThreads.h"

#include <algorithm>
#include <system_error>
#include <utility>

MeasuringThreads::MeasuringThreads (int numThreads, int maxPendingJobs)
    : maxPending ((size_t) std::max (1, maxPendingJobs))
{
    // A system out of threads (a container's limit on processes) gets the
    // threads it can give; with none, post() runs each job itself.
    for (int t = 0; t < std::max (1, numThreads); ++t)
    {
        try
        {
            threads.emplace_back ([this, t] { loop (t); });
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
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

void MeasuringThreads::post (Job job, bool ordered)
{
    if (threads.empty())
    {
        job (0);
        return;
    }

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
