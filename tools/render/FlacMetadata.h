#pragma once

#include <juce_core/juce_core.h>

#include <optional>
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
    constexpr juce::uint8 streamInfo = 0, padding = 1, vorbisComment = 4, lastFlag = 0x80;

    /** A metadata block's size field is 24 bits. */
    constexpr juce::uint64 maxBlockBytes = 0xffffff;

    struct Block
    {
        juce::uint8 type = 0;
        juce::MemoryBlock body;
    };

    /** Where a comment block keeps room for the result's ReplayGain track
        entries (see trackGainEntries): the offsets, in its body, of its count
        of comments and of the room. */
    struct TrackGainPlace
    {
        size_t countAt = 0, entriesAt = 0;
        /** Whether the recording carried a track gain, or its peak alone:
            a result gets anew only the figures its recording carried. */
        bool gainCarried = true;
    };

    struct KeptBlocks
    {
        bool isFlac = false;   // the stream was FLAC at all
        std::vector<Block> blocks;
        /** Why blocks of the input were left out (a damaged file), or empty. */
        juce::String damage;
        /** The comment block (an index in `blocks`) that carried ReplayGain
            track figures, with room for the result's, or -1. */
        int trackGainBlock = -1;
        TrackGainPlace trackGain;
        /** Comment blocks whose lengths lie: one whose list ends before its
            count does keeps the comments it holds (its count made right),
            one whose vendor string runs past its end is left out. */
        int commentBlocksCut = 0, commentBlocksLeftOut = 0;
    };

    /** Metadata in one file beyond these is not metadata but damage. */
    constexpr juce::int64 maxTotalBytes = 64 << 20;
    constexpr int maxBlocks = 4096;

    /** The metadata blocks of a FLAC file worth keeping, in order; none when
        the stream is not FLAC. An ID3v2 tag in front of the FLAC stream is
        skipped. The Vorbis comments lose their loudness tags (ReplayGain,
        R128), which describe the recording before it was equalised and
        would make players set a wrong level; where they held ReplayGain
        track figures, room is kept for the result's. The stream's position
        is restored. */
    KeptBlocks readKeptBlocks (juce::InputStream& in, juce::int64 length);

    /** A Vorbis comment block's body without its loudness tags; the body
        as it is when it has none and its lengths are right. A list that
        ends before its count does (the last comment cut or missing) is
        taken as far as it goes, with `cut` set and its count made right;
        a body whose vendor string or count runs past its end gives an empty
        block (no comment block is empty). When
        `trackGain` is given and the tags held REPLAYGAIN_TRACK_GAIN or
        REPLAYGAIN_TRACK_PEAK, the list ends with trackGainBytes of room for
        the result's, and `trackGain` says where (unless the block would
        then be larger than a block can be: the tags are dropped then). */
    juce::MemoryBlock withoutLoudnessTags (const juce::MemoryBlock& comments, TrackGainPlace* trackGain = nullptr, bool* cut = nullptr);

    /** The speakers that a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment (a
        hexadecimal mask, "0x" first) in the kept blocks assigns the
        channels to, as in a WAV file's extensible fmt chunk; empty without
        one that reads as such. */
    std::optional<juce::uint32> channelMask (const KeptBlocks& kept);

    /** The speakers FLAC assigns to one to eight channels when a file does
        not say otherwise, as a WAV mask; 0 (none) beyond. From seven
        channels on, the order is not that of the framework's layouts. */
    juce::uint32 channelOrder (int numChannels);

    /** The speakers a FLAC file's channels feed, as a WAV mask: those its
        channel-mask comment names (for three channels or more; fewer are
        mono or stereo), or those of FLAC's order. */
    juce::uint32 speakerMask (const KeptBlocks& kept, int numChannels);

    /** The comment that says which speakers a file's channels feed, as the
        reference encoder writes it ("0x" and four hexadecimal digits at
        least). */
    juce::String channelMaskComment (juce::uint32 mask);

    /** A comment block's body with one more comment at the end of its list
        (FLAC's comment blocks end with their list); the body as it is when
        it cannot be parsed. */
    juce::MemoryBlock withComment (const juce::MemoryBlock& body, const juce::String& comment);

    /** Bytes that a result's two ReplayGain track entries take in a comment
        block, whatever their figures, so that they can be written once the
        audio is complete into room kept before it. */
    constexpr size_t trackGainBytes = 69;

    /** REPLAYGAIN_TRACK_GAIN (ReplayGain 2.0: -18 LUFS less the loudness, in
        dB, two decimals) and REPLAYGAIN_TRACK_PEAK (the highest sample, 1 =
        full scale, six or seven decimals: whatever makes the pair take
        trackGainBytes), each as a comment: its 32-bit length and its text.
        Without a loudness (a result too short or too quiet to have one) the
        peak alone, in 34 bytes. */
    juce::MemoryBlock trackGainEntries (std::optional<double> loudness, double peak);

    /** A comment block's body made by withoutLoudnessTags with `entries` in
        the room kept at `place`, and its count of comments made right; as
        long as `body`, or shorter when `entries` holds the peak alone. */
    juce::MemoryBlock withTrackGain (const juce::MemoryBlock& body, TrackGainPlace place, const juce::MemoryBlock& entries);
}
