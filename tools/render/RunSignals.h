#pragma once

#include <cstdint>
#include <string>

/** What a terminating signal (see TerminalSignals) or a fault does to a run
    of this program, a single render or a batch. Either run ends on it with
    one line, "interrupted by SIGTERM", and the status 128 + the signal's
    number, as a shell reports a process that the signal ended. */
namespace RunSignals
{
    /** A single render: the first terminating signal removes the render's
        partial files, says which file it leaves as it was, and ends the
        process; a fault does the same from inside its handler. */
    void endRenderOnSignal();

    /** A batch: terminating signals are recorded for pending() instead, so
        that the batch can pass them on to its renders and wait for them. */
    void recordForBatch();

    /** The signal recorded for a batch, or 0. */
    int pending();

    /** What a batch's wait watches to wake up on a signal (see
        TerminalSignals::wakeUpHandle). */
    std::intptr_t wakeUpHandle();

    /** "interrupted by SIGTERM", the start of the run's last line. */
    std::string interruptedBy (int signo);

    /** Ends the process as signal `signo` ends a run. */
    [[noreturn]] void exitFor (int signo) noexcept;
}
