#pragma once

#include <juce_core/juce_core.h>

#include <ostream>
#include <string>
#include <vector>

namespace test
{
    /** FLAC files byte by byte: stream information alone, an encoded file
        with other metadata blocks, the blocks' bodies; and the blocks of a
        file read back as stored. */
    class FlacFile
    {
    public:
        struct Block
        {
            int type;
            std::string body;

            bool operator== (const Block& other) const { return type == other.type && body == other.body; }
        };

        /** "fLaC" and a last stream information block: 4096-sample
            blocks, 48 kHz, 16-bit, these channels and this many samples,
            no MD5. */
        static std::string streamInfoOnly (int channels, juce::uint64 totalSamples);

        /** Overwrites the 36-bit sample count of the stream information. */
        static void setTotalSamples (std::string& file, juce::uint64 totalSamples);

        /** The file as the framework's encoder wrote it, with these blocks
            in place of its own after the stream information, behind the
            prefix. */
        static std::string withBlocks (const std::string& encoded, const std::vector<Block>& blocks, const std::string& prefix = {});

        /** The body of a Vorbis comment block. */
        static std::string vorbisComments (const std::string& vendor, const std::vector<std::string>& comments);

        /** The comments of a Vorbis comment block's body, in order; empty if
            it does not parse. */
        static std::vector<std::string> comments (const std::string& body);

        /** The body of a picture block: a front cover of 16 x 16 pixels in
            24 bits. */
        static std::string picture (const std::string& mime, const std::string& description, const std::string& data);

        /** A FLAC file's metadata blocks, with which ones claim to be last,
            and the offset of its first frame. */
        struct Layout
        {
            std::vector<Block> blocks;
            std::vector<bool> lastFlags;
            size_t framesAt = 0;
        };

        static Layout parse (const std::string& file);

        FlacFile() = delete;
    };

    std::ostream& operator<< (std::ostream& os, const FlacFile::Block& b);
}
