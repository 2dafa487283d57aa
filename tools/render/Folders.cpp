#include "render/Folders.h"

#if defined(_WIN32)
 #include <juce_core/juce_core.h>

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
        const auto attributes = GetFileAttributesW (juce::String (path).toWideCharPointer());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return false;   // the walk finds out what is wrong with it
        const DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | (isFolder ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
        return (attributes & marks) != 0;
    }
#else
    bool make (const std::string& path)
    {
        return mkdir (path.c_str(), 0777) == 0 || errno == EEXIST;
    }

    void removeIfEmpty (const std::string& path) { rmdir (path.c_str()); }

    bool isPassedBy (const std::string&, bool) { return false; }
#endif
}
