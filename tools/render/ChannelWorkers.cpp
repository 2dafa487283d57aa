/*
 * Runs one job on several threads at once, with the calling thread taking worker index 0. Each
 * run() bumps a round counter that wakes the threads, then waits until each of them has counted
 * busy down to zero.
 */
#include "render/ChannelWorkers.h"

#include <algorithm>
#include <system_error>
#include <utility>

ChannelWorkers::ChannelWorkers (int workers, Job jobToRun) : job (std::move (jobToRun))
{
    // A worker the system will not start (a limit of processes reached)
    // leaves its channels to the others: fewer threads, the same result.
    for (int w = 1; w < workers; ++w)
    {
        try
        {
            // Each thread captures this, so all threads must be joined before the members are
            // destroyed.
            threads.emplace_back ([this, w] { loop (w); });
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    numWorkers = 1 + (int) threads.size();
}

ChannelWorkers::~ChannelWorkers()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        quit = true;
    }
    started.notify_all();

    for (auto& t : threads)
        t.join();
}

int ChannelWorkers::countFor (int numChannels)
{
    const auto cores = (int) std::max (1u, std::thread::hardware_concurrency());
    return std::clamp (numChannels, 1, cores);
}

void ChannelWorkers::run()
{
    if (numWorkers > 1)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            ++round;
            // busy is set under the lock before any thread is woken, so the wait below cannot see
            // zero before the workers have started.
            busy = numWorkers - 1;
        }
        started.notify_all();
    }

    job (0, numWorkers);

    if (numWorkers > 1)
    {
        std::unique_lock<std::mutex> guard (lock);
        finished.wait (guard, [this] { return busy == 0; });
    }
}

void ChannelWorkers::loop (int worker)
{
    // A round number that differs from the last one seen wakes the thread exactly once per run().
    long long seen = 0;

    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard (lock);
            started.wait (guard, [&] { return quit || round != seen; });

            if (quit)
                return;

            seen = round;
        }

        job (worker, numWorkers);

        {
            const std::lock_guard<std::mutex> guard (lock);
            --busy;
        }
        finished.notify_one();
    }
}
