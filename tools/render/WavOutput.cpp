#include "render/WavOutput.h"
#include "render/ChannelOrder.h"
#include "render/CodingHistory.h"
#include "render/FlacMetadata.h"
#include "render/PcmSamples.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace
{
    /** A figure in a bext's units: hundredths; unknownFigure when unknown,
        or when it does not fit (a float file far beyond full scale). */
    juce::int16 hundredths (std::optional<double> value)
    {
        const auto scaled = value ? std::round (*value * 100.0) : 0.0;
        if (! value || scaled < -32768.0 || scaled >= (double) WavChunks::BextLoudness::unknownFigure)
            return WavChunks::BextLoudness::unknownFigure;
        return (juce::int16) scaled;
    }

    /** The framework's writer makes a sampler chunk (smpl) whenever it is
        given any metadata at all (an Ogg's title, an AIFF's markers), with
        made-up values, and sized for one loop where it says it has none.
        It is kept only where the recording had sampler data (an AIFF's
        instrument chunk), at the size its loop count gives. */
    void keepOnlyARealSamplerChunk (WavChunks::ChunkList& list, const juce::StringPairArray& recordingMetadata)
    {
        const auto hasSamplerData = recordingMetadata.containsKey ("MidiUnityNote") || recordingMetadata.containsKey ("NumSampleLoops");
        constexpr size_t fixedBytes = 36, loopBytes = 24, loopCountAt = 28;
        for (auto it = list.chunks.begin(); it != list.chunks.end();)
        {
            if (! it->is ("smpl"))
            {
                ++it;
                continue;
            }
            if (! hasSamplerData)
            {
                it = list.chunks.erase (it);
                continue;
            }
            if (it->body.getSize() >= fixedBytes)
            {
                const auto loops = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (it->body.getData(), loopCountAt));
                if (loops <= (it->body.getSize() - fixedBytes) / loopBytes)
                    it->body.setSize (fixedBytes + loops * loopBytes);
            }
            ++it;
        }
    }
}

