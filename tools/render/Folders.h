#pragma once

#include <string>

/** Making and removing the folders a batch writes its results into, and
    what the file system makes of the names in them. Paths are UTF-8;
    failures set FileDescriptor::lastError(). */
namespace Folders
{
    /** Makes one folder (its parent must exist). Also true when it exists
        already, as another render may have just made it. */
    bool make (const std::string& path);

    /** Removes the folder only if it is empty: nothing written is ever lost. */
    void removeIfEmpty (const std::string& path);

    /** Whether the system marks this entry of a walked folder as one to pass
        by. On Windows: anything marked hidden or system (a drive's recycle
        bin, System Volume Information), and a folder that is a link or a
        junction, which std::filesystem there does not tell from a folder
        (a cloud drive's folders, reparse points too, are walked). On
        other systems nothing is marked so: hidden names start with a dot,
        and the walk itself knows links. */
    bool isPassedBy (const std::string& path, bool isFolder);

    /** The path as the file system compares names: on Windows without
        regard to letter case, in every script ("Take.wav" and "take.WAV",
        "Запись" and "запись" are one file there), by the system's own
        upper case; elsewhere as it is. */
    std::string withoutLetterCase (const std::string& path);
}
