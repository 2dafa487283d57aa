#include "render/OggOutput.h"
#include "render/BufferedOutput.h"
#include "render/PcmSamples.h"

void OggOutput::takeMetadata (const Recording& recording, const Layout&, const Note&)
{
    metadata = recording.reader.metadataValues;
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
    return {};
}
