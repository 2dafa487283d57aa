#pragma once

#include <string>

/** The last steps of writing a file beside its destination: the new file
    takes the place of the old one in a single step, so that the
    destination is always either the old file or the complete new one.
    Paths are UTF-8; failures set FileDescriptor::lastError(). */
namespace AtomicReplace
{
    /** Gives the new file, still open as `fd`, what it should keep of the
        file it replaces: on POSIX systems the permission bits and, where the
        process may set them, the owner and group. Windows files take their
        permissions from the folder, as any new file there does. */
    void keepOwnerAndMode (int fd, const std::string& replaced);

    /** Renames `from` over `to`, replacing it if it exists. On Windows the
        move is written through to the disk before it returns. */
    bool moveIntoPlace (const std::string& from, const std::string& to);

    /** The same, but only where nothing is at `to`: false, with `to` left
        as it is, when something is (lastErrorWasExisting()). */
    bool moveIntoFreePlace (const std::string& from, const std::string& to);

    /** Makes a rename in the folder durable: POSIX systems record it on the
        disk only once the folder is synced. On Windows there is nothing to
        sync (the move was written through). */
    bool syncFolder (const std::string& folder);
}
