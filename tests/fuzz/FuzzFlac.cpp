// Fuzz target: what the renderer reads of a FLAC file: the metadata blocks
// it keeps, the loudness tags it drops (and the room kept for the result's
// ReplayGain figures), and the audio its decoder hands over. Nothing it
// keeps is more than the file holds, but for that room; the figures always
// fit the room; the audio stops where the frames do, and past that end only
// silence is handed out.

#include "render/FlacInput.h"
#include "render/FlacMetadata.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    {
        juce::MemoryInputStream in (data, size, false);
        const auto kept = FlacMetadata::readKeptBlocks (in, (juce::int64) size);
        size_t bodies = 0;
        for (const auto& block : kept.blocks)
        {
            bodies += block.body.getSize();

            if (block.type == 4)   // Vorbis comments: kept ones parse, and dropping tags never adds bytes
            {
                bool cut = false;
                const auto again = FlacMetadata::withoutLoudnessTags (block.body, nullptr, &cut);
                FUZZ_CHECK (! again.isEmpty() && ! cut && again.getSize() <= block.body.getSize());
            }
        }
        FUZZ_CHECK (bodies <= size + (kept.trackGainBlock >= 0 ? FlacMetadata::trackGainBytes : 0));
        FUZZ_CHECK (kept.blocks.size() <= (size_t) FlacMetadata::maxBlocks);

        if (kept.trackGainBlock >= 0)
        {
            FUZZ_CHECK ((size_t) kept.trackGainBlock < kept.blocks.size());
            const auto& room = kept.blocks[(size_t) kept.trackGainBlock].body;
            for (const double loudness : { -23.0, -70.0, 0.0, 12.5 })
                FUZZ_CHECK (FlacMetadata::withTrackGain (room, kept.trackGain, FlacMetadata::trackGainEntries (loudness, 0.5)).getSize() == room.getSize());
            const auto peakOnly = FlacMetadata::withTrackGain (room, kept.trackGain, FlacMetadata::trackGainEntries ({}, 1.0));
            FUZZ_CHECK (peakOnly.getSize() + 4 <= room.getSize());
        }
    }

    auto* in = new juce::MemoryInputStream (data, size, false);
    auto reader = FlacInput::open (in);
    if (reader == nullptr)
    {
        delete in;   // refused: still ours
        return 0;
    }

    FUZZ_CHECK (reader->numChannels >= 1 && reader->numChannels <= 8);
    FUZZ_CHECK (reader->lengthInSamples >= 0);

    // Read as the renderer does, in chunks from the start, up to the length
    // claimed (bounded: a few bytes can claim hours).
    constexpr int chunk = 8192;
    const auto wanted = juce::jmin (reader->lengthInSamples, (juce::int64) 1 << 20);
    juce::AudioBuffer<float> audio ((int) reader->numChannels, chunk);
    for (juce::int64 position = 0; position < wanted; position += chunk)
    {
        const auto n = (int) juce::jmin ((juce::int64) chunk, wanted - position);
        FUZZ_CHECK (reader->read (&audio, 0, n, position, true, true));

        if (reader->endReached() && reader->samplesDecoded() < position + n)
        {
            const auto there = (int) juce::jmax ((juce::int64) 0, reader->samplesDecoded() - position);
            for (int c = 0; c < audio.getNumChannels(); ++c)
                for (int i = there; i < n; ++i)
                    FUZZ_CHECK (audio.getSample (c, i) == 0.0f);
            break;
        }
    }
    FUZZ_CHECK (reader->samplesDecoded() >= 0);
    return 0;
}
