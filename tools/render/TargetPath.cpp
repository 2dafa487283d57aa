#include "render/TargetPath.h"
#include "render/FileIdentity.h"

#include <filesystem>

namespace TargetPath
{
    namespace fs = std::filesystem;

    std::string resolve (const juce::String& argument)
    {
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
