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

namespace
{
    /** CON, NUL, COM1 and the others Windows keeps for its devices, with
        any extension, in any folder: a device wherever the name is written. */
    bool isDeviceName (const std::string& path)
    {
        // In the literal form a name is only a name.
        if (path.rfind ("\\\\?\\", 0) == 0)
            return false;
        const auto slash = path.find_last_of ("/\\");
        auto name = juce::String (path.substr (slash == std::string::npos ? 0 : slash + 1)).upToFirstOccurrenceOf (".", false, false).trimEnd();
        name = name.toUpperCase();
        if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$")
            return true;
        return name.length() == 4 && (name.startsWith ("COM") || name.startsWith ("LPT")) && name[3] >= '1' && name[3] <= '9';
    }
}

FileIdentity FileIdentity::ofPath (const std::string& path)
{
    // A device name need not open to be one (CON without a console).
    if (isDeviceName (path))
        return { Kind::other, 0, 0, 0 };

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
