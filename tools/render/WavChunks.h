#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** The chunks of a WAV file (RIFF or RF64) other than its audio, read from
    a recording and written around the equalised audio, so that what a field
    recorder stored (the bext time reference, iXML, cue points, labels,
    chunks nobody here knows) reaches the output byte for byte and in its
    order. The framework's writer keeps only a few of these and rebuilds
    them from parsed values; this keeps them as they were.

    The output's layout: the RIFF or RF64 header, room for a ds64 chunk
    (a JUNK chunk unless the file needs RF64), then the input's chunks in
    their order, with the output's fmt chunk where the input's was and the
    output's data chunk where the input's was, then the chunks that followed
    the input's audio. The samples themselves are written by the framework's
    writer, so their encoding is the same as for any other output; a file
    with no chunk to keep comes out byte for byte as that writer makes it.

    Nothing here throws or prints. */
namespace WavChunks
{
    /** A chunk's body beyond this is taken for a damaged size field,
        unless the walk after it lands where a chunk or the file ends. */
    constexpr juce::uint32 maxChunkBytes = 16u << 20;

    /** The most metadata carried from one file, in bytes and in chunks
        (a recorder writes a dozen): chunks beyond either are left out, as
        each render holds its metadata in memory. */
    constexpr juce::uint64 maxTotalBytes = 64u << 20;
    constexpr size_t maxChunks = 4096;

    /** The most cue points and labels (together), or markers, or comments,
        the framework is given to read or convert: its readers and writers
        take time that grows with the square or the cube of their number
        (3000 cue points made AIFF markers took 3 s, 1000 cue points with
        1000 labels 100 s). Beyond it, the chunks are hidden from the
        framework's reader; they are still copied as they are to a result of
        the recording's own format. */
    constexpr juce::uint32 maxFrameworkMarkers = 500;

    struct Chunk
    {
        char id[4] {};
        juce::MemoryBlock body;   // as declared, without the pad byte

        bool is (const char* tag) const noexcept { return std::memcmp (id, tag, 4) == 0; }
    };

    /** The chunks to write, in order. The "fmt " and "data" entries mark
        places: the output's own go there (the fmt entry holds the input's
        body, for reference; the data entry is empty). */
    struct ChunkList
    {
        std::vector<Chunk> chunks;
        /** Why chunks of the input were left out (a damaged file), or empty. */
        juce::String damage;
        /** Where the damage starts, or -1. */
        juce::int64 damageAt = -1;
        /** Where the (first) data chunk starts, or -1, and the bytes of
            audio it holds (as many as the file has, when it is cut short). */
        juce::int64 audioAt = -1;
        juce::int64 audioBytes = 0;
        /** The input's fmt chunk came after its audio (the list has the
            output's before it). */
        bool formatAfterAudio = false;
        /** Where the chunks start that the framework's reader must not be
            shown as they are (see BufferedInput): one whose size
            runs past the end of the file, which the reader would allocate
            whole, and those it parses in ways a file can abuse. */
        std::vector<juce::int64> unsafe;
        /** What was hidden from the framework's reader for holding more than
            maxFrameworkMarkers entries ("its 4000 cue points and labels"). */
        juce::StringArray heldBack;
        /** Sound chunks not kept, as they would take the metadata past
            maxTotalBytes or the list past maxChunks (the walk went on
            after them): how many, their bytes, and which was the first. */
        juce::uint64 chunksLeftOut = 0, bytesLeftOut = 0;
        juce::String firstLeftOut;
    };

    /** The form of a fmt chunk, and in the extensible form the speakers its
        channels feed (WAVE_FORMAT_EXTENSIBLE's mask; 0: none). */
    struct Speakers
    {
        bool extensible = false;
        juce::uint32 mask = 0;
    };

    /** Files of fewer channels are mono or stereo, whatever a speaker mask
        in them says: every player takes them so. */
    constexpr int fewestChannelsForMask = 3;

