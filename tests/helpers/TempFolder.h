#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace test
{
    /** A new empty folder in the system's temporary folder, removed with
        everything in it when this goes. */
    class TempFolder
    {
    public:
        explicit TempFolder (const juce::String& prefix);
        ~TempFolder();

        TempFolder (const TempFolder&) = delete;
        TempFolder& operator= (const TempFolder&) = delete;

        const juce::File& path() const noexcept { return folder; }

        /** The names in the folder itself (files and folders, hidden ones
            too), sorted. */
        juce::StringArray names() const;

        /** The names in the folder other than these. */
        juce::StringArray strayFiles (const juce::StringArray& expected) const;

        /** Every file under the folder (or under a folder in it), by its
            relative path, with its bytes. */
        std::map<juce::String, juce::MemoryBlock> tree (const juce::String& under = {}) const;

    private:
        juce::File folder;
    };
}
