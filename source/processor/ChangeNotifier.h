#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/** Sends a broadcaster's change message after a parameter change, whichever
    thread made it. Posting a message takes the message queue's lock, so it
    is done only on the message thread; any other thread (a host's audio
    thread delivering automation, say) just raises a flag, which a timer on
    the message thread turns into a change message within one tick.

    Which thread is the message thread is known without asking the
    framework, whose answer takes a lock: the notifier remembers the thread
    its timer runs on (and the thread that built it, if that is the message
    thread). A plug-in's message thread can change (the framework moves it
    to the host's window thread when an editor opens), and the timer follows
    it. Until the timer has run on a new message thread, that thread counts
    as any other: its changes are announced one tick later.

    Hosts may destroy a processor on a thread of their own while the timer's
    callback runs on the message thread. The timer therefore lives in a
    shared object that the notifier lets go of safely: the destructor waits
    for a callback in progress, and the timer object itself is deleted on
    the message thread, after any callback that was already due. */
class ChangeNotifier
{
public:
    /** `work` is what runWorkOnMessageThread asks for; it runs on the
        message thread while the broadcaster is alive. */
    ChangeNotifier (juce::ChangeBroadcaster& broadcasterToNotify, std::function<void()> work);
    ~ChangeNotifier();

    /** Real-time safe: no lock, no allocation off the message thread. */
    void notify() noexcept;

    /** Real-time safe: has the work run on the message thread within one
        tick. Requests made before it runs are served by one run. */
    void runWorkOnMessageThread() noexcept;

    /** Real-time safe (no lock): true on the thread the timer runs on, as
        far as the notifier knows it yet (see above); false on every other. */
    bool isMessageThread() const noexcept;

    static constexpr int pollIntervalMs = 30;

private:
    struct Poller final : juce::Timer
    {
        void timerCallback() override;

        // Held by the callback while it runs, so that the destructor waits
        // for it; taken only there and by the destructor, never on the
        // audio thread.
        // Recursive: the work can lead a host to destroy the owner from
        // inside the callback. notify() does not take it: the work changes
        // parameters while it is held, which takes the parameter manager's
        // listener lock, and notify runs inside that lock; taking this one
        // there would lock the two in both orders.
        std::recursive_mutex broadcasterLock;
        std::atomic<juce::ChangeBroadcaster*> broadcaster { nullptr };   // null once the owner is gone
        std::function<void()> work;
        std::atomic<bool> pending { false }, workPending { false };

        // Only ever the id of a thread that ran the timer, so a thread finds
        // its own id here only if it is (or was) the message thread. (A
        // message thread that ends leaves its id until the next tick; the
        // system may hand that id to a thread started in that moment.)
        std::atomic<juce::Thread::ThreadID> messageThread { nullptr };
    };

    std::shared_ptr<Poller> poller;

    JUCE_DECLARE_NON_COPYABLE (ChangeNotifier)
};