    /** What a recording's fmt chunk in `list` says of its speakers, when it
        has fewestChannelsForMask or more: the mask of the extensible form,
        or none in the plain form, which names no speakers. Empty for a fmt
        chunk of another kind. */
    std::optional<Speakers> speakers (const ChunkList& list, int numChannels);

    /** Chunk ids are four printable ASCII characters (in AIFF too); the
        description quotes them for messages. */
    bool isPrintableId (const char* id) noexcept;
    juce::String describeId (const char* id);

    /** True when the stream starts as a RIFF or RF64 WAVE file. Moves the
        stream's position. */
    bool isWave (juce::InputStream& in);

    /** The chunks of a RIFF or RF64 WAVE file of this length (which may be
        a cut recording). Left out, as bookkeeping of the input's own format:
        a JUNK chunk right after the WAVE tag (the room writers keep for an
        RF64 header), ds64, fact, and any second fmt or data chunk. A chunk
        that runs past the end of the file, or is larger than maxChunkBytes
        without landing on another chunk or the file's end, ends the list:
        the chunks before it are kept and `damage` says so.
        The stream's position is changed. */
    ChunkList read (juce::InputStream& in, juce::int64 length);

    /** Where a chunk walk stopped at damage, the framework's readers walk on
        by the sizes they find there, whatever the ids: the chunks from
        `from` on whose size runs past the end of the file, which they would
        allocate whole (the audio chunk aside, which they stream). Sizes are
        little-endian (WAV) or big-endian (AIFF). Each step moves on by at
        least a chunk header, so the walk takes time linear in the file. */
    std::vector<juce::int64> oversizedFrom (juce::InputStream& in, juce::int64 from, juce::int64 length, bool bigEndian);

    /** The five loudness figures of a bext of version 2 or later, as the
        chunk stores them: integrated loudness (LUFS), loudness range (LU),
        maximum true peak (dBTP), maximum momentary and short-term loudness
        (LUFS), each in hundredths, `unknownFigure` where not given. */
    struct BextLoudness
    {
        static constexpr juce::int16 unknownFigure = 0x7fff;
        juce::int16 integrated = unknownFigure, range = unknownFigure, truePeak = unknownFigure,
                    maxMomentary = unknownFigure, maxShortTerm = unknownFigure;
    };

    /** The loudness figures of the list's bext (version 2 or later; of a
        file with more than one, each figure any of them carried). They
        describe the recording before equalising: the output's are measured
        anew (see putLoudness). A chunk cut short inside or before them
        holds only part of them, which cannot be renewed: it becomes version
        1, in which those bytes are reserved and zero, and `cut` is set.
        Nothing when the bext is older or there is none. */
    std::optional<BextLoudness> takeLoudness (ChunkList& list, bool& cut);

    /** Writes the figures into every bext of version 2 or later that holds
        them, each where the chunk carried one: a figure it left unknown
        stays unknown. Everything else in the chunk stays as it was. */
    void putLoudness (ChunkList& list, const BextLoudness& figures);

    /** The bytes of the output from its start to the first byte of audio.
        dataBytes is the size of the audio; trailerBytes what follows it
        (see trailer()). The file is RF64, with a ds64 chunk, when it is
        4 GiB or larger; otherwise RIFF with 32-bit sizes. The room kept for
        ds64 mirrors the framework's writer: 28 bytes, and 24 more when the
        fmt chunk is the short one (16 bytes). */
    juce::MemoryBlock header (const ChunkList& list, const juce::MemoryBlock& fmtBody,
                              juce::uint64 dataBytes, juce::uint64 trailerBytes);

    /** The bytes after the audio: the audio's pad byte when its size is
        odd, then the chunks that follow the data chunk. */
    juce::MemoryBlock trailer (const ChunkList& list, juce::uint64 dataBytes);

    /** Size of header() for this list, whatever the size of the audio. */
    juce::uint64 headerBytes (const ChunkList& list, size_t fmtBodyBytes);
}
