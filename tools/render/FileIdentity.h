#pragma once

#include <cstdint>
#include <string>

/** Which file a path or an open file is, and what kind of file: what "the
    same file" means when links, hard links or two spellings of a path lead
    to one place. POSIX compares the device and inode numbers; Windows the
    volume serial number and the file index, which play the same part.
    Paths are UTF-8. */
class FileIdentity
{
public:
    enum class Kind
    {
        missing,   // no such file, or it cannot be looked at
        regular,
        folder,
        other   // a FIFO, device or socket (Windows: anything not on a disk)
    };

    /** The file the path names, links followed. */
    static FileIdentity ofPath (const std::string& path);

    /** The file an open descriptor refers to. */
    static FileIdentity ofDescriptor (int fd);

    FileIdentity() = default;

    Kind kind = Kind::missing;
    std::int64_t size = 0;

    bool exists() const noexcept { return kind != Kind::missing; }

    /** True only when both exist and are one file. A Windows device has no
        identity to compare (it reads as all zeros): two are never one. */
    bool sameFileAs (const FileIdentity& other) const noexcept
    {
        return exists() && other.exists() && device == other.device && index == other.index && (device != 0 || index != 0);
    }

    /** An order, so that identities can be kept in a set. */
    bool operator<(const FileIdentity& other) const noexcept
    {
        return device != other.device ? device < other.device : index < other.index;
    }

private:
    FileIdentity (Kind k, std::int64_t bytes, std::uint64_t deviceNumber, std::uint64_t fileIndex)
        : kind (k), size (bytes), device (deviceNumber), index (fileIndex)
    {
    }

    /** From what the system says of an open file (a HANDLE on Windows, a
        struct stat elsewhere). */
    static FileIdentity fromSystem (const void* description);

    std::uint64_t device = 0, index = 0;
};
