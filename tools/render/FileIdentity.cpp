#include "render/FileIdentity.h"

#if defined(_WIN32)
 #include <juce_core/juce_core.h>

 #include <io.h>
 #include <windows.h>
#else
 #include <sys/stat.h>
#endif

#if defined(_WIN32)

FileIdentity FileIdentity::fromSystem (const void* description)
{
    const auto handle = *static_cast<const HANDLE*> (description);

    // Consoles, pipes and devices such as NUL are the FIFOs and devices of
    // Windows: never a file to read or to replace.
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType (handle) != FILE_TYPE_DISK || ! GetFileInformationByHandle (handle, &info))
        return { Kind::other, 0, 0, 0 };

    const auto kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::regular;
    const auto size = ((std::uint64_t) info.nFileSizeHigh << 32) | info.nFileSizeLow;
    const auto index = ((std::uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return { kind, (std::int64_t) size, info.dwVolumeSerialNumber, index };
}

FileIdentity FileIdentity::ofDescriptor (int fd)
{
    const auto handle = (HANDLE) _get_osfhandle (fd);
    return handle == INVALID_HANDLE_VALUE ? FileIdentity() : fromSystem (&handle);
}

FileIdentity FileIdentity::ofPath (const std::string& path)
{
    // Opened only to be asked about: no access to the contents, every kind
    // of sharing, and folders too (they open only with backup semantics).
    const auto handle = CreateFileW (juce::String (path).toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};

    const auto identity = fromSystem (&handle);
    CloseHandle (handle);
    return identity;
}

#else

FileIdentity FileIdentity::fromSystem (const void* description)
{
    const auto& info = *static_cast<const struct stat*> (description);
    const auto kind = S_ISREG (info.st_mode) ? Kind::regular : (S_ISDIR (info.st_mode) ? Kind::folder : Kind::other);
    return { kind, (std::int64_t) info.st_size, (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
}

FileIdentity FileIdentity::ofPath (const std::string& path)
{
    struct stat info = {};
    return stat (path.c_str(), &info) == 0 ? fromSystem (&info) : FileIdentity();
}

FileIdentity FileIdentity::ofDescriptor (int fd)
{
    struct stat info = {};
    return fstat (fd, &info) == 0 ? fromSystem (&info) : FileIdentity();
}

#endif
