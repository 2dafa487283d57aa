#pragma once

#include <string>

/** Making and removing the folders a batch writes its results into. Paths
    are UTF-8; failures set FileDescriptor::lastError(). */
namespace Folders
{
    /** Makes one folder (its parent must exist). Also true when it exists
        already, as another render may have just made it. */
    bool make (const std::string& path);

    /** Removes the folder only if it is empty: nothing written is ever lost. */
    void removeIfEmpty (const std::string& path);
}
