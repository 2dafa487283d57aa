// Fuzz target: what the renderer reads of a FLAC file by itself: the
// metadata blocks it keeps, the loudness tags it drops, and where the audio
// ends. Nothing it keeps is more than the file holds, and the end of the
// audio is found in time proportional to the file's size.

#include "render/FlacFrames.h"
#include "render/FlacMetadataStream.h"

#include "FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream in (data, size, false);

    const auto kept = FlacMetadataStream::readKeptBlocks (in, (juce::int64) size);
    size_t bodies = 0;
    for (const auto& block : kept.blocks)
    {
        bodies += block.body.getSize();

        if (block.type == 4)   // Vorbis comments: dropping tags never adds bytes
            FUZZ_CHECK (FlacMetadataStream::withoutLoudnessTags (block.body).getSize() <= block.body.getSize());
    }
    FUZZ_CHECK (bodies <= size);
    FUZZ_CHECK (kept.blocks.size() <= (size_t) FlacMetadataStream::maxBlocks);

    // The channel count is the stream's: try the one the input's first byte
    // names, as a file that disagrees with its own stream information would.
    const auto channels = size > 0 ? 1 + data[0] % 8 : 1;
    const auto last = FlacFrames::findLastFrame (in, (juce::int64) size, channels);
    if (last.has_value())
        FUZZ_CHECK (last->firstSample >= 0 && last->numSamples > 0);

    FUZZ_CHECK (FlacFrames::samplesThere (in, (juce::int64) size, channels) >= 0);
    return 0;
}
