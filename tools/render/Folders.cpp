#include "render/Folders.h"

#if defined(_WIN32)
 #include <juce_core/juce_core.h>

 #include <cwchar>
 #include <windows.h>
#else
 #include <cerrno>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace Folders
{
#if defined(_WIN32)
    bool make (const std::string& path)
    {
        return CreateDirectoryW (juce::String (path).toWideCharPointer(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    }

    void removeIfEmpty (const std::string& path) { RemoveDirectoryW (juce::String (path).toWideCharPointer()); }

    bool isPassedBy (const std::string& path, bool isFolder)
    {
        WIN32_FIND_DATAW found {};
        const auto handle = FindFirstFileW (juce::String (path).toWideCharPointer(), &found);
        if (handle == INVALID_HANDLE_VALUE)
            return false;   // the walk finds out what is wrong with it
        FindClose (handle);

        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
            return true;
        if (! isFolder || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return false;

        // Of the folders that are reparse points, links and junctions lead
        // elsewhere; others (a cloud drive's folders kept online, a
        // deduplicated volume's) hold recordings of their own. Wine gives
        // its links no tag.
        constexpr DWORD linuxLink = 0xA000001D;
        const auto tag = found.dwReserved0;
        return tag == 0 || tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == linuxLink;
    }

    std::string withoutLetterCase (const std::string& path)
    {
        // The C library's upper and lower case know only A to Z here.
        const auto wide = juce::String (juce::CharPointer_UTF8 (path.c_str()));
        const auto length = (int) wcslen (wide.toWideCharPointer());
        std::wstring upper ((size_t) length, L'\0');
        if (length > 0
            && LCMapStringEx (LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.toWideCharPointer(), length, upper.data(), length, nullptr, nullptr, 0)
                == length)
            return juce::String (upper.c_str()).toStdString();
        return path;
    }
#else
    bool make (const std::string& path)
    {
        return mkdir (path.c_str(), 0777) == 0 || errno == EEXIST;
    }

    void removeIfEmpty (const std::string& path) { rmdir (path.c_str()); }

    bool isPassedBy (const std::string&, bool) { return false; }

    std::string withoutLetterCase (const std::string& path) { return path; }
#endif
}
