/*
 * Encodes rendered audio to FLAC through libFLAC's stream encoder, whose write, tell and metadata
 * callbacks all go to one BufferedOutput. takeMetadata has to run before begin, because begin's
 * stream initialisation already makes the encoder's first metadata writes, and the third of them
 * is where writeMetadata splices in the kept blocks or the channel-mask comment. write turns each
 * block of float channels into shifted integers for the encoder and feeds the loudness meter.
 * finish lets the encoder emit its last frames and final stream information; takeStreamInfo and
 * putTrackGain then seek back, overwrite bytes already written, and return to the end.
 */
#include "render/FlacOutput.h"
#include "render/ChannelOrder.h"
#include "render/PcmSamples.h"
#include "render/WavChunks.h"

#include <algorithm>

namespace
{
    // Writes a four-byte metadata block header: the type ORed with the last-block flag, then the
    // body size as three big-endian bytes (a size of 300 gives 01 2C after a zero byte).
    void putBlockHeader (juce::MemoryOutputStream& out, juce::uint8 type, bool last, size_t size)
    {
        out.writeByte ((char) (type | (last ? FlacMetadata::lastFlag : 0)));
        out.writeByte ((char) (size >> 16));
        out.writeByte ((char) (size >> 8));
        out.writeByte ((char) size);
    }

    // Fills the bytes from the last one backwards, taking the low eight bits at each step: 34 in
    // four bytes gives 00 00 00 22.
    void putBigEndian (juce::uint8* dest, juce::uint64 value, int bytes)
    {
        for (int i = bytes; --i >= 0; value >>= 8)
            dest[i] = (juce::uint8) (value & 0xff);
    }
}

FlacOutput::~FlacOutput()
{
    // The encoder is null when begin never ran or libFLAC could not make one.
    if (encoder != nullptr)
        FLAC__stream_encoder_delete (encoder);
}

void FlacOutput::takeMetadata (const Recording& recording, const Layout& layout, const Note&)
{
    kept = FlacMetadata::readKeptBlocks (recording.stream, recording.length);

    // An Ogg Vorbis recording feeds FLAC's speakers in an order of its own.
    if (ChannelOrder::isVorbis (recording.reader))
        sources = ChannelOrder::fromVorbis (layout.numChannels);

    // A WAV recording whose speakers are not those of FLAC's order for its
    // channel count (side surrounds, separate microphones) says so in the
    // result with the comment the reference encoder writes for it.
    if (WavChunks::isWave (recording.stream))
        if (const auto speakers = WavChunks::speakers (WavChunks::read (recording.stream, recording.length), layout.numChannels))
            if (const auto mask = speakers->extensible ? speakers->mask : 0; mask != FlacMetadata::channelOrder (layout.numChannels))
                maskComment = FlacMetadata::channelMaskComment (mask);
}

bool FlacOutput::begin (AtomicFile& file, const Layout& layout)
{
    numChannels = layout.numChannels;
    // Each converted sample is shifted right by this amount so that it fits bitDepth bits: 16 for
    // 16-bit output, 8 for 24-bit.
    shift = 32 - layout.bitDepth;
    stream = std::make_unique<BufferedOutput> (file.descriptor());
    // A meter is made only when a kept comment block has room for track figures. The peak is
    // always measured; integrated loudness is measured only if that block carried a gain.
    if (kept.trackGainBlock >= 0)
    {
        LoudnessMeter::Wanted wanted;
        wanted.integrated = kept.trackGain.gainCarried;
        wanted.samplePeak = true;
        // The result's channels feed the speakers its kept comments name,
        // or those of FLAC's order.
        meter = std::make_unique<LoudnessMeter> (speakersOfMask (FlacMetadata::speakerMask (kept, numChannels), numChannels), layout.rate, wanted,
                                                 layout.bitDepth);
    }

    // The framework's FLAC writer made our files before: the same settings,
    // in the same order, so that a render gives the same bytes.
    const auto qualities = format.getQualityOptions();
    encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return false;
    // The level is the last quality option, but never above 8. With a single option it is 0, no
    // call is made, and libFLAC's default stays.
    if (const auto level = juce::jmin (8, qualities.size() - 1); level > 0)
        FLAC__stream_encoder_set_compression_level (encoder, (uint32_t) level);
    FLAC__stream_encoder_set_do_mid_side_stereo (encoder, numChannels == 2);
    FLAC__stream_encoder_set_loose_mid_side_stereo (encoder, numChannels == 2);
    FLAC__stream_encoder_set_channels (encoder, (uint32_t) numChannels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, (uint32_t) juce::jmin (24, layout.bitDepth));
    FLAC__stream_encoder_set_sample_rate (encoder, (uint32_t) layout.rate);
    // A block size of 0 lets libFLAC choose the block size itself.
    FLAC__stream_encoder_set_blocksize (encoder, 0);
    FLAC__stream_encoder_set_do_escape_coding (encoder, true);

    // Setters have to come before initialisation. Initialisation already calls writeBytes for
    // "fLaC", the stream information and the comment block, so kept blocks and maskComment must be
    // set by then.
    return FLAC__stream_encoder_init_stream (encoder, writeBytes, seekBytes, tellBytes, takeStreamInfo, this)
        == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
}