juce::MemoryBlock WavOutput::formatChunk (const Layout& layout, std::optional<WavChunks::Speakers> kept)
{
    const auto mask = kept ? kept->mask : usualMask (layout.numChannels);
    const auto extensible = kept ? kept->extensible : mask != 0;
    const auto frameBytes = (int) PcmSamples::bytesPerFrame (layout.numChannels, layout.bitDepth);
    const auto floating = layout.bitDepth == 32;

    juce::MemoryOutputStream out;
    out.writeShort ((short) (extensible ? 0xfffe : floating ? 3
                                                            : 1));
    out.writeShort ((short) layout.numChannels);
    out.writeInt ((int) layout.rate);
    out.writeInt ((int) ((double) frameBytes * layout.rate));
    out.writeShort ((short) frameBytes);
    out.writeShort ((short) layout.bitDepth);

    if (extensible)
    {
        // cbSize, valid bits, the mask, and the sub-format's GUID (PCM or
        // IEEE float: they differ in their first field only).
        static constexpr juce::uint8 guidTail[] { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.writeShort (22);
        out.writeShort ((short) layout.bitDepth);
        out.writeInt ((int) mask);
        out.writeInt (floating ? 3 : 1);
        out.write (guidTail, sizeof (guidTail));
    }
    return out.getMemoryBlock();
}

void WavOutput::takeMetadata (const Recording& recording, const Layout& layout, const Note& note)
{
    fmtBody = formatChunk (layout, {});
    speakers = speakerLayout (layout.numChannels);

    if (WavChunks::isWave (recording.stream))
    {
        chunkList = WavChunks::read (recording.stream, recording.length);

        // The result feeds the speakers the recording feeds, and no speaker
        // where it names none (separate microphones, an ambisonic set, a
        // recorder's tracks in the plain form): its header says so, and its
        // loudness weighs each channel accordingly.
        if (const auto kept = WavChunks::speakers (chunkList, layout.numChannels))
        {
            fmtBody = formatChunk (layout, kept);
            speakers = kept->extensible ? speakersOfMask (kept->mask, layout.numChannels) : juce::AudioChannelSet::discreteChannels (layout.numChannels);
        }

        bool cut = false;
        carriedLoudness = WavChunks::takeLoudness (chunkList, cut);
        if (cut)
            note ("the recording's loudness figures (bext) are cut short and describe it before equalising; they are left out of '"
                  + recording.outputName + "'");

        checkMd5 (recording);
        recordProcessing (recording, layout, note);
        return;
    }

    // A FLAC recording's channels feed the speakers of FLAC's order (up to
    // eight channels), or of its channel-mask comment: from seven channels
    // on, or with a comment, not those the framework's layouts give that
    // many channels.
    if (layout.numChannels >= WavChunks::fewestChannelsForMask)
        if (const auto flac = FlacMetadata::readKeptBlocks (recording.stream, recording.length);
            flac.isFlac && (layout.numChannels <= 8 || FlacMetadata::channelMask (flac)))
            fmtBody = formatChunk (layout, WavChunks::Speakers { true, FlacMetadata::speakerMask (flac, layout.numChannels) });

    // An Ogg Vorbis recording of three to eight channels feeds FLAC's
    // speakers in an order of its own: the result has them in WAV's.
    if (ChannelOrder::isVorbis (recording.reader) && ! ChannelOrder::vorbisSpeakers (layout.numChannels).empty())
    {
        const auto mask = FlacMetadata::channelOrder (layout.numChannels);
        fmtBody = formatChunk (layout, WavChunks::Speakers { true, mask });
        speakers = speakersOfMask (mask, layout.numChannels);
        sources = ChannelOrder::fromVorbis (layout.numChannels);
    }

    const auto converted = frameworkFile (format, layout, recording.reader.metadataValues);
    juce::MemoryInputStream convertedStream (converted, false);
    chunkList = WavChunks::read (convertedStream, (juce::int64) converted.getSize());
    keepOnlyARealSamplerChunk (chunkList, recording.reader.metadataValues);
    checkMd5 (recording);
}

void WavOutput::recordProcessing (const Recording& recording, const Layout& layout, const Note& note)
{
    // A Broadcast Wave recording says how it was made; the equalising is
    // added to that record. A file without one gets none: whether a file
    // carries a bext is the archive's decision. The line must not take the
    // chunk, or the file's metadata (its MD5 chunk included), past what a
    // reading of the result takes for metadata rather than damage.
    const auto line = CodingHistory::line (layout.rate, layout.bitDepth, layout.numChannels, recording.settings);
    juce::uint64 metadataBytes = 0;
    for (const auto& chunk : chunkList.chunks)
        if (! chunk.is ("fmt ") && ! chunk.is ("data"))
            metadataBytes += chunk.body.getSize();

    for (auto& chunk : chunkList.chunks)
    {
        if (! chunk.is ("bext"))
            continue;
        const auto before = chunk.body.getSize();
        const auto room = std::min ((juce::uint64) WavChunks::maxChunkBytes, before + WavChunks::maxTotalBytes - std::min (metadataBytes, WavChunks::maxTotalBytes));
        if (CodingHistory::append (chunk.body, line, (size_t) room))
            metadataBytes += chunk.body.getSize() - before;
        else
            note ((before < CodingHistory::fixedBytes ? "the recording's bext is too short to hold a coding history"
                                                      : "the recording's coding history leaves no room for another line")
                  + juce::String ("; this processing is not recorded in '") + recording.outputName + "'");
    }
}

void WavOutput::checkMd5 (const Recording& recording)
{
    // An MD5 chunk (as BWF MetaEdit writes it for fixity) holds the MD5 of
    // the data chunk's contents. The recording's describes its own audio:
    // checked here, and made anew for the output's once it is written.
    // One that is not 16 bytes holds no MD5: it is made right, with the
    // warning a mismatch gives.
    const auto md5 = std::find_if (chunkList.chunks.begin(), chunkList.chunks.end(), [] (const WavChunks::Chunk& c) { return c.is ("MD5 "); });
    if (md5 != chunkList.chunks.end())
    {
        md5Wanted = true;
        recording.stream.setPosition (chunkList.audioAt + 8);
        md5Mismatch = juce::MD5 (recording.stream, chunkList.audioBytes).getRawChecksumData() != md5->body;
        // Every MD5 chunk gets the result's: each is 16 bytes from here on,
        // so that the header has the size now that it will have at the end.
        for (auto& chunk : chunkList.chunks)
            if (chunk.is ("MD5 "))
                chunk.body.setSize (16, true);
        return;
    }

    if (recording.addMd5)
    {
        WavChunks::Chunk chunk;
        std::memcpy (chunk.id, "MD5 ", 4);
        chunk.body.setSize (16, true);
        chunkList.chunks.push_back (std::move (chunk));   // after the audio: nothing before it moves
        md5Wanted = true;
    }
}

juce::MemoryBlock WavOutput::writtenAudioMd5() const
{
    const auto fd = file->openForReading();
    if (fd < 0)
        return {};
    BufferedInput in (fd, audioOffset + (juce::int64) dataBytes);
    in.setPosition (audioOffset);
    const auto md5 = juce::MD5 (in, (juce::int64) dataBytes).getRawChecksumData();
    return in.failed() ? juce::MemoryBlock() : md5;
}

bool WavOutput::begin (AtomicFile& output, const Layout& layout)
{
    file = &output;
    numChannels = layout.numChannels;
    bitDepth = layout.bitDepth;
    stream = std::make_unique<BufferedOutput> (output.descriptor());
    if (const auto wanted = loudnessWanted(); wanted.any())
        meter = std::make_unique<LoudnessMeter> (speakers, layout.rate, wanted, bitDepth == 32 ? 0 : bitDepth);

    // The header is written again with its sizes once the audio is complete.
    audioOffset = (juce::int64) WavChunks::headerBytes (chunkList, fmtBody.getSize());
    const auto head = WavChunks::header (chunkList, fmtBody, 0, 0);
    stream->write (head.getData(), head.getSize());
    return true;
}

bool WavOutput::write (const float* const* channels, int numSamples)
{
    const auto size = PcmSamples::bytesPerFrame (numChannels, bitDepth) * (size_t) numSamples;
    if (bytes.size() < size)
        bytes.resize (size);

    if (meter != nullptr)
        meter->add (channels, numSamples);
    PcmSamples::pack (bytes.data(), channels, numChannels, numSamples, bitDepth, PcmSamples::Layout::wav);
    if (! stream->write (bytes.data(), size))
        return false;

    dataBytes += size;
    return ! stream->failure->load();
}

bool WavOutput::finish()
{
    // Now that the size of the audio is known: the chunks after it, then
    // the header with every size right (RF64 once the file reaches 4 GiB).
    if (md5Wanted)
    {
        stream->flush();
        const auto md5 = writtenAudioMd5();
        if (md5.getSize() != 16)
            return false;
        for (auto& chunk : chunkList.chunks)
            if (chunk.is ("MD5 "))
                chunk.body = md5;
    }
    putMeasuredLoudness();

    const auto tail = WavChunks::trailer (chunkList, dataBytes);
    const auto head = WavChunks::header (chunkList, fmtBody, dataBytes, tail.getSize());

    stream->setPosition (audioOffset + (juce::int64) dataBytes);
    stream->write (tail.getData(), tail.getSize());
    stream->setPosition (0);
    stream->write (head.getData(), head.getSize());
    stream->flush();
    return ! stream->failure->load();
}

LoudnessMeter::Wanted WavOutput::loudnessWanted() const
{
    LoudnessMeter::Wanted wanted;
    if (! carriedLoudness)
        return wanted;

    constexpr auto unknown = WavChunks::BextLoudness::unknownFigure;
    const auto& carried = *carriedLoudness;
    wanted.integrated = carried.integrated != unknown;
    wanted.rangeAndMaxima = carried.range != unknown || carried.maxMomentary != unknown || carried.maxShortTerm != unknown;
    wanted.truePeak = carried.truePeak != unknown;
    return wanted;
}

void WavOutput::putMeasuredLoudness()
{
    if (! carriedLoudness)
        return;

    const auto measured = meter != nullptr ? meter->figures() : LoudnessMeter::Figures {};
    WavChunks::putLoudness (chunkList, { hundredths (measured.integrated), hundredths (measured.range), hundredths (measured.truePeak), hundredths (measured.maxMomentary), hundredths (measured.maxShortTerm) });
}

juce::StringArray WavOutput::warnings (const juce::String& inputName) const
{
    juce::StringArray lines;
    if (const auto count = (juce::int64) chunkList.chunksLeftOut; count > 0)
        lines.add ("warning: '" + inputName + "' has more metadata than a result carries ("
                   + juce::String ((juce::int64) (WavChunks::maxTotalBytes >> 20)) + " MiB or " + juce::String ((int) WavChunks::maxChunks) + " chunks): "
                   + (count == 1 ? "its " + chunkList.firstLeftOut + " was left out"
                                 : juce::String (count) + " chunks of " + juce::String ((juce::int64) chunkList.bytesLeftOut)
                              + " bytes were left out, the first its " + chunkList.firstLeftOut));
    if (chunkList.damage.isNotEmpty())
        lines.add ("warning: '" + inputName + "' is damaged: " + chunkList.damage + "; the chunks from there on were not copied");
    if (md5Mismatch)
        lines.add ("warning: the MD5 that '" + inputName
                   + "' carries does not match its audio: it was changed or damaged before this render; the result's MD5 is that of its own audio");
    return lines;
}
