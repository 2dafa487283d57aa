// No heap use and no lock on the audio thread. This executable replaces the
// global allocator, the C allocator (the framework's HeapBlock uses malloc)
// and the pthread lock functions with counting versions that forward to the
// C library's own. What they count depends on two flags of the calling
// thread: heap calls while it is marked as the audio thread, locks while it
// is inside one of the processor's own entry points on that thread.

#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

// glibc's own allocator under its second name: what the replacements below
// forward to, so that the forwarding needs no symbol lookup (which could
// itself allocate, and so call back into malloc before it is resolved).
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* p, std::size_t size);
    void* __libc_memalign (std::size_t alignment, std::size_t size);
    void __libc_free (void* p);
}

namespace
{
    thread_local bool countHeap = false;    // the whole audio callback
    thread_local bool countLocks = false;   // inside the processor's own code on it
    std::atomic<long> heapAllocations { 0 }, heapFrees { 0 }, locksTaken { 0 };

    void countAllocation() noexcept
    {
        if (countHeap)
            heapAllocations.fetch_add (1, std::memory_order_relaxed);
    }

    void countFree (const void* p) noexcept
    {
        // free (nullptr) touches no heap.
        if (countHeap && p != nullptr)
            heapFrees.fetch_add (1, std::memory_order_relaxed);
    }

    void countLock() noexcept
    {
        if (countLocks)
            locksTaken.fetch_add (1, std::memory_order_relaxed);
    }

    void* allocate (std::size_t size)
    {
        countAllocation();

        if (void* p = __libc_malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    /** The C library's definition of a function this file replaces, looked
        up on first use: locks are taken before any static initialiser of
        this file has run (the caches are constant-initialised, so they are
        valid from the start). The lookup cannot call back into itself:
        what it allocates goes through the malloc below, which forwards
        without a lookup, and the dynamic linker takes its own lock directly
        rather than through pthread_mutex_lock. */
    template <typename Function>
    Function original (std::atomic<Function>& cached, const char* name) noexcept
    {
        auto function = cached.load (std::memory_order_acquire);

        if (function == nullptr)
        {
            function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
            cached.store (function, std::memory_order_release);
        }

        return function;
    }

    using MutexFunction = int (*) (pthread_mutex_t*);
    using TimedMutexFunction = int (*) (pthread_mutex_t*, const struct timespec*);
    using RwlockFunction = int (*) (pthread_rwlock_t*);

    std::atomic<MutexFunction> realMutexLock { nullptr }, realMutexTrylock { nullptr };
    std::atomic<TimedMutexFunction> realMutexTimedlock { nullptr };
    std::atomic<RwlockFunction> realRdlock { nullptr }, realWrlock { nullptr }, realTryRdlock { nullptr }, realTryWrlock { nullptr };
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        countFree (p);
        __libc_free (p);
    }

    // The aligned forms (and the aligned operator new, which uses them), so
    // that no allocation slips past the count.
    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();

        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
    {
        countLock();
        return original (realMutexLock, "pthread_mutex_lock") (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex) noexcept
    {
        countLock();
        return original (realMutexTrylock, "pthread_mutex_trylock") (mutex);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* mutex, const struct timespec* timeout) noexcept
    {
        countLock();
        return original (realMutexTimedlock, "pthread_mutex_timedlock") (mutex, timeout);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* lock) noexcept
    {
        countLock();
        return original (realRdlock, "pthread_rwlock_rdlock") (lock);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* lock) noexcept
    {
        countLock();
        return original (realWrlock, "pthread_rwlock_wrlock") (lock);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* lock) noexcept
    {
        countLock();
        return original (realTryRdlock, "pthread_rwlock_tryrdlock") (lock);
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* lock) noexcept
    {
        countLock();
        return original (realTryWrlock, "pthread_rwlock_trywrlock") (lock);
    }
}

namespace
{
    struct AudioThreadCounts
    {
        long allocations = 0, frees = 0, locks = 0;
    };

    /** Runs the body on a thread of its own marked as the audio thread, as a
        host's audio callback would, and returns what it allocated, freed and
        locked. */
    template <typename Body>
    AudioThreadCounts countOnAudioThread (Body&& body)
    {
        heapAllocations = 0;
        heapFrees = 0;
        locksTaken = 0;
        std::thread audio ([&] {
            countHeap = true;
            body();
            countHeap = false;
        });
        audio.join();
        return { heapAllocations.load(), heapFrees.load(), locksTaken.load() };
    }

    /** Counts locks from the moment it is made until it goes, on the audio
        thread only. */
    struct LockWatch
    {
        LockWatch() noexcept : before (countLocks) { countLocks = countHeap; }
        ~LockWatch() { countLocks = before; }
        const bool before;
    };

    /** The processor with its audio-thread entry points watched for locks.
        The framework takes locks of its own around parameterChanged when a
        parameter is set (its listener lists): those are counted neither
        here nor anywhere, only what the processor's own code takes. */
    struct WatchedProcessor final : TessaroAudioProcessor
    {
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            const LockWatch watch;
            TessaroAudioProcessor::processBlock (buffer, midi);
        }

        void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            const LockWatch watch;
            TessaroAudioProcessor::processBlockBypassed (buffer, midi);
        }

        void setCurrentProgram (int index) override
        {
            const LockWatch watch;
            TessaroAudioProcessor::setCurrentProgram (index);
        }

        void parameterChanged (const juce::String& id, float value) override
        {
            const LockWatch watch;
            TessaroAudioProcessor::parameterChanged (id, value);
            ++changes;
        }

        using TessaroAudioProcessor::processBlock;
        using TessaroAudioProcessor::processBlockBypassed;

        std::atomic<int> changes { 0 };
    };

