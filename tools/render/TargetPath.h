#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Where a path given by the user really leads, so that an output can be
    told apart from an input or from another output however each is
    spelled. Nothing here throws or prints. */
namespace TargetPath
{
    /** Where writing to this argument really lands: symbolic links are
        followed to the file they name (which may not exist yet), and the
        folder is made canonical, so that two spellings of one place compare
        equal. */
    std::string resolve (const juce::String& argument);

    /** True when both paths (resolved as above) name one file: the same
        path, or, when both exist, the same file through hard links or mounts. */
    bool sameFile (const std::string& a, const std::string& b);
}
