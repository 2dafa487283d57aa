#include "render/AtomicReplace.h"

#if defined(_WIN32)
 #include <juce_core/juce_core.h>

 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#if defined(_WIN32)

namespace AtomicReplace
{
    void keepOwnerAndMode (int, const std::string&) {}

    bool moveIntoPlace (const std::string& from, const std::string& to)
    {
        return MoveFileExW (juce::String (from).toWideCharPointer(), juce::String (to).toWideCharPointer(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
            != 0;
    }

    bool moveIntoFreePlace (const std::string& from, const std::string& to)
    {
        return MoveFileExW (juce::String (from).toWideCharPointer(), juce::String (to).toWideCharPointer(), MOVEFILE_WRITE_THROUGH) != 0;
    }

    bool syncFolder (const std::string&) { return true; }
}

#else

namespace AtomicReplace
{
    void keepOwnerAndMode (int fd, const std::string& replaced)
    {
        // Owner first: changing it clears the set-id bits.
        struct stat existing = {};
        if (stat (replaced.c_str(), &existing) == 0 && S_ISREG (existing.st_mode))
        {
            if (fchown (fd, existing.st_uid, existing.st_gid) != 0)
                (void) ! fchown (fd, (uid_t) -1, existing.st_gid);
            fchmod (fd, existing.st_mode & 07777);
        }
    }

    bool moveIntoPlace (const std::string& from, const std::string& to)
    {
        return rename (from.c_str(), to.c_str()) == 0;
    }

    bool moveIntoFreePlace (const std::string& from, const std::string& to)
    {
        if (renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;

        // A file system that cannot rename so: a second name, which fails
        // where one exists, then the first name goes.
        if (link (from.c_str(), to.c_str()) == 0)
        {
            unlink (from.c_str());
            return true;
        }
        if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EMLINK)
            return false;

        // One without hard links either (exFAT or FAT through FUSE, some
        // shares): a look, then the rename. A file that appears between
        // the two is replaced; there is no closer way there.
        struct stat there = {};
        if (lstat (to.c_str(), &there) == 0)
        {
            errno = EEXIST;
            return false;
        }
        return rename (from.c_str(), to.c_str()) == 0;
    }

    bool syncFolder (const std::string& folder)
    {
        const auto dir = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return true;   // nothing can be done about a folder that cannot be opened

        // Some file systems cannot sync a folder (EINVAL): there is nothing to wait for.
        const auto synced = fsync (dir) == 0 || errno == EINVAL;
        const auto why = errno;
        close (dir);
        errno = why;
        return synced;
    }
}

#endif
