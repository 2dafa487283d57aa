#include "render/ChildProcess.h"

#if defined(_WIN32)
 #include "render/FileDescriptor.h"

 #include <juce_core/juce_core.h>

 #include <atomic>
 #include <initializer_list>
 #include <system_error>
 #include <thread>
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <poll.h>
 #include <signal.h>
 #include <spawn.h>
 #include <sys/wait.h>
 #include <unistd.h>

extern char** environ;
#endif

#if defined(_WIN32)

namespace
{
    // Set by a child's reader once its child has ended: the one thing a
    // wait needs to watch, however many children there are (a wait on
    // their process handles would stop at 64).
    HANDLE childEnded()
    {
        static const HANDLE event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
        return event;
    }

    /** One argument as the C runtime's command-line parser (and
        CommandLineToArgvW) reads it back. */
    std::wstring quoted (const std::wstring& argument)
    {
        if (! argument.empty() && argument.find_first_of (L" \t\n\v\"") == std::wstring::npos)
            return argument;

        std::wstring result (1, L'"');
        for (auto it = argument.begin();; ++it)
        {
            size_t backslashes = 0;
            while (it != argument.end() && *it == L'\\')
            {
                ++it;
                ++backslashes;
            }

            if (it == argument.end())
            {
                result.append (backslashes * 2, L'\\');   // before the closing quote
                break;
            }
            if (*it == L'"')
                result.append (backslashes * 2 + 1, L'\\');
            else
                result.append (backslashes, L'\\');
            result.push_back (*it);
        }
        result.push_back (L'"');
        return result;
    }
}

namespace
{
    /** Ends a child started held that never ran, and closes its handles and
        the parent's ends of its pipes. */
    void endHeld (const PROCESS_INFORMATION& started, std::initializer_list<HANDLE> pipeEnds)
    {
        TerminateProcess (started.hProcess, 1);
        WaitForSingleObject (started.hProcess, INFINITE);
        CloseHandle (started.hThread);
        CloseHandle (started.hProcess);
        for (auto* end : pipeEnds)
            CloseHandle (end);
    }
}

struct ChildProcess::Native
{
    HANDLE process = nullptr, readEnd = nullptr, statusEnd = nullptr;
    std::thread reader;
    std::atomic<bool> done { false };
    DWORD exitCode = 0;
    std::string output, status;   // the reader's until `done`

    /** The reader's work: the child's messages until it ends, then its
        status line; up to `limit` bytes of each are kept. */
    void readUntilEnded (std::size_t limit)
    {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile (readEnd, buffer, sizeof (buffer), &n, nullptr) && n > 0)
            if (output.size() < limit)
                output.append (buffer, n);

        // The pipe ends when the child has ended (or closed its stderr).
        WaitForSingleObject (process, INFINITE);
        GetExitCodeProcess (process, &exitCode);
        CloseHandle (readEnd);

        // The child has ended: its status line, if any, is in the pipe.
        while (ReadFile (statusEnd, buffer, sizeof (buffer), &n, nullptr) && n > 0)
            if (status.size() < limit)
                status.append (buffer, n);
        CloseHandle (statusEnd);
        done = true;
        SetEvent (childEnded());
    }
};

ChildProcess::ChildProcess (std::size_t maximum) : native (std::make_unique<Native>()), maxOutput (maximum) {}

ChildProcess::~ChildProcess()
{
    // A child still running when this goes (the process is ending without
    // waiting for it): its reader keeps the state it writes to.
    if (native->reader.joinable())
    {
        native->reader.detach();
        (void) native.release();
    }
    else if (native->process != nullptr)
        CloseHandle (native->process);
}

