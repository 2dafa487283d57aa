#pragma once

#include "render/BufferedOutput.h"
#include "render/FlacMetadata.h"
#include "render/LoudnessMeter.h"
#include "render/OutputHandler.h"

#include <FLAC/stream_encoder.h>

#include <memory>
#include <vector>

/** A FLAC output, encoded by libFLAC at its highest compression. A FLAC
    recording's comments, pictures and the like (see FlacMetadata) follow
    the stream information, byte for byte and in their order, in place of
    the encoder's own comment block when the recording has comments.

    The encoder writes each metadata block in a write call of its own,
    marked as metadata (no samples), before its first frame; that is where
    the kept blocks go in. They are not handed to the encoder as metadata
    objects, because libFLAC rewrites a comment block's vendor string with
    its own and writes only what it parses (a recording's comment block
    would not stay as it was), and refuses a file whose picture or cue
    sheet it finds malformed.

    A WAV recording's speakers, where they are not those of FLAC's order
    for the channel count, are named in a channel-mask comment added to the
    encoder's comment block.

    A recording whose comments held ReplayGain track figures gets the
    result's, measured as it is encoded and written, once the audio is
    complete, into the room its comment block kept for them. Nothing here
    throws or prints. */
class FlacOutput final : public OutputHandler
{
public:
    using OutputHandler::OutputHandler;
    ~FlacOutput() override;

    void takeMetadata (const Recording& recording, const Layout& layout, const Note& note) override;
    bool begin (AtomicFile& file, const Layout& layout) override;
    bool isFloatingPoint() const override { return false; }
    bool write (const float* const* channels, int numSamples) override;
    bool finish() override;
    juce::StringArray warnings (const juce::String& inputName) const override;

private:
    static FLAC__StreamEncoderWriteStatus writeBytes (const FLAC__StreamEncoder*, const FLAC__byte[], size_t, uint32_t, uint32_t, void*);
    static FLAC__StreamEncoderSeekStatus seekBytes (const FLAC__StreamEncoder*, FLAC__uint64, void*);
    static FLAC__StreamEncoderTellStatus tellBytes (const FLAC__StreamEncoder*, FLAC__uint64*, void*);
    static void takeStreamInfo (const FLAC__StreamEncoder*, const FLAC__StreamMetadata*, void*);

    /** Writes one metadata block of the encoder's, with the kept blocks
        in place of or after its comment block. */
    bool writeMetadata (const FLAC__byte* bytes, size_t size);

    /** Writes the result's ReplayGain track figures into its comment block;
        should the loudness be unknown (the peak alone then), a padding
        block takes the bytes left over. */
    void putTrackGain();

    FlacMetadata::KeptBlocks kept;
    juce::String maskComment;   // for a WAV recording's speakers, or empty
    std::unique_ptr<LoudnessMeter> meter;
    juce::int64 trackGainBlockAt = -1;   // where the comment block with room for them starts in the file
    bool trackGainBlockIsLast = false;
    FLAC__StreamEncoder* encoder = nullptr;
    std::unique_ptr<BufferedOutput> stream;
    std::vector<FLAC__int32> samples;
    std::vector<const FLAC__int32*> pointers;
    int numChannels = 0, shift = 0;
    int metadataCalls = 0;           // metadata writes of the encoder's so far
    juce::uint64 encoderBytes = 0;   // what the encoder has written, as it counts
};
