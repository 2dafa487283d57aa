#include "render/Terminal.h"

#if defined(_WIN32)
 #include <cstdio>
 #include <fcntl.h>
 #include <io.h>
 #include <windows.h>
#else
 #include <cerrno>
 #include <unistd.h>
#endif

#if defined(_WIN32)

namespace Terminal
{
    void setUp()
    {
        _setmode (_fileno (stdout), _O_BINARY);
        _setmode (_fileno (stderr), _O_BINARY);

        // Consoles of Windows 10 and later draw VT sequences once asked;
        // an older one shows them as text, so no progress line is drawn there.
        DWORD mode = 0;
        const auto console = GetStdHandle (STD_ERROR_HANDLE);
        if (GetConsoleMode (console, &mode))
            SetConsoleMode (console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }

    bool stderrIsTerminal()
    {
        // _isatty() also says yes for NUL and other character devices.
        DWORD mode = 0;
        return GetConsoleMode (GetStdHandle (STD_ERROR_HANDLE), &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }

    void writeToStderr (const char* text, std::size_t size) noexcept
    {
        const auto handle = GetStdHandle (STD_ERROR_HANDLE);
        for (std::size_t done = 0; done < size;)
        {
            DWORD n = 0;
            if (! WriteFile (handle, text + done, (DWORD) (size - done), &n, nullptr) || n == 0)
                return;
            done += n;
        }
    }
}

#else

namespace Terminal
{
    void setUp() {}

    bool stderrIsTerminal() { return isatty (STDERR_FILENO) != 0; }

    void writeToStderr (const char* text, std::size_t size) noexcept
    {
        for (std::size_t done = 0; done < size;)
        {
            const auto n = write (STDERR_FILENO, text + done, size - done);
            if (n <= 0 && errno != EINTR)
                return;
            done += n > 0 ? (std::size_t) n : 0;
        }
    }
}

#endif