bool ChildProcess::start (const std::vector<std::string>& arguments, const char* statusVariable, std::string& error)
{
    SECURITY_ATTRIBUTES inherited { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };

    HANDLE readEnd = nullptr, writeEnd = nullptr, statusEnd = nullptr, statusWriteEnd = nullptr;
    if (! CreatePipe (&readEnd, &writeEnd, &inherited, 0))
    {
        error = FileDescriptor::lastError();
        return false;
    }
    if (! CreatePipe (&statusEnd, &statusWriteEnd, &inherited, 0))
    {
        error = FileDescriptor::lastError();
        CloseHandle (readEnd);
        CloseHandle (writeEnd);
        return false;
    }
    SetHandleInformation (readEnd, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation (statusEnd, HANDLE_FLAG_INHERIT, 0);

    const auto nul = CreateFileW (L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                  OPEN_EXISTING, 0, nullptr);

    std::wstring commandLine;
    for (const auto& argument : arguments)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted (juce::String (argument).toWideCharPointer());

    // This very program.
    std::wstring program (32768, L'\0');
    program.resize (GetModuleFileNameW (nullptr, program.data(), (DWORD) program.size()));

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = writeEnd;

    // Only handles marked inheritable pass to the child: these four, as
    // children are started one at a time from one thread and the parent
    // closes its copies at once. A write end left in another child would
    // keep this child's pipe open after it ended. An inherited handle has
    // the same number in the child, which reads it from its environment.
    SetEnvironmentVariableA (statusVariable, std::to_string ((std::uintptr_t) statusWriteEnd).c_str());
    PROCESS_INFORMATION started {};
    // Started held, so that it runs only once its messages have a reader.
    const auto ok = CreateProcessW (program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
    if (! ok)
        error = FileDescriptor::lastError();
    SetEnvironmentVariableA (statusVariable, nullptr);

    CloseHandle (writeEnd);
    CloseHandle (statusWriteEnd);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle (nul);

    if (! ok)
    {
        CloseHandle (readEnd);
        CloseHandle (statusEnd);
        return false;
    }

    native->process = started.hProcess;
    native->readEnd = readEnd;
    native->statusEnd = statusEnd;

    // A system out of threads for now: the render, held before it ran, is
    // ended, and the batch tries it again later, as it does when no process
    // can be started.
    try
    {
        native->reader = std::thread ([state = native.get(), limit = maxOutput] { state->readUntilEnded (limit); });
    }
    catch (const std::system_error& failure)
    {
        error = failure.what();
    }
    catch (...)
    {
        error = "out of memory";
    }

    if (! native->reader.joinable())
    {
        endHeld (started, { readEnd, statusEnd });
        native->process = native->readEnd = native->statusEnd = nullptr;
        return false;
    }

    // A render that cannot be let go is ended; its reader then sees the
    // pipe close and the batch counts it failed, as any render that died.
    if (ResumeThread (started.hThread) == (DWORD) -1)
        TerminateProcess (started.hProcess, 1);
    CloseHandle (started.hThread);
    return true;
}

void ChildProcess::signal (int) {}

bool ChildProcess::waitForAny (const std::vector<ChildProcess*>& children, std::intptr_t wakeUp, int timeoutMs)
{
    const HANDLE handles[] { childEnded(), (HANDLE) wakeUp };
    const auto count = wakeUp != 0 ? 2u : 1u;
    if (WaitForMultipleObjects (count, handles, FALSE, timeoutMs < 0 ? INFINITE : (DWORD) timeoutMs) == WAIT_FAILED)
        return false;

    for (auto* child : children)
    {
        auto& state = *child->native;
        if (child->ended || ! state.done)
            continue;

        state.reader.join();
        CloseHandle (state.process);
        state.process = nullptr;
        child->collected = std::move (state.output);
        child->statusCollected = std::move (state.status);
        child->how = { false, (int) state.exitCode };
        child->ended = true;
    }
    return true;
}

#else

struct ChildProcess::Native
{
    pid_t pid = -1;
    int fd = -1, statusFd = -1;
};

namespace
{
    // Where the child finds its status pipe, whatever number it has here.
    constexpr int childStatusFd = 3;

    /** This process's environment for a child, with `variable` set to `value`. */
    std::vector<std::string> environmentWith (const char* variable, const std::string& value)
    {
        const auto assignment = std::string (variable) + "=";
        std::vector<std::string> result;
        for (auto** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp (*entry, assignment.c_str(), assignment.size()) != 0)
                result.emplace_back (*entry);
        result.push_back (assignment + value);
        return result;
    }

    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (auto& s : strings)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
        return pointers;
    }
}

ChildProcess::ChildProcess (std::size_t maximum) : native (std::make_unique<Native>()), maxOutput (maximum) {}

ChildProcess::~ChildProcess()
{
    if (native->fd >= 0)
        close (native->fd);
    if (native->statusFd >= 0)
        close (native->statusFd);
}

bool ChildProcess::start (const std::vector<std::string>& arguments, const char* statusVariable, std::string& error)
{
    int pipeFds[2], statusFds[2];
    if (pipe2 (pipeFds, O_CLOEXEC) != 0)
    {
        error = std::strerror (errno);
        return false;
    }
    if (pipe2 (statusFds, O_CLOEXEC) != 0)
    {
        error = std::strerror (errno);
        close (pipeFds[0]);
        close (pipeFds[1]);
        return false;
    }

    // A descriptor duplicated onto itself would keep its close-on-exec flag.
    if (statusFds[1] == childStatusFd)
    {
        const auto moved = fcntl (statusFds[1], F_DUPFD_CLOEXEC, childStatusFd + 1);
        close (statusFds[1]);
        statusFds[1] = moved;
    }

    std::vector<std::string> copies (arguments);
    auto argv = pointersTo (copies);
    auto environment = environmentWith (statusVariable, std::to_string (childStatusFd));
    auto envp = pointersTo (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, statusFds[1], childStatusFd);

    // The child starts with no signal blocked; the ones ignored here stay
    // ignored across exec, the ones handled here go back to their default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

    // This very program, even if its file was replaced since it started.
    const auto result = posix_spawn (&native->pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    close (pipeFds[1]);
    close (statusFds[1]);

    if (result != 0)
    {
        close (pipeFds[0]);
        close (statusFds[0]);
        error = std::strerror (result);
        return false;
    }

    // Read once the child has ended, without waiting on a write end that
    // might have stayed open elsewhere.
    fcntl (statusFds[0], F_SETFL, O_NONBLOCK);
    native->fd = pipeFds[0];
    native->statusFd = statusFds[0];
    return true;
}

void ChildProcess::signal (int signo)
{
    if (! ended)
        kill (native->pid, signo);
}

bool ChildProcess::waitForAny (const std::vector<ChildProcess*>& children, std::intptr_t wakeUp, int timeoutMs)
{
    std::vector<pollfd> polled;
    polled.push_back ({ (int) wakeUp, POLLIN, 0 });
    for (const auto* child : children)
        polled.push_back ({ child->native->fd, POLLIN, 0 });

    if (poll (polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR)
        return false;

    for (size_t i = 1; i < polled.size(); ++i)
    {
        if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;

        auto& child = *children[i - 1];
        char buffer[4096];
        const auto n = read (child.native->fd, buffer, sizeof (buffer));
        if (n > 0)
        {
            if (child.collected.size() < child.maxOutput)
                child.collected.append (buffer, (size_t) n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;

        // End of its output: the child has ended (or is about to).
        close (child.native->fd);
        child.native->fd = -1;
        int status = 0;
        while (waitpid (child.native->pid, &status, 0) < 0 && errno == EINTR)
        {}
        child.ended = true;
        child.how = WIFSIGNALED (status) ? Ending { true, WTERMSIG (status) } : Ending { false, WEXITSTATUS (status) };

        ssize_t got = 0;
        while ((got = read (child.native->statusFd, buffer, sizeof (buffer))) > 0 || (got < 0 && errno == EINTR))
            if (got > 0 && child.statusCollected.size() < child.maxOutput)
                child.statusCollected.append (buffer, (size_t) got);
        close (child.native->statusFd);
        child.native->statusFd = -1;
    }
    return true;
}

#endif
