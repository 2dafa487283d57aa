#pragma once

#include "render/AiffChunks.h"
#include "render/BufferedOutput.h"
#include "render/OutputHandler.h"

#include <memory>
#include <vector>

/** An AIFF output. An AIFF recording's chunks are appended after the sound,
    byte for byte (see AiffChunks); for any other recording, or a damaged
    one, the markers, comments and instrument data the framework reads are
    written in the header. The samples are coded here (see PcmSamples). */
class AiffOutput final : public OutputHandler
{
public:
    using OutputHandler::OutputHandler;

    /** AIFF's sizes are 32-bit; the sound stops short of them so that the
        header and a few chunks still fit. */
    static constexpr juce::uint64 maxSoundBytes = 0xfff00000u;

    void takeMetadata (const Recording& recording, const Layout& layout, const Note& note) override;
    juce::String cannotHold (const Layout& layout, juce::int64 frames) const override;
    bool begin (AtomicFile& file, const Layout& layout) override;
    bool isFloatingPoint() const override { return false; }
    bool write (const float* const* channels, int numSamples) override;
    juce::String formatLimitReached() const override;
    bool finish() override;
    juce::StringArray warnings (const juce::String& inputName) const override;

private:
    /** FORM, COMM, the header's chunks and the sound chunk's header, with
        the sizes for `frames` frames. */
    juce::MemoryBlock header (juce::uint64 frames) const;

    AiffChunks::ChunkList recordingChunks;   // appended after the sound
    bool copied = false, dropped = false, full = false;
    juce::MemoryBlock headerChunks;   // what the framework makes of the metadata
    std::unique_ptr<BufferedOutput> stream;
    std::vector<char> bytes;
    Layout layout;
    juce::uint64 soundBytes = 0;
};
