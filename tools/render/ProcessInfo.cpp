/*
 * Answers the renderer's process questions separately for Windows, through process handles and the
 * affinity mask, and for other systems, through a zero signal and sched_getaffinity.
 */
#include "render/ProcessInfo.h"

#include <algorithm>

#if defined(_WIN32)
 #include <thread>
 #include <windows.h>
#else
 #include <cerrno>
 #include <sched.h>
 #include <signal.h>
 #include <unistd.h>
#endif

#if defined(_WIN32)

namespace ProcessInfo
{
    int currentId() { return (int) GetCurrentProcessId(); }

    bool hasEnded (int id)
    {
        const auto process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, (DWORD) id);
        if (process == nullptr)
            return GetLastError() == ERROR_INVALID_PARAMETER;   // no such process

        // A process that has ended lives on as long as someone holds a
        // handle to it; it writes nothing any more.
        const auto ended = WaitForSingleObject (process, 0) == WAIT_OBJECT_0;
        CloseHandle (process);
        return ended;
    }

    int coresAvailable()
    {
        DWORD_PTR process = 0, system = 0;
        // Each set bit of the mask is one core this process may use. A failed call or zero mask
        // falls back to the hardware count, which can be 0, hence the floor of 1.
        if (GetProcessAffinityMask (GetCurrentProcess(), &process, &system) && process != 0)
            return std::max (1, __builtin_popcountll ((unsigned long long) process));
        return std::max (1, (int) std::thread::hardware_concurrency());
    }
}

#else

namespace ProcessInfo
{
    int currentId() { return (int) getpid(); }

    // Signal 0 sends nothing and only checks the process. EPERM means the process exists under
    // another user, so only ESRCH counts as ended.
    bool hasEnded (int id) { return kill ((pid_t) id, 0) == -1 && errno == ESRCH; }

    int coresAvailable()
    {
        cpu_set_t set;
        if (sched_getaffinity (0, sizeof (set), &set) == 0)
            return std::max (1, CPU_COUNT (&set));
        return std::max (1, (int) sysconf (_SC_NPROCESSORS_ONLN));
    }
}

#endif
