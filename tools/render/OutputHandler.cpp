/*
 * Picks an output handler from the format's name and holds the speaker-layout helpers the handlers
 * share. create() compares names against WAV, AIFF and FLAC. frameworkFile() renders the framework
 * writer's empty file into memory so its chunks can be read. speakerLayout(), usualMask() and
 * speakersOfMask() convert between channel counts, framework speaker sets and
 * WAVE_FORMAT_EXTENSIBLE masks.
 */
#include "render/OutputHandler.h"
#include "render/AiffOutput.h"
#include "render/FlacOutput.h"
#include "render/OggOutput.h"
#include "render/WavOutput.h"

std::unique_ptr<OutputHandler> OutputHandler::create (juce::AudioFormat& format)
{
    const auto name = format.getFormatName();
    if (name == juce::WavAudioFormat().getFormatName())
        return std::make_unique<WavOutput> (format);
    if (name == juce::AiffAudioFormat().getFormatName())
        return std::make_unique<AiffOutput> (format);
    if (name == juce::FlacAudioFormat().getFormatName())
        return std::make_unique<FlacOutput> (format);
    // Any format not matched above gets the Ogg handler, whatever its name.
    return std::make_unique<OggOutput> (format);
}

juce::MemoryBlock OutputHandler::frameworkFile (juce::AudioFormat& format, const Layout& layout, const juce::StringPairArray& metadata)
{
    juce::MemoryBlock file;
    auto stream = std::make_unique<juce::MemoryOutputStream> (file, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), layout.rate, (unsigned int) layout.numChannels,
                                                                             layout.bitDepth, metadata, 0));
    if (writer == nullptr)
        return {};
    // The writer now owns the stream, so releasing it here avoids deleting it twice.
    stream.release();
    // Destroying the writer completes the file into the memory block before it is returned.
    writer.reset();
    return file;
}

juce::AudioChannelSet OutputHandler::speakerLayout (int numChannels)
{
    using S = juce::AudioChannelSet;
    switch (numChannels)
    {
        case 1: return S::mono();
        case 2: return S::stereo();
        case 3: return S::createLCR();
        case 4: return S::quadraphonic();
        case 5: return S::create5point0();
        case 6: return S::create5point1();
        case 7: return S::create7point0SDDS();
        case 8: return S::create7point1SDDS();
        default: return S::discreteChannels (numChannels);
    }
}

juce::uint32 OutputHandler::usualMask (int numChannels)
{
    const auto layout = speakerLayout (numChannels);
    if (layout.isDiscreteLayout() || numChannels <= 2)
        return 0;

    // The framework's speaker types are numbered as the mask's bits.
    juce::uint32 mask = 0;
    for (auto type : layout.getChannelTypes())
        mask |= 1u << ((int) type - 1);
    return mask;
}

juce::AudioChannelSet OutputHandler::speakersOfMask (juce::uint32 mask, int numChannels)
{
    juce::AudioChannelSet speakers;
    for (auto type : juce::AudioChannelSet::fromWaveChannelMask ((int) mask).getChannelTypes())
        if (speakers.size() < numChannels)
            speakers.addChannel (type);
    // Channels the mask leaves unnamed are filled with discrete channels, counting up from
    // discreteChannel0.
    for (int i = 0; speakers.size() < numChannels; ++i)
        speakers.addChannel ((juce::AudioChannelSet::ChannelType) (juce::AudioChannelSet::discreteChannel0 + i));
    return speakers;
}
