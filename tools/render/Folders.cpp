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
#else
    bool make (const std::string& path)
    {
        return mkdir (path.c_str(), 0777) == 0 || errno == EEXIST;
    }

    void removeIfEmpty (const std::string& path) { rmdir (path.c_str()); }
#endif
}
