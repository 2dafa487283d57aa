#pragma once

#include "render/OutputHandler.h"

#include <memory>
#include <vector>

/** An Ogg Vorbis output, coded by the framework's encoder at its highest
    quality, with the comments the framework reads from the recording. */
class OggOutput final : public OutputHandler
{
public:
    using OutputHandler::OutputHandler;

    void takeMetadata (const Recording& recording, const Layout& layout, const Note& note) override;
    bool begin (AtomicFile& file, const Layout& layout) override;
    bool isFloatingPoint() const override { return writer->isFloatingPoint(); }
    bool write (const float* const* channels, int numSamples) override;
    bool finish() override;
    juce::StringArray warnings (const juce::String& inputName) const override;

private:
    juce::StringPairArray metadata;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::shared_ptr<std::atomic<bool>> streamFailed;
    std::vector<int> scratch;
    std::vector<const int*> pointers;
    bool lastChannelTakenForLfe = false;   // a sixth channel that is not an LFE
};
