#include "render/GuardedReader.h"
#include "render/AiffChunks.h"
#include "render/WavChunks.h"

#include <utility>
#include <vector>

namespace
{
    bool readableSampleSize (int bits) noexcept { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

    juce::String sampleSizeRefusal (int bits)
    {
        return "has " + juce::String (bits) + "-bit samples, which cannot be read (8, 16, 24 or 32 bits)";
    }

    /** The sample size a WAV file's fmt chunk states, for the formats the
        framework decodes (PCM, floating point, extensible); 0 otherwise. */
    int statedSampleSize (const WavChunks::ChunkList& list)
    {
        for (const auto& chunk : list.chunks)
        {
            if (! chunk.is ("fmt ") || chunk.body.getSize() < 16)
                continue;
            const auto* body = static_cast<const char*> (chunk.body.getData());
            const auto format = (juce::uint16) juce::ByteOrder::littleEndianShort (body);
            if (format == 1 || format == 3 || format == 0xfffe)
                return (juce::uint16) juce::ByteOrder::littleEndianShort (body + 14);
        }
        return 0;
    }

    /** The framework's readers report the number of cue points, labels,
        notes, regions and loops that the header states, which its writers
        then loop over (a four-byte cue chunk claiming 2^31 points made an
        AIFF result never finish): each count becomes that of the entries
        really read ("Cue0Identifier", "Cue1Identifier", ...). */
    void boundCounts (juce::StringPairArray& values)
    {
        struct Count
        {
            const char* key;
            const char* prefix;
            int found = 0;
        };
        // clang-format off
        Count counts[] { { "NumCuePoints", "Cue" }, { "NumCueLabels", "CueLabel" }, { "NumCueNotes", "CueNote" },
                         { "NumCueRegions", "CueRegion" }, { "NumSampleLoops", "Loop" } };
        // clang-format on

        for (const auto& key : values.getAllKeys())
        {
            if (! key.endsWith ("Identifier"))
                continue;
            for (auto& count : counts)
            {
                const auto prefixLength = (int) std::strlen (count.prefix);
                const auto index = key.substring (prefixLength, key.length() - 10);
                if (key.startsWith (count.prefix) && index.isNotEmpty() && index.containsOnly ("0123456789"))
                    ++count.found;
            }
        }

        for (const auto& count : counts)
        {
            const auto stated = values.getValue (count.key, {});
            if (stated.isNotEmpty() && stated.getLargeIntValue() > count.found)
                values.set (count.key, juce::String (count.found));
        }
    }
}

GuardedReader::Opened GuardedReader::open (juce::AudioFormatManager& formats, std::unique_ptr<BufferedInput> stream, juce::int64 length)
{
    Opened result;
    std::vector<juce::int64> unsafe;
    juce::int64 end = -1;

    // Where damage starts after the audio, the reader's view ends: it would
    // go on reading "chunks" out of whatever follows, which our walk has not
    // looked at. Damage before the audio leaves the view whole, so that the
    // audio is still found where the reader can find it.
    juce::int64 audioBytesBeforeFormat = -1;
    auto endAtDamage = [&end] (juce::int64 audioAt, juce::int64 damageAt) {
        if (audioAt >= 0 && damageAt > audioAt)
            end = damageAt;
    };

    const auto wave = WavChunks::isWave (*stream);
    const auto aiff = ! wave && AiffChunks::isAiff (*stream);

    if (wave)
    {
        auto list = WavChunks::read (*stream, length);
        // Checked before the reader sees it: for a size past 64 bits the
        // reader divides the byte rate by the sample rate (INT_MIN by -1
        // kills the process) and decodes frames of the size that gives.
        const auto bits = statedSampleSize (list);
        if (bits != 0 && ! readableSampleSize (bits))
        {
            result.refusal = sampleSizeRefusal (bits);
            return result;
        }
        if (list.formatAfterAudio)
            audioBytesBeforeFormat = list.audioBytes;
        unsafe = std::move (list.unsafe);
        result.heldBack = list.heldBack;
        endAtDamage (list.audioAt, list.damageAt);
    }
    else if (aiff)
    {
        auto list = AiffChunks::read (*stream, length);
        if (list.unreadable.isNotEmpty())
        {
            result.refusal = "is damaged: " + list.unreadable;
            return result;
        }
        unsafe = std::move (list.unsafe);
        result.leftOut = list.overstated;
        result.heldBack = list.heldBack;
        endAtDamage (list.audioAt, list.damageAt);
    }

    auto* raw = stream.get();
    raw->setPosition (0);
    raw->limitFrameworkView (std::move (unsafe), end);
    // FLAC is read through libFLAC by our own reader, which knows which
    // frames really exist; the framework's readers take everything else.
    if (auto flac = wave || aiff ? nullptr : FlacInput::open (raw))
    {
        stream.release();   // the reader owns it now
        result.flac = flac.get();
        result.reader = std::move (flac);
    }
    else
    {
        raw->setPosition (0);
        result.reader.reset (formats.createReaderFor (std::move (stream)));
    }
    if (result.reader == nullptr)
        return result;

    result.stream = raw;
    raw->limitFrameworkView ({}, -1);

    // The AIFF reader takes any stated size, and divides by the bytes it
    // makes a frame (none for 4-bit mono) or decodes nothing for sizes it
    // has no code for.
    const auto bits = (int) result.reader->bitsPerSample;
    const auto formatName = result.reader->getFormatName();
    if ((formatName == juce::WavAudioFormat().getFormatName() || formatName == juce::AiffAudioFormat().getFormatName())
        && ! readableSampleSize (bits))
    {
        result.refusal = sampleSizeRefusal (bits);
        result.reader.reset();
        result.stream = nullptr;
        return result;
    }

    // Audio before the fmt chunk that says how to read it: the WAV
    // reader finds its start but counts no frames in it, and the render
    // would write an empty result of a recording that is not empty.
    if (const auto frameBytes = (juce::int64) result.reader->numChannels * bits / 8;
        audioBytesBeforeFormat > 0 && result.reader->lengthInSamples == 0 && frameBytes > 0)
        result.reader->lengthInSamples = audioBytesBeforeFormat / frameBytes;

    boundCounts (result.reader->metadataValues);
    return result;
}
