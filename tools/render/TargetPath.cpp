#include "render/TargetPath.h"
#include "render/FileIdentity.h"

#include <filesystem>

namespace TargetPath
{
    namespace fs = std::filesystem;

    std::string resolve (const juce::String& argument)
    {
#if defined(_WIN32)
        // A path in the "\\?\" form is absolute and taken by Windows as it
        // stands (that is what the form is for); the library's normal forms
        // would take its "?" for a folder.
        if (argument.startsWith ("\\\\?\\"))
            return argument.toStdString();
#endif
        std::error_code error;
        fs::path path = fs::absolute (fs::u8path (argument.toStdString()), error);

        // Follow a chain of links to the file at its end (bounded, as the system does).
        for (int hops = 0; hops < 40; ++hops)
        {
            std::error_code notThere;
            if (fs::symlink_status (path, notThere).type() != fs::file_type::symlink)
                break;
            const auto next = fs::read_symlink (path, error);
            if (error)
                break;
            path = next.is_absolute() ? next : path.parent_path() / next;
        }

        const auto folder = fs::weakly_canonical (path.parent_path(), error);
        return ((error ? path.parent_path() : folder) / path.filename()).u8string();
    }

    bool sameFile (const std::string& a, const std::string& b)
    {
        if (a == b)
            return true;

        return FileIdentity::ofPath (a).sameFileAs (FileIdentity::ofPath (b));
    }
}
