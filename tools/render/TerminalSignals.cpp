#include "render/TerminalSignals.h"

#include <atomic>
#include <csignal>
#include <system_error>
#include <thread>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <pthread.h>
 #include <unistd.h>
#endif

#if defined(_WIN32)

namespace
{
    // The numbers of POSIX signals; Windows' C runtime defines only some.
    constexpr int sigHup = 1, sigInt = 2, sigTerm = 15, sigBreak = 21;

    void (*endingHandler) (int) = nullptr;
    std::atomic<int> recorded { 0 };
    HANDLE wakeUp = nullptr;

    int signalFor (DWORD event)
    {
        switch (event)
        {
            case CTRL_C_EVENT: return sigInt;
            case CTRL_BREAK_EVENT: return sigBreak;
            case CTRL_CLOSE_EVENT: return sigHup;
            default: return sigTerm;   // logging off, shutting down
        }
    }

    // The system calls these on a thread of its own for each event.
    BOOL WINAPI endOnEvent (DWORD event)
    {
        endingHandler (signalFor (event));   // does not return
        return TRUE;
    }

    BOOL WINAPI recordEvent (DWORD event)
    {
        int none = 0;
        recorded.compare_exchange_strong (none, signalFor (event));
        SetEvent (wakeUp);

        // After Ctrl+C or Ctrl+Break the process goes on once this returns.
        // After the other events the system ends it as soon as this returns:
        // wait here for the main thread, which waits for the renders and
        // then ends the process itself (the system allows some seconds).
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            Sleep (INFINITE);
        return TRUE;
    }
}

namespace TerminalSignals
{
    bool endProcessWith (void (*onSignal) (int))
    {
        endingHandler = onSignal;
        return SetConsoleCtrlHandler (endOnEvent, TRUE) != 0;
    }

    void recordForLater()
    {
        wakeUp = CreateEventW (nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler (recordEvent, TRUE);
    }

    int pending() { return recorded.load(); }

    std::intptr_t wakeUpHandle() { return (std::intptr_t) wakeUp; }

    void catchFaults (void (*onFault) (int)) noexcept
    {
        // The C runtime turns access violations, illegal instructions and
        // arithmetic faults into these signals, on the thread that faulted.
        for (const auto signo : { SIGSEGV, SIGILL, SIGFPE, SIGABRT })
            std::signal (signo, onFault);
    }

    std::string name (int signo)
    {
        switch (signo)
        {
            case sigHup: return "SIGHUP";
            case sigInt: return "SIGINT";
            case sigTerm: return "SIGTERM";
            case sigBreak: return "SIGBREAK";
            case SIGSEGV: return "SIGSEGV";
            case SIGILL: return "SIGILL";
            case SIGFPE: return "SIGFPE";
            case SIGABRT: return "SIGABRT";
            default: return "signal " + std::to_string (signo);
        }
    }
}

#else

namespace
{
    // A signal handler may do almost nothing safely, so it only passes the
    // signal's number down a pipe; a thread of its own (or the batch's main
    // loop) takes it from there. This works whichever thread the signal
    // lands on, including a SIGPIPE raised by a write to a closed stderr.
    int wakePipe[2] { -1, -1 };
    void (*endingHandler) (int) = nullptr;

    extern "C" void onTerminatingSignal (int signo)
    {
        const auto savedErrno = errno;
        const auto byte = (unsigned char) signo;
        (void) ! write (wakePipe[1], &byte, 1);
        errno = savedErrno;
    }

    [[noreturn]] void watchForSignals()
    {
        unsigned char byte = 0;
        while (read (wakePipe[0], &byte, 1) != 1)
            if (errno != EINTR)
                pause();

        endingHandler (byte);
        _exit (128 + byte);   // not reached: the handler ends the process
    }

    /** Sends every signal whose default action ends the process and that can
        be caught to the handler (with every signal blocked while it runs).
        One ignored by whoever started the process (nohup, a background job)
        stays ignored, here and, as exec keeps it, in every child. */
    void catchTerminatingSignals (void (*handler) (int)) noexcept
    {
        const int fixed[] { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                            SIGPROF, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR, SIGIO };

        const auto catchOne = [handler] (int signo) {
            struct sigaction previous = {};
            if (sigaction (signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                return;

            struct sigaction action = {};
            action.sa_handler = handler;
            action.sa_flags = SA_RESTART;
            sigfillset (&action.sa_mask);
            sigaction (signo, &action, nullptr);
        };

        for (const auto signo : fixed)
            catchOne (signo);

        for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
            catchOne (signo);
    }
}

namespace TerminalSignals
{
    bool endProcessWith (void (*onSignal) (int))
    {
        // Let every thread take the signals (some environments start
        // programs with signals blocked); threads made later inherit this.
        sigset_t all;
        sigfillset (&all);
        pthread_sigmask (SIG_UNBLOCK, &all, nullptr);

        if (pipe2 (wakePipe, O_CLOEXEC) != 0)
            return false;
        fcntl (wakePipe[1], F_SETFL, O_NONBLOCK);
        endingHandler = onSignal;
        try
        {
            std::thread (watchForSignals).detach();
        }
        catch (const std::system_error&)
        {
            // No thread to be had (a limit of processes reached): the
            // render's own threads fail next, and it ends with the reason.
            close (wakePipe[0]);
            close (wakePipe[1]);
            wakePipe[0] = wakePipe[1] = -1;
            return false;
        }

        catchTerminatingSignals (onTerminatingSignal);
        return true;
    }

    void recordForLater()
    {
        sigset_t all;
        sigfillset (&all);
        sigprocmask (SIG_UNBLOCK, &all, nullptr);

        if (pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        catchTerminatingSignals (onTerminatingSignal);
    }

    int pending()
    {
        unsigned char byte = 0;
        return read (wakePipe[0], &byte, 1) == 1 ? byte : 0;
    }

    std::intptr_t wakeUpHandle() { return wakePipe[0]; }

    void catchFaults (void (*onFault) (int)) noexcept
    {
        static char alternateStack[1 << 16];
        stack_t stack {};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof (alternateStack);
        sigaltstack (&stack, nullptr);

        for (const auto signo : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS })
        {
            struct sigaction action = {};
            action.sa_handler = onFault;
            action.sa_flags = (int) (SA_ONSTACK | SA_RESETHAND);
            sigfillset (&action.sa_mask);
            sigaction (signo, &action, nullptr);
        }
    }

    std::string name (int signo)
    {
        if (const auto* abbreviation = sigabbrev_np (signo))
            return std::string ("SIG") + abbreviation;
        return "signal " + std::to_string (signo);
    }
}

#endif
