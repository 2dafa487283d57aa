#include "render/RunReport.h"
#include "render/SafeText.h"
#include "render/Terminal.h"

#include <cstdlib>
#include <mutex>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    // The error that ended the run, as printed; an error may come from the
    // thread that handles a signal while another is being reported.
    std::mutex reasonLock;
    std::string lastReason;

    bool toldToKeepExisting = false;

#if defined(_WIN32)
    HANDLE statusHandle = nullptr;

    std::optional<std::intptr_t> descriptorIn (const char* text)
    {
        char* end = nullptr;
        const auto value = std::strtoull (text, &end, 10);
        // Only a pipe: a stray variable must not name a file or a console.
        if (end == text || *end != '\0' || value == 0 || GetFileType ((HANDLE) (std::intptr_t) value) != FILE_TYPE_PIPE)
            return std::nullopt;
        return (std::intptr_t) value;
    }

    void forget (const char* variable) { SetEnvironmentVariableA (variable, nullptr); }

    void set (const char* variable) { SetEnvironmentVariableA (variable, "1"); }

    void writeStatus (const char* text, std::size_t size) noexcept
    {
        if (statusHandle == nullptr)
            return;
        for (std::size_t done = 0; done < size;)
        {
            DWORD n = 0;
            if (! WriteFile (statusHandle, text + done, (DWORD) (size - done), &n, nullptr) || n == 0)
                break;
            done += n;
        }
    }
#else
    int statusFd = -1;

    std::optional<std::intptr_t> descriptorIn (const char* text)
    {
        char* end = nullptr;
        const auto value = std::strtol (text, &end, 10);
        // Only a pipe: a stray variable must not name a file or a terminal.
        struct stat info = {};
        if (end == text || *end != '\0' || value < 3 || value > 65535 || fstat ((int) value, &info) != 0 || ! S_ISFIFO (info.st_mode))
            return std::nullopt;
        return (std::intptr_t) value;
    }

    void forget (const char* variable) { unsetenv (variable); }

    void set (const char* variable) { setenv (variable, "1", 1); }

    void writeStatus (const char* text, std::size_t size) noexcept
    {
        if (statusFd < 0)
            return;
        for (std::size_t done = 0; done < size;)
        {
            const auto n = write (statusFd, text + done, size - done);
            if (n <= 0 && errno != EINTR)
                break;
            done += n > 0 ? (std::size_t) n : 0;
        }
    }
#endif

    void keep (std::intptr_t descriptor)
    {
#if defined(_WIN32)
        statusHandle = (HANDLE) descriptor;
#else
        statusFd = (int) descriptor;
        fcntl (statusFd, F_SETFD, FD_CLOEXEC);
#endif
    }
}

namespace RunReport
{
    void takeStatusDescriptor()
    {
        // Only a batch sets both: a variable left in a user's shell does not
        // change what a render of their own does.
        const auto* statusText = std::getenv (statusVariable);
        const auto* keepText = std::getenv (keepExistingVariable);
        const std::optional<std::string> status = statusText != nullptr ? std::optional<std::string> (statusText) : std::nullopt;
        toldToKeepExisting = status && keepText != nullptr && std::string (keepText) == "1";
        if (keepText != nullptr)
            forget (keepExistingVariable);
        if (status)
        {
            if (const auto descriptor = descriptorIn (status->c_str()))
                keep (*descriptor);
            forget (statusVariable);
        }
    }

    void tellRendersToKeepExisting() { set (keepExistingVariable); }

    bool keepsExisting() { return toldToKeepExisting; }

    void error (const juce::String& message)
    {
        const auto reason = SafeText::printable (message).toStdString();
        const auto line = "tessaroeq-render: error: " + reason + "\n";
        Terminal::writeToStderr (line.data(), line.size());

        const std::lock_guard<std::mutex> lock (reasonLock);
        lastReason = reason;
    }

    int end (int status)
    {
        auto line = std::to_string (status);
        if (status != 0)
        {
            const std::lock_guard<std::mutex> lock (reasonLock);
            if (! lastReason.empty())
                line += " " + lastReason;
        }
        line += "\n";
        writeStatus (line.data(), line.size());
        return status;
    }

    void endFromSignalHandler (int status, const char* reason) noexcept
    {
        char line[128];
        std::size_t size = 0;
        for (int divisor = 100; divisor > 0; divisor /= 10)   // statuses are below 256
            if (status >= divisor || divisor == 1)
                line[size++] = char ('0' + status / divisor % 10);
        line[size++] = ' ';
        for (auto* p = reason; *p != 0 && size + 1 < sizeof (line); ++p)
            line[size++] = *p;
        line[size++] = '\n';
        writeStatus (line, size);
    }

    std::optional<Status> parse (const std::string& written)
    {
        // A signal that comes after the end may still end the run: the last
        // whole line is the one that counts.
        if (written.empty() || written.back() != '\n')
            return std::nullopt;
        const auto start = written.find_last_of ('\n', written.size() - 2);
        const auto line = written.substr (start == std::string::npos ? 0 : start + 1);

        // Digits, then a space and the reason.
        const auto digits = line.find_first_not_of ("0123456789");
        if (digits == 0 || digits > 9)
            return std::nullopt;

        Status status;
        status.exitStatus = std::stoi (line.substr (0, digits));
        if (line[digits] == ' ')
            status.reason = line.substr (digits + 1, line.size() - digits - 2);
        else if (line[digits] != '\n')
            return std::nullopt;
        return status;
    }
}
