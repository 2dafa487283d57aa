#pragma once

#include "helpers/Chunk.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace test
{
    /** WAVE files byte by byte (RIFF and RF64), for what the framework's
        writer cannot make (wide files, 32-bit integers, a recorder's
        chunks, headers to damage), and their chunks read back as stored. */
    class RiffFile
    {
    public:
        /** A RIFF (or RF64) WAVE file of these chunks, odd ones padded. */
        static std::string build (const std::vector<Chunk>& chunks, bool rf64 = false);

        /** The body of a fmt chunk: PCM, or IEEE floating point. The byte
            rate and block align wrap for very wide files, as the fields do. */
        static std::string fmt (int channels, int bits, bool floating, double rate = 48000.0);

        /** The same in WAVE_FORMAT_EXTENSIBLE's form, with this speaker mask. */
        static std::string extensibleFmt (int channels, int bits, bool floating, juce::uint32 mask);

        /** The body of a data chunk: the buffer interleaved, as floating
            point or as integers of the bits given, rounded. */
        static std::string samples (const juce::AudioBuffer<float>& audio, int bits, bool floating);

        /** Sets the RIFF size to what follows it, after bytes were added. */
        static void fixRiffSize (std::string& file);

        /** The chunks of a WAVE file as they are stored, and its header fields. */
        struct Layout
        {
            std::string tag;
            juce::uint32 riffSize = 0;
            std::vector<Chunk> chunks;
            bool wellFormed = false;   // the chunks end exactly at the end of the file
        };

        static Layout parse (const std::string& file);

        RiffFile() = delete;
    };
}
