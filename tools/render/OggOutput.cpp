#include "render/OggOutput.h"
#include "render/BufferedOutput.h"
#include "render/ChannelOrder.h"
#include "render/FlacMetadata.h"
#include "render/PcmSamples.h"
#include "render/WavChunks.h"

#include <optional>

namespace
{
    /** The speakers a recording's channels feed, as a WAV mask; empty where
        a WAV or FLAC recording names none. An AIFF recording names none
        either, and is taken everywhere to have the usual layout of its
        channel count. */
    std::optional<juce::uint32> speakersNamed (const OutputHandler::Recording& recording, int numChannels)
    {
        if (WavChunks::isWave (recording.stream))
        {
            if (const auto speakers = WavChunks::speakers (WavChunks::read (recording.stream, recording.length), numChannels); speakers && speakers->extensible)
                return speakers->mask;
            return {};
        }
        if (const auto flac = FlacMetadata::readKeptBlocks (recording.stream, recording.length); flac.isFlac)
            return FlacMetadata::speakerMask (flac, numChannels);
        return OutputHandler::usualMask (numChannels);
    }
}

void OggOutput::takeMetadata (const Recording& recording, const Layout& layout, const Note&)
{
    metadata = recording.reader.metadataValues;
    if (ChannelOrder::isVorbis (recording.reader) || ChannelOrder::vorbisMask (layout.numChannels) == 0)
        return;

    // Vorbis has a fixed order of speakers from three channels to eight:
    // a recording that feeds them is put in it. Channels feeding other
    // speakers, or none that the recording names, keep their order.
    const auto speakers = speakersNamed (recording, layout.numChannels);
    if (speakers && ChannelOrder::fitsVorbisSpeakers (*speakers, layout.numChannels))
        sources = ChannelOrder::toVorbis (layout.numChannels);
    else
        lastChannelTakenForLfe = layout.numChannels == 6;
}

bool OggOutput::begin (AtomicFile& file, const Layout& layout)
{
    auto fileStream = std::make_unique<BufferedOutput> (file.descriptor());
    streamFailed = fileStream->failure;

    std::unique_ptr<juce::OutputStream> stream = std::move (fileStream);

    const auto qualities = format.getQualityOptions();
    writer.reset (format.createWriterFor (stream.get(), layout.rate, (unsigned int) layout.numChannels, layout.bitDepth, metadata,
                                          juce::jmax (0, qualities.size() - 1)));
    if (writer == nullptr)
        return false;
    stream.release();   // the writer owns it now

    pointers.assign ((size_t) layout.numChannels + 1, nullptr);
    return true;
}

bool OggOutput::write (const float* const* channels, int numSamples)
{
    // The encoder takes floating point; for any other the float-to-integer
    // conversion is done here rather than by the writer's own helper, which
    // only has room for a fixed number of channels.
    const auto numChannels = (int) writer->getNumChannels();
    const auto floating = writer->isFloatingPoint();
    if (! floating && scratch.size() < (size_t) numChannels * (size_t) numSamples)
        scratch.resize ((size_t) numChannels * (size_t) numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        if (floating)
        {
            pointers[(size_t) c] = reinterpret_cast<const int*> (channels[c]);
        }
        else
        {
            auto* dest = scratch.data() + (size_t) c * (size_t) numSamples;
            PcmSamples::floatsToInts (dest, channels[c], numSamples);
            pointers[(size_t) c] = dest;
        }
    }

    return writer->write (pointers.data(), numSamples) && ! streamFailed->load();
}

bool OggOutput::finish()
{
    writer.reset();   // the encoder's last frames, and its header rewritten
    return ! streamFailed->load();
}

juce::StringArray OggOutput::warnings (const juce::String&) const
{
    // The encoder codes the sixth of six channels as 5.1's LFE, keeping
    // little of it above 250 Hz, whatever the channel holds.
    if (lastChannelTakenForLfe)
        return { "warning: Ogg Vorbis takes the sixth of six channels for a low-frequency effects channel and keeps little of it above 250 Hz; "
                 "write FLAC or WAV to keep that channel whole" };
    return {};
}