    void expectNothingTaken (const AudioThreadCounts& counts)
    {
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.frees, 0);
        EXPECT_EQ (counts.locks, 0);
    }
}

TEST (RealTime, ProcessBlockAndAutomationNeverAllocateOrLock)
{
    WatchedProcessor p;
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (1, 512);
    juce::MidiBuffer midi;
    juce::Random random (21);
    const auto& params = p.getParameters();
    p.changes = 0;

    const auto counts = countOnAudioThread ([&] {
        for (int block = 0; block < 2000; ++block)
        {
            // Hosts deliver automation inside their process call, then process.
            for (int n = 0; n < 3; ++n)
                params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());

            // The low cut goes on and off: its sections change between flat and designed.
            params[TessaroParameters::lowCut]->setValueNotifyingHost ((block & 1) != 0 ? 1.0f : 0.0f);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, random.nextFloat() * 2.0f - 1.0f);
            p.processBlock (buffer, midi);
        }
    });

    expectNothingTaken (counts);
    EXPECT_GT (p.changes.load(), 2000);   // the automation did reach the processor
}

// A program change delivered inside the host's process call, as VST3 hosts
// may deliver it: nothing is allocated or locked there (the recall follows
// on the message thread).
TEST (RealTime, AProgramChangeOnTheAudioThreadNeverAllocatesOrLocks)
{
    WatchedProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (1, 512);
    juce::MidiBuffer midi;

    const auto counts = countOnAudioThread ([&] {
        for (int block = 0; block < 100; ++block)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            p.setCurrentProgram (block % TessaroAudioProcessor::numPrograms);
        }
    });

    expectNothingTaken (counts);
}

// The host's bypass fades in and out, and designs crossfade meanwhile.
TEST (RealTime, BypassFadesAndCrossfadesNeverAllocateOrLock)
{
    WatchedProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    juce::Random random (22);
    auto* distance = p.getParameters()[TessaroParameters::distance];

    const auto counts = countOnAudioThread ([&] {
        for (int block = 0; block < 1000; ++block)
        {
            if (block % 3 == 0)
                distance->setValueNotifyingHost (random.nextFloat());

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, random.nextFloat() * 2.0f - 1.0f);

            if ((block / 7) % 2 == 0)
                p.processBlock (buffer, midi);
            else
                p.processBlockBypassed (buffer, midi);
        }
    });

    expectNothingTaken (counts);
}

// Makes sure the tests above would notice: each way of allocating, freeing
// and locking moves its count, on the audio thread only.
TEST (RealTime, TheCountersSeeEveryAllocationAndLock)
{
    // Through a volatile pointer, so that the compiler cannot drop a
    // malloc and free pair it can see whole.
    static void* (*volatile cMalloc) (std::size_t) = std::malloc;
    static void* (*volatile cCalloc) (std::size_t, std::size_t) = std::calloc;
    static void* (*volatile cRealloc) (void*, std::size_t) = std::realloc;
    static void (*volatile cFree) (void*) = std::free;

    struct Case
    {
        const char* what;
        void (*body)();
        AudioThreadCounts expected;   // allocations, frees, locks
    };

    // clang-format off
    const Case cases[] {
        { "new, delete, vector",    [] { delete new int (3); std::vector<float> v (100); (void) v; },                          { 2, 2, 0 } },
        { "malloc and free",        [] { cFree (cMalloc (64)); },                                                              { 1, 1, 0 } },
        { "calloc and free",        [] { cFree (cCalloc (16, 4)); },                                                           { 1, 1, 0 } },
        { "realloc twice",          [] { cFree (cRealloc (cRealloc (nullptr, 16), 4096)); },                                   { 2, 1, 0 } },
        { "free (nullptr)",         [] { cFree (nullptr); },                                                                   { 0, 0, 0 } },
        { "juce::HeapBlock",        [] { juce::HeapBlock<float> block (256); },                                                { 1, 1, 0 } },
        { "std::mutex",             [] { static std::mutex m; const std::lock_guard<std::mutex> l (m); },                      { 0, 0, 1 } },
        { "std::mutex try_lock",    [] { static std::mutex m; if (m.try_lock()) m.unlock(); },                                 { 0, 0, 1 } },
        { "recursive_mutex",        [] { static std::recursive_mutex m; const std::lock_guard<std::recursive_mutex> l (m); },  { 0, 0, 1 } },
        { "juce::CriticalSection",  [] { static juce::CriticalSection c; const juce::ScopedLock l (c); },                      { 0, 0, 1 } },
        { "shared_mutex, shared",   [] { static std::shared_mutex m; const std::shared_lock<std::shared_mutex> l (m); },       { 0, 0, 1 } },
        { "shared_mutex, unique",   [] { static std::shared_mutex m; const std::unique_lock<std::shared_mutex> l (m); },       { 0, 0, 1 } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        const auto counts = countOnAudioThread ([&] {
            const LockWatch watch;
            c.body();
        });
        EXPECT_EQ (counts.allocations, c.expected.allocations) << c.what;
        EXPECT_EQ (counts.frees, c.expected.frees) << c.what;
        EXPECT_EQ (counts.locks, c.expected.locks) << c.what;

        // The same on a thread that is not the audio thread counts nothing.
        heapAllocations = heapFrees = locksTaken = 0;
        std::thread other ([&] {
            const LockWatch watch;
            c.body();
        });
        other.join();
        EXPECT_EQ (heapAllocations.load() + heapFrees.load() + locksTaken.load(), 0) << c.what;
    }
}
