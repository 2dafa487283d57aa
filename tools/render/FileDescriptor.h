#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/** The few calls the renderer makes on files, by descriptor. On POSIX
    systems they are the system calls themselves; on Windows the descriptor
    is the C runtime's, over a handle opened with the wide (UTF-16) calls,
    so that paths in any script work and the sharing is chosen here: inputs
    are never locked against others, and a partial file can be deleted while
    it is still open. Paths are UTF-8. Failures set the error that
    lastError() describes. */
namespace FileDescriptor
{
    /** The longest path (in bytes) the renderer keeps for its partial
        files: Linux's PATH_MAX, and on Windows room for any path the wide
        calls take without the \\?\ prefix, in UTF-8 of any script. */
    constexpr std::size_t maxPathBytes = 4096;

    /** Opens an existing file for reading without ever waiting: opening a
        FIFO with no writer (or a device) returns at once. Returns -1 on failure. */
    int openForReading (const std::string& path);

    /** Creates a new file for writing; fails if the name exists. */
    int createNew (const std::string& path);

    /** Reads up to `size` bytes at `offset`; 0 at the end of the file, -1 on an error. */
    long readAt (int fd, void* dest, std::size_t size, std::int64_t offset);

    /** Writes up to `size` bytes at `offset`; returns how many, or -1. */
    long writeAt (int fd, const void* data, std::size_t size, std::int64_t offset);

    /** Hands the bytes written in this stretch to the disk without waiting
        for them (only where the system offers it: Linux). */
    void startWriteback (int fd, std::int64_t offset, std::int64_t length);

    /** Waits until everything written is on the disk. */
    bool sync (int fd);

    bool close (int fd);

    /** Removes a file by name. On POSIX it is async-signal-safe; on Windows
        it needs no memory from the heap, so a fault handler may call it. */
    bool remove (const char* path) noexcept;

    /** The last failure as one line ("No such file or directory"). */
    std::string lastError();
    /** The last failure was "no such file or folder". */
    bool lastErrorWasMissing();
    /** The last failure was "the name exists". */
    bool lastErrorWasExisting();
    /** The last failure was a name the system cannot hold (Windows: one
        with a character such as '?' or ':' that no name there has). */
    bool lastErrorWasInvalidName();
}
