#pragma once

#include <cstdint>
#include <string>

/** What stops a run from outside: on POSIX systems the signals whose
    default action ends the process (SIGINT, SIGTERM, SIGHUP and the
    others); on Windows the console's control events, which are given the
    numbers of the signals closest to them so that messages and exit
    statuses (128 + the number) are those of POSIX systems: Ctrl+C is SIGINT
    (2), Ctrl+Break SIGBREAK (21), closing the console window SIGHUP (1),
    logging off and shutting down SIGTERM (15). On POSIX systems a signal
    ignored by whoever started the process (nohup) stays ignored; Windows
    itself keeps Ctrl+C from a process started with it disabled. */
namespace TerminalSignals
{
    /** From now on the first terminating signal calls `onSignal` with its
        number on a thread of its own, outside any signal handler, where it
        may take locks and write; `onSignal` ends the process. Returns false
        when the signals could not be caught. */
    bool endProcessWith (void (*onSignal) (int signo));

    /** From now on terminating signals are recorded for pending() instead,
        for a process that ends in its own time (the batch, which waits for
        its renders). */
    void recordForLater();

    /** The signal recorded, or 0. */
    int pending();

    /** What a wait should watch so that it ends when a signal is recorded:
        a descriptor that becomes readable (POSIX) or an event (a Windows
        HANDLE) that becomes signalled. */
    std::intptr_t wakeUpHandle();

    /** A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and kin) calls
        `onFault` inside the handler, on a stack of its own where the system
        has one: it may only do what is safe there, and ends the process. */
    void catchFaults (void (*onFault) (int signo)) noexcept;

    /** "SIGINT", or "signal 42" for one without a name. */
    std::string name (int signo);
}
