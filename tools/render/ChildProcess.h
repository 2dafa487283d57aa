#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/** This same program run again as a child process, with its stdin and
    stdout on the null device, its stderr kept here, and a pipe of its own
    for the status it reports at its end: a batch runs one per file. POSIX systems start it with posix_spawn and read a pipe with
    poll(); Windows starts it with CreateProcessW and reads its pipe on a
    thread of the child's own, as Windows cannot wait on a pipe. */
class ChildProcess
{
public:
    /** How the child ended: its exit status, or the signal that ended it
        (POSIX only; on Windows a process always has an exit status). */
    struct Ending
    {
        bool bySignal = false;
        int number = 0;
    };

    /** `maxOutput`: stderr is kept only up to about this many bytes; the
        rest is read and dropped, so that a child that talks endlessly never
        makes the parent's memory grow. */
    explicit ChildProcess (std::size_t maxOutput);
    ~ChildProcess();

    /** Starts this program with `arguments` (its own name first). The child
        finds in the environment variable `statusVariable` the number of a
        descriptor (a POSIX file descriptor, a Windows HANDLE) on a pipe of
        its own, whose bytes are status() once it has ended. Returns false,
        with the system's reason, when it cannot be started. */
    bool start (const std::vector<std::string>& arguments, const char* statusVariable, std::string& error);

    /** Passes a terminating signal on. On Windows there is nothing to do:
        console events reach every process of the console, children
        included, by themselves. */
    void signal (int signo);

    bool hasEnded() const noexcept { return ended; }
    Ending ending() const noexcept { return how; }
    const std::string& output() const noexcept { return collected; }
    const std::string& status() const noexcept { return statusCollected; }

    /** Waits until one of the children has ended, `wakeUp` (see
        TerminalSignals::wakeUpHandle) has fired, or `timeoutMs` has passed
        (-1: no limit), keeping what the children write. Returns false when
        the wait itself failed. */
    static bool waitForAny (const std::vector<ChildProcess*>& children, std::intptr_t wakeUp, int timeoutMs);

private:
    struct Native;
    std::unique_ptr<Native> native;
    std::size_t maxOutput;
    std::string collected, statusCollected;
    bool ended = false;
    Ending how;

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;
};