bool FlacOutput::write (const float* const* channels, int numSamples)
{
    // The buffer only grows and is reused. It is planar, so channel c starts at c * numSamples.
    const auto needed = (size_t) numChannels * (size_t) numSamples;
    if (samples.size() < needed)
        samples.resize (needed);
    pointers.resize ((size_t) numChannels);
    // The meter sees the float samples before they are converted and shifted.
    if (meter != nullptr)
        meter->add (channels, numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        auto* dest = samples.data() + (size_t) c * (size_t) numSamples;
        PcmSamples::floatsToInts (dest, channels[c], numSamples);
        for (int i = 0; i < numSamples; ++i)
            dest[i] >>= shift;
        pointers[(size_t) c] = dest;
    }

    // Fails when the encoder refuses the frames or when an earlier write to the stream failed.
    return FLAC__stream_encoder_process (encoder, pointers.data(), (uint32_t) numSamples) && ! stream->failure->load();
}

bool FlacOutput::finish()
{
    // With seeking refused, libFLAC hands over the final stream information through takeStreamInfo
    // during this call. The meter has seen all the audio by now, so putTrackGain can follow.
    FLAC__stream_encoder_finish (encoder);   // the last frames, then the stream information
    putTrackGain();
    stream->flush();
    return ! stream->failure->load();
}

juce::StringArray FlacOutput::warnings (const juce::String& inputName) const
{
    juce::StringArray lines;
    if (kept.commentBlocksCut > 0)
        lines.add ("warning: a comment block of '" + inputName + "' holds fewer comments than it says; those it holds were copied");
    if (kept.commentBlocksLeftOut > 0)
        lines.add ("warning: a comment block of '" + inputName + "' is malformed (its vendor string runs past its end); it was not copied");
    if (kept.damage.isNotEmpty())
        lines.add ("warning: '" + inputName + "' is damaged: " + kept.damage + "; the metadata from there on was not copied");
    return lines;
}

bool FlacOutput::writeMetadata (const FLAC__byte* bytes, size_t size)
{
    // The encoder's writes: "fLaC", the stream information, its comment
    // block (the last one, as it is given none of its own).
    if (++metadataCalls != 3 || size < 4)
        return stream->write (bytes, size);

    // With a mask comment, the encoder's comment block is rebuilt with that comment added. It
    // keeps its type and last flag, and its header gives the new size; the kept blocks are not
    // written in this case.
    if (maskComment.isNotEmpty())
    {
        const auto body = FlacMetadata::withComment (juce::MemoryBlock (bytes + 4, size - 4), maskComment);
        juce::MemoryOutputStream out;
        putBlockHeader (out, (juce::uint8) (bytes[0] & 0x7f), (bytes[0] & FlacMetadata::lastFlag) != 0, body.getSize());
        out << body;
        return stream->write (out.getData(), out.getDataSize());
    }
    if (kept.blocks.empty())
        return stream->write (bytes, size);

    // If any kept block is a comment block, it replaces the encoder's own. Otherwise the encoder's
    // block goes first, no longer marked last.
    const auto replaceComments = std::any_of (kept.blocks.begin(), kept.blocks.end(),
                                              [] (const FlacMetadata::Block& b) { return b.type == FlacMetadata::vorbisComment; });
    juce::MemoryOutputStream out;
    if (! replaceComments)
    {
        putBlockHeader (out, (juce::uint8) (bytes[0] & 0x7f), false, size - 4);
        out.write (bytes + 4, size - 4);
    }
    for (size_t i = 0; i < kept.blocks.size(); ++i)
    {
        const auto& block = kept.blocks[i];
        if ((int) i == kept.trackGainBlock)
        {
            // The file offset of this block's header: the bytes already in the stream plus its
            // place in out. putTrackGain rewrites from here.
            trackGainBlockAt = stream->getPosition() + (juce::int64) out.getPosition();
            trackGainBlockIsLast = i + 1 == kept.blocks.size();
        }
        // Only the final kept block carries the last flag.
        putBlockHeader (out, block.type, i + 1 == kept.blocks.size(), block.body.getSize());
        out << block.body;
    }
    return stream->write (out.getData(), out.getDataSize());
}

