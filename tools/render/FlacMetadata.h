#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The metadata blocks of a FLAC recording that its equalised copy keeps:
    its Vorbis comments (title, artist, date, the recorder's notes),
    pictures, application blocks, cue sheet and blocks of kinds defined
    later, byte for byte and in their order. Seek tables and padding are
    not kept: they describe the recording's frames, not the new ones; nor
    the stream information, which the encoder writes anew.

    Nothing here throws or prints. */
namespace FlacMetadata
{
    constexpr juce::uint8 streamInfo = 0, vorbisComment = 4, lastFlag = 0x80;

    struct Block
    {
        juce::uint8 type = 0;
        juce::MemoryBlock body;
    };

    struct KeptBlocks
    {
        std::vector<Block> blocks;
        /** Why blocks of the input were left out (a damaged file), or empty. */
        juce::String damage;
    };

    /** Metadata in one file beyond these is not metadata but damage. */
    constexpr juce::int64 maxTotalBytes = 64 << 20;
    constexpr int maxBlocks = 4096;

    /** The metadata blocks of a FLAC file worth keeping, in order; none when
        the stream is not FLAC. An ID3v2 tag in front of the FLAC stream is
        skipped. The Vorbis comments lose their loudness tags (ReplayGain,
        R128), which describe the recording before it was equalised and
        would make players set a wrong level. The stream's position is
        restored. */
    KeptBlocks readKeptBlocks (juce::InputStream& in, juce::int64 length);

    /** A Vorbis comment block's body without its loudness tags; the body
        as it is when it has none, or when it cannot be parsed. */
    juce::MemoryBlock withoutLoudnessTags (const juce::MemoryBlock& comments);
}
