/*
 * Runs a program in a forked child, with its output captured in anonymous in-memory files. In the
 * child, the constructor changes folder, resets signals, redirects descriptors 1 and 2 and calls
 * exec. finish polls for the exit, kills a child that hangs, and reads both capture files back.
 * The destructor kills and reaps any child that finish did not collect.
 */
#include "helpers/ProgramRun.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test
{
    namespace
    {
        /** A file with no name, read back after the run. */
        int captureFile (const char* name)
        {
            // MFD_CLOEXEC closes this descriptor on exec, but the copies that dup2 makes onto 1
            // and 2 stay open in the program.
            return memfd_create (name, MFD_CLOEXEC);
        }

        juce::String readAll (int fd)
        {
            juce::MemoryOutputStream text;
            // The child's writes moved the shared offset to the end, so it is rewound before
            // reading; a capture of -1 reads as empty.
            if (fd >= 0 && lseek (fd, 0, SEEK_SET) == 0)
            {
                char buffer[4096];
                for (ssize_t n; (n = read (fd, buffer, sizeof (buffer))) > 0;)
                    text.write (buffer, (size_t) n);
            }
            return text.toString();
        }
    }

    ProgramRun::ProgramRun (const juce::File& folder, const juce::StringArray& argv, int stderrFd,
                            const std::function<void()>& inChild)
        : outFd (captureFile ("stdout")), errFd (stderrFd >= 0 ? -1 : captureFile ("stderr"))
    {
        // Everything the child needs is made before the fork.
        const auto where = folder.getFullPathName().toStdString();
        std::vector<std::string> storage;
        for (const auto& a : argv)
            storage.push_back (a.toStdString());
        std::vector<char*> args;
        for (auto& s : storage)
            args.push_back (s.data());
        args.push_back (nullptr);
        const auto childErr = stderrFd >= 0 ? stderrFd : errFd;

        child = fork();
        if (child == 0)
        {
            if (chdir (where.c_str()) != 0)
                _exit (127);
            // Handlers and ignored signals inherited from the test process are reset; SIGKILL and
            // SIGSTOP cannot be changed.
            for (int s = 1; s < 32; ++s)
                if (s != SIGKILL && s != SIGSTOP)
                    std::signal (s, SIG_DFL);
            sigset_t all;
            sigfillset (&all);
            sigprocmask (SIG_UNBLOCK, &all, nullptr);
            dup2 (outFd, 1);
            dup2 (childErr, 2);
            if (inChild)
                inChild();
            execvp (args[0], args.data());
            // _exit skips the inherited atexit handlers and stream flushes, and 127 is what a
            // shell reports for a command it cannot run.
            _exit (127);
        }
    }

    ProgramRun::~ProgramRun()
    {
        if (child > 0)
        {
            kill (child, SIGKILL);
            waitpid (child, nullptr, 0);
        }
        for (auto fd : { outFd, errFd })
            if (fd >= 0)
                close (fd);
    }

    ProgramRun::ProgramRun (ProgramRun&& other) noexcept
        : child (std::exchange (other.child, -1)), outFd (std::exchange (other.outFd, -1)), errFd (std::exchange (other.errFd, -1))
    {
    }

    ProgramRun::Result ProgramRun::finish()
    {
        Result result;
        // A failed fork leaves child at -1, which gives a status of -1 and no output.
        if (child <= 0)
            return result;

        int status = 0;
        bool hung = true;
        // 6000 polls, 10 ms apart, make the one-minute limit.
        for (int i = 0; i < 6000; ++i)
        {
            if (waitpid (child, &status, WNOHANG) == child)
            {
                hung = false;
                break;
            }
            juce::Thread::sleep (10);
        }
        if (hung)
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
        }
        // child is cleared once the process is reaped, so the destructor never signals a process
        // id that may have been reused.
        child = -1;

        result.status = hung ? -2 : WIFEXITED (status) ? WEXITSTATUS (status)
                                                       : -1;
        result.out = readAll (outFd);
        result.err = readAll (errFd);
        return result;
    }
}