void FlacOutput::putTrackGain()
{
    // There is nothing to patch unless a kept block made room for the figures and a meter measured
    // them.
    if (trackGainBlockAt < 0 || meter == nullptr)
        return;

    const auto figures = meter->figures();
    const auto& room = kept.blocks[(size_t) kept.trackGainBlock].body;
    const auto body = FlacMetadata::withTrackGain (room, kept.trackGain, FlacMetadata::trackGainEntries (kept.trackGain.gainCarried ? figures.integrated : std::nullopt, figures.samplePeak.value_or (0.0)));
    const auto spare = room.getSize() - body.getSize();   // none, or the gain entry's bytes: more than a block header

    juce::MemoryOutputStream out;
    putBlockHeader (out, FlacMetadata::vorbisComment, trackGainBlockIsLast && spare == 0, body.getSize());
    out << body;
    if (spare > 0)
    {
        // The padding body is spare - 4 bytes, so header and body fill exactly the bytes freed.
        // With room 200 and a 160-byte body, the padding header is followed by 36 zero bytes.
        putBlockHeader (out, FlacMetadata::padding, trackGainBlockIsLast, spare - 4);
        out.writeRepeatedByte (0, spare - 4);
    }

    // The block is overwritten in place, and the position goes back to the end so that flush
    // writes nothing out of place.
    const auto end = stream->getPosition();
    stream->setPosition (trackGainBlockAt);
    stream->write (out.getData(), out.getDataSize());
    stream->setPosition (end);
}

// encoderBytes counts what the encoder produced, not what reached the file after splicing, because
// tellBytes answers in the encoder's own terms.
FLAC__StreamEncoderWriteStatus FlacOutput::writeBytes (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                                                       uint32_t, void* self)
{
    auto& output = *static_cast<FlacOutput*> (self);
    output.encoderBytes += bytes;
    // Only metadata writes, which carry no samples, and only the first three of them are routed to
    // writeMetadata. Everything else goes straight to the stream.
    const auto ok = samples == 0 && output.metadataCalls < 3 ? output.writeMetadata (buffer, bytes) : output.stream->write (buffer, bytes);
    return ok ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// Refusing the seek makes libFLAC deliver the final stream information to the metadata callback
// instead of rewriting the file itself.
FLAC__StreamEncoderSeekStatus FlacOutput::seekBytes (const FLAC__StreamEncoder*, FLAC__uint64, void*)
{
    // The stream information is written once complete (takeStreamInfo);
    // the encoder is not let back into the file.
    return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
}

FLAC__StreamEncoderTellStatus FlacOutput::tellBytes (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self)
{
    *offset = static_cast<FlacOutput*> (self)->encoderBytes;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Packs the 34-byte stream information body. At 44100 Hz (0xAC44), stereo, 16-bit, bytes 10 to 12
// become 0A C4 42, and byte 13 starts with F0 before the top four bits of the total sample count.
void FlacOutput::takeStreamInfo (const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* self)
{
    auto& output = *static_cast<FlacOutput*> (self);
    const auto& info = metadata->data.stream_info;

    // The block as the format lays it out, in the place the encoder wrote
    // it first: right after "fLaC", and never the last block.
    juce::uint8 block[4 + 34] {};
    // Header for type 0 with the last flag clear and length 34: 00 00 00 22.
    putBigEndian (block, 34, 4);
    auto* body = block + 4;
    putBigEndian (body, info.min_blocksize, 2);
    putBigEndian (body + 2, info.max_blocksize, 2);
    putBigEndian (body + 4, info.min_framesize, 3);
    putBigEndian (body + 7, info.max_framesize, 3);
    const auto channelsMinusOne = info.channels - 1, bitsMinusOne = info.bits_per_sample - 1;
    body[10] = (juce::uint8) (info.sample_rate >> 12);
    body[11] = (juce::uint8) (info.sample_rate >> 4);
    body[12] = (juce::uint8) (((info.sample_rate & 0x0f) << 4) | (channelsMinusOne << 1) | (bitsMinusOne >> 4));
    body[13] = (juce::uint8) (((bitsMinusOne & 0x0f) << 4) | ((info.total_samples >> 32) & 0x0f));
    putBigEndian (body + 14, info.total_samples & 0xffffffffu, 4);
    std::copy (info.md5sum, info.md5sum + 16, body + 18);

    const auto end = output.stream->getPosition();
    // Byte 4 follows "fLaC", and stream information is the encoder's second write, so splicing,
    // which acts only on the third write, never moves it.
    output.stream->setPosition (4);
    output.stream->write (block, sizeof (block));
    output.stream->setPosition (end);
}
