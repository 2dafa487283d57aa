#include "processor/ChangeNotifier.h"

#include <utility>

ChangeNotifier::ChangeNotifier (juce::ChangeBroadcaster& broadcasterToNotify, std::function<void()> work)
    : poller (std::make_shared<Poller>())
{
    poller->broadcaster = &broadcasterToNotify;
    poller->work = std::move (work);

    // Asking the framework locks, which is fine here (never the audio
    // thread). A notifier built on another thread learns the message thread
    // at its first tick.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->isThisTheMessageThread())
        poller->messageThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);

    poller->startTimer (pollIntervalMs);
}

ChangeNotifier::~ChangeNotifier()
{
    // Waits for a callback that is sending right now; later ones send nothing.
    {
        const std::lock_guard<std::recursive_mutex> lock (poller->broadcasterLock);
        poller->broadcaster.store (nullptr, std::memory_order_release);
    }

    poller->stopTimer();

    // A callback may already be on its way to this timer (off the message
    // thread), or be the very caller of this destructor (the work it runs
    // can lead a host to delete the processor). Deleting the timer later, on
    // the message thread, orders that after any such callback.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        messageManager->callAsync ([keepAlive = std::move (poller)] {});
}

bool ChangeNotifier::isMessageThread() const noexcept
{
    // Relaxed is enough: only the message thread stores its own id, and a
    // thread's own earlier store is always visible to it.
    return poller->messageThread.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
}

void ChangeNotifier::notify() noexcept
{
    // The owner is alive: it is the caller. Only its destructor clears the
    // pointer.
    if (isMessageThread())
    {
        if (auto* broadcaster = poller->broadcaster.load (std::memory_order_acquire))
            broadcaster->sendChangeMessage();
    }
    else
    {
        poller->pending.store (true, std::memory_order_release);
    }
}

void ChangeNotifier::runWorkOnMessageThread() noexcept
{
    poller->workPending.store (true, std::memory_order_release);
}

void ChangeNotifier::Poller::timerCallback()
{
    messageThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);

    const auto runWork = workPending.exchange (false, std::memory_order_acq_rel);
    const auto send = pending.exchange (false, std::memory_order_acq_rel);

    if (! runWork && ! send)
        return;

    const std::lock_guard<std::recursive_mutex> lock (broadcasterLock);

    if (broadcaster.load (std::memory_order_acquire) == nullptr)
        return;

    if (runWork && work != nullptr)
        work();

    // The work may have led to the owner's destruction.
    if (auto* owner = broadcaster.load (std::memory_order_acquire); send && owner != nullptr)
        owner->sendChangeMessage();
}
