#include "render/AiffOutput.h"
#include "render/ChannelOrder.h"
#include "render/PcmSamples.h"

namespace
{
    /** The sample rate as the 80-bit extended number COMM holds, for the
        whole-number rates the renderer writes. */
    void extendedRate (juce::uint8 (&dest)[10], double rate)
    {
        std::fill (std::begin (dest), std::end (dest), (juce::uint8) 0);
        if (rate <= 1)
        {
            dest[0] = 0x3f;
            dest[1] = 0xff;
            dest[2] = 0x80;
            return;
        }

        dest[0] = 0x40;
        auto n = (juce::uint32) (int) rate;
        int shift = 0;
        while (shift < 31 && (n & 0x40000000u) == 0)
        {
            n <<= 1;
            ++shift;
        }
        n <<= 1;   // the leading one moves into the top bit
        dest[1] = (juce::uint8) (29 - shift);
        for (int i = 0; i < 4; ++i)
            dest[2 + i] = (juce::uint8) (n >> (24 - 8 * i));
    }

    void putBig32 (juce::MemoryOutputStream& out, juce::uint32 value) { out.writeIntBigEndian ((int) value); }
}

void AiffOutput::takeMetadata (const Recording& recording, const Layout& outputLayout, const Note&)
{
    // AIFF names no speakers, and a render of one takes it to have the usual
    // layout of its channel count, in WAV's order: a Vorbis recording of
    // those speakers is put in that order.
    if (ChannelOrder::isVorbis (recording.reader) && ChannelOrder::fitsVorbisSpeakers (usualMask (outputLayout.numChannels), outputLayout.numChannels))
        sources = ChannelOrder::fromVorbis (outputLayout.numChannels);

    if (AiffChunks::isAiff (recording.stream))
    {
        recordingChunks = AiffChunks::read (recording.stream, recording.length);
        copied = recordingChunks.damage.isEmpty();
    }

    if (copied)
        return;

    // A damaged chunk list is not copied: what the framework read of the
    // markers, comments and instrument data is written instead, as for a
    // recording of any other format.
    const auto file = frameworkFile (format, outputLayout, recording.reader.metadataValues);
    juce::MemoryInputStream in (file, false);
    headerChunks = AiffChunks::read (in, (juce::int64) file.getSize()).bytes;
}

juce::MemoryBlock AiffOutput::header (juce::uint64 frames) const
{
    const auto headerBytes = (juce::uint32) (54 + headerChunks.getSize());
    const auto sound = (juce::uint32) (frames * PcmSamples::bytesPerFrame (layout.numChannels, layout.bitDepth));

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    putBig32 (out, headerBytes + sound + (sound & 1) - 8);
    out.write ("AIFFCOMM", 8);
    putBig32 (out, 18);
    out.writeShortBigEndian ((short) layout.numChannels);
    putBig32 (out, (juce::uint32) frames);
    out.writeShortBigEndian ((short) layout.bitDepth);
    juce::uint8 rate[10];
    extendedRate (rate, layout.rate);
    out.write (rate, sizeof (rate));
    out << headerChunks;
    // The sound chunk's size leaves out the pad byte after an odd number
    // of sound bytes, as the format asks.
    out.write ("SSND", 4);
    putBig32 (out, sound + 8);
    putBig32 (out, 0);   // offset
    putBig32 (out, 0);   // block size
    return out.getMemoryBlock();
}

namespace
{
    juce::String sizeLimit (const juce::String& needed)
    {
        return "an AIFF file holds less than " + juce::String ((juce::int64) (AiffOutput::maxSoundBytes >> 20)) + " MiB of audio, and this result would take " + needed
            + ": write it as WAV (RF64 beyond 4 GiB) or FLAC";
    }
}

juce::String AiffOutput::cannotHold (const Layout& outputLayout, juce::int64 frames) const
{
    const auto needed = (juce::uint64) juce::jmax ((juce::int64) 0, frames) * PcmSamples::bytesPerFrame (outputLayout.numChannels, outputLayout.bitDepth);
    if (needed < maxSoundBytes)
        return {};
    return sizeLimit (juce::String ((juce::int64) ((needed + (1u << 20) - 1) >> 20)) + " MiB");
}

juce::String AiffOutput::formatLimitReached() const
{
    return full ? sizeLimit ("more") : juce::String();
}

bool AiffOutput::begin (AtomicFile& file, const Layout& outputLayout)
{
    layout = outputLayout;
    stream = std::make_unique<BufferedOutput> (file.descriptor());
    const auto head = header (0);
    stream->write (head.getData(), head.getSize());
    return true;
}

bool AiffOutput::write (const float* const* channels, int numSamples)
{
    const auto size = PcmSamples::bytesPerFrame (layout.numChannels, layout.bitDepth) * (size_t) numSamples;
    if (soundBytes + size >= maxSoundBytes)
    {
        full = true;
        return false;
    }
    if (bytes.size() < size)
        bytes.resize (size);

    PcmSamples::pack (bytes.data(), channels, layout.numChannels, numSamples, layout.bitDepth, PcmSamples::Layout::aiff);
    if (! stream->write (bytes.data(), size))
        return false;

    soundBytes += size;
    return ! stream->failure->load();
}

bool AiffOutput::finish()
{
    if ((soundBytes & 1) != 0)
        stream->writeByte (0);

    const auto fileSize = stream->getPosition();
    const auto head = header (soundBytes / PcmSamples::bytesPerFrame (layout.numChannels, layout.bitDepth));
    stream->setPosition (0);
    stream->write (head.getData(), head.getSize());

    if (copied && recordingChunks.count > 0 && ! stream->failure->load())
        dropped = ! AiffChunks::append (*stream, fileSize, recordingChunks);

    stream->flush();
    return ! stream->failure->load();
}

juce::StringArray AiffOutput::warnings (const juce::String& inputName) const
{
    juce::StringArray lines;
    if (recordingChunks.damage.isNotEmpty())
        lines.add ("warning: '" + inputName + "' is damaged: " + recordingChunks.damage
                   + "; its chunks were not copied as they are (markers, comments and instrument data are kept as the framework reads them)");
    for (const auto& skipped : recordingChunks.skipped)
        lines.add ("warning: " + skipped + " of '" + inputName + "' was not copied: it is larger than any metadata");
    if (dropped)
        lines.add ("warning: the chunks of '" + inputName + "' were not copied: they would take the result past the 4 GiB an AIFF file can hold");
    return lines;
}
