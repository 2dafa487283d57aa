#pragma once

#include "helpers/Chunk.h"

#include <juce_core/juce_core.h>

namespace test
{
    /** AIFF files (IFF, big-endian) byte by byte, and their chunks read
        back as stored. */
    class AiffFile
    {
    public:
        /** A FORM AIFF of these chunks, odd ones padded. */
        static std::string build (const std::vector<Chunk>& chunks);

        /** Sets the FORM size to what follows it, after bytes were added. */
        static void fixFormSize (std::string& file);

        /** Overwrites the sample size that the COMM chunk states. */
        static void setSampleSize (std::string& file, int bits);

        /** The chunks of an AIFF file as stored (ids and bodies), and its FORM size. */
        struct Layout
        {
            std::vector<Chunk> chunks;
            juce::uint32 formSize = 0;
        };

        static Layout parse (const std::string& file);

        AiffFile() = delete;
    };
}
