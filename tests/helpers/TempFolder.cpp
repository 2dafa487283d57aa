/*
 * Gives each test its own directory in the system's temporary folder: the constructor creates it
 * and the destructor deletes it with everything under it, so it exists for as long as the object
 * does. names lists its top-level entries, strayFiles filters that list against the expected
 * names, and tree reads every file below it into memory.
 */
#include "helpers/TempFolder.h"

namespace test
{
    TempFolder::TempFolder (const juce::String& prefix)
        : folder (juce::File::createTempFile (prefix))
    {
        folder.createDirectory();
    }

    TempFolder::~TempFolder()
    {
        folder.deleteRecursively();
    }

    juce::StringArray TempFolder::names() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        // Case-sensitive sort, so the order does not depend on the order the directory iterator
        // returns.
        names.sort (false);
        return names;
    }

    juce::StringArray TempFolder::strayFiles (const juce::StringArray& expected) const
    {
        juce::StringArray stray;
        for (const auto& name : names())
            if (! expected.contains (name))
                stray.add (name);
        return stray;
    }

    std::map<juce::String, juce::MemoryBlock> TempFolder::tree (const juce::String& under) const
    {
        std::map<juce::String, juce::MemoryBlock> files;
        const auto root = under.isEmpty() ? folder : folder.getChildFile (under);
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
            entry.getFile().loadFileAsData (files[entry.getFile().getRelativePathFrom (root)]);
        return files;
    }
}
