#pragma once

#include "render/BufferedOutput.h"
#include "render/LoudnessMeter.h"
#include "render/OutputHandler.h"
#include "render/WavChunks.h"

#include <memory>
#include <optional>
#include <vector>

/** A WAV output: the recording's chunks around the equalised audio (see
    WavChunks), RIFF up to 4 GiB and RF64 beyond. A version 2 bext gets
    the output's own loudness figures, measured as the audio is written. For a recording that is
    not WAV, the chunks are those the framework makes of its metadata. The
    samples are coded here (see PcmSamples). */
class WavOutput final : public OutputHandler
{
public:
    using OutputHandler::OutputHandler;

    void takeMetadata (const Recording& recording, const Layout& layout, const Note& note) override;
    bool begin (AtomicFile& file, const Layout& layout) override;
    bool isFloatingPoint() const override { return bitDepth == 32; }
    bool write (const float* const* channels, int numSamples) override;
    bool finish() override;
    juce::StringArray warnings (const juce::String& inputName) const override;

    /** The fmt chunk's body for this layout. With the form kept from the
        recording, that form; otherwise the plain form for one or two
        channels and for layouts without speaker positions, the extensible
        form with the speakers' mask for three to eight channels. */
    static juce::MemoryBlock formatChunk (const Layout& layout, std::optional<WavChunks::Speakers> kept);

private:
    /** Checks the recording's MD5 chunk against its audio, or adds one
        when asked for. */
    void checkMd5 (const Recording& recording);

    /** Adds this processing to the coding history of the recording's bext. */
    void recordProcessing (const Recording& recording, const Layout& layout, const Note& note);

    /** The MD5 of the audio as it stands in the written file, read back;
        empty if it cannot be read. */
    juce::MemoryBlock writtenAudioMd5() const;

    /** The recording's bext loudness figures, measured anew on the output:
        those it carried (true peak only if it carried one: it is the costly
        one); those it left unknown stay so. */
    LoudnessMeter::Wanted loudnessWanted() const;
    void putMeasuredLoudness();

    WavChunks::ChunkList chunkList;
    std::optional<WavChunks::BextLoudness> carriedLoudness;
    std::unique_ptr<LoudnessMeter> meter;
    AtomicFile* file = nullptr;
    bool md5Wanted = false, md5Mismatch = false;
    juce::MemoryBlock fmtBody;
    juce::AudioChannelSet speakers;
    std::unique_ptr<BufferedOutput> stream;
    std::vector<char> bytes;
    juce::int64 audioOffset = 0;
    juce::uint64 dataBytes = 0;
    int numChannels = 0, bitDepth = 0;
};
