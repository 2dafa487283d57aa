#include "render/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#if defined(_WIN32)
 #include <juce_core/juce_core.h>

 #include <fcntl.h>
 #include <io.h>
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <unistd.h>
#endif

#if defined(_WIN32)

namespace FileDescriptor
{
    namespace
    {
        int descriptorFor (HANDLE handle, int flags)
        {
            if (handle == INVALID_HANDLE_VALUE)
                return -1;
            const auto fd = _open_osfhandle ((intptr_t) handle, flags | _O_BINARY);
            if (fd < 0)
                CloseHandle (handle);
            return fd;
        }

        HANDLE handleOf (int fd) { return (HANDLE) _get_osfhandle (fd); }

        OVERLAPPED at (std::int64_t offset)
        {
            OVERLAPPED position {};
            position.Offset = (DWORD) ((std::uint64_t) offset & 0xffffffffu);
            position.OffsetHigh = (DWORD) ((std::uint64_t) offset >> 32);
            return position;
        }
    }

    int openForReading (const std::string& path)
    {
        // Others may go on reading, writing, renaming or deleting the file
        // while it is read, as on POSIX systems: a render never locks a
        // recording. Backup semantics open a folder too, so that it can be
        // told apart from a file that cannot be opened.
        return descriptorFor (CreateFileW (juce::String (path).toWideCharPointer(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                              _O_RDONLY);
    }

    int createNew (const std::string& path)
    {
        // Shared for deleting: when the console stops the run, its handler
        // removes the partial file while the writing thread still holds it
        // open (it goes once the process has ended).
        return descriptorFor (CreateFileW (juce::String (path).toWideCharPointer(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                              _O_WRONLY);
    }

    long readAt (int fd, void* dest, std::size_t size, std::int64_t offset)
    {
        auto position = at (offset);
        DWORD done = 0;
        if (! ReadFile (handleOf (fd), dest, (DWORD) std::min<std::size_t> (size, 1u << 30), &done, &position))
            return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
        return (long) done;
    }

    long writeAt (int fd, const void* data, std::size_t size, std::int64_t offset)
    {
        auto position = at (offset);
        DWORD done = 0;
        if (! WriteFile (handleOf (fd), data, (DWORD) std::min<std::size_t> (size, 1u << 30), &done, &position))
            return -1;
        return (long) done;
    }

    void startWriteback (int, std::int64_t, std::int64_t)
    {
        // The system's lazy writer already sends the file's pages to the
        // disk behind the writing; the sync before the rename waits for the rest.
    }

    bool sync (int fd) { return FlushFileBuffers (handleOf (fd)) != 0; }

    bool close (int fd) { return _close (fd) == 0; }

    bool remove (const char* path) noexcept
    {
        wchar_t wide[maxPathBytes + 1];
        if (MultiByteToWideChar (CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, (int) maxPathBytes + 1) == 0)
            return false;
        return DeleteFileW (wide) != 0;
    }

    std::string lastError()
    {
        const auto code = GetLastError();
        wchar_t* text = nullptr;
        const auto length = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, code, 0, (LPWSTR) &text, 0, nullptr);
        if (length == 0 || text == nullptr)
            return "error " + std::to_string (code);

        // One line, as strerror gives it: no full stop, no line break.
        auto line = juce::String (text).trim().trimCharactersAtEnd (".");
        LocalFree (text);
        return line.toStdString();
    }

    bool lastErrorWasMissing()
    {
        const auto code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    }

    bool lastErrorWasExisting()
    {
        const auto code = GetLastError();
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    }

    bool lastErrorWasInvalidName() { return GetLastError() == ERROR_INVALID_NAME; }
}

#else

namespace FileDescriptor
{
    static_assert (maxPathBytes == PATH_MAX);

    int openForReading (const std::string& path)
    {
        // O_NONBLOCK: opening a FIFO with no writer would otherwise wait
        // forever. Reads are then blocking again, as a regular file's are.
        const auto fd = open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0)
        {
            const auto savedErrno = errno;
            fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) & ~O_NONBLOCK);
            errno = savedErrno;
        }
        return fd;
    }

    int createNew (const std::string& path)
    {
        return open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    }

    long readAt (int fd, void* dest, std::size_t size, std::int64_t offset)
    {
        for (;;)
        {
            const auto n = pread (fd, dest, size, (off_t) offset);
            if (n >= 0 || errno != EINTR)
                return (long) n;
        }
    }

    long writeAt (int fd, const void* data, std::size_t size, std::int64_t offset)
    {
        for (;;)
        {
            const auto n = pwrite (fd, data, size, (off_t) offset);
            if (n >= 0 || errno != EINTR)
                return (long) n;
        }
    }

    void startWriteback (int fd, std::int64_t offset, std::int64_t length)
    {
 #if defined(__linux__)
        sync_file_range (fd, (off_t) offset, (off_t) length, SYNC_FILE_RANGE_WRITE);
 #else
        (void) fd, (void) offset, (void) length;
 #endif
    }

    bool sync (int fd) { return fsync (fd) == 0; }

    bool close (int fd) { return ::close (fd) == 0; }

    bool remove (const char* path) noexcept { return unlink (path) == 0; }

    std::string lastError() { return std::strerror (errno); }

    bool lastErrorWasMissing() { return errno == ENOENT; }

    bool lastErrorWasExisting() { return errno == EEXIST; }

    bool lastErrorWasInvalidName() { return errno == EILSEQ; }
}

#endif
