#include "render/FlacInput.h"

juce::String FlacInput::formatName() { return juce::FlacAudioFormat().getFormatName(); }

FlacInput::FlacInput (juce::InputStream* in) : juce::AudioFormatReader (in, formatName())
{
    lengthInSamples = 0;
}

FlacInput::~FlacInput()
{
    if (decoder != nullptr)
        FLAC__stream_decoder_delete (decoder);
}

std::unique_ptr<FlacInput> FlacInput::open (juce::InputStream* in)
{
    std::unique_ptr<FlacInput> reader (new FlacInput (in));
    if (reader->start())
        return reader;

    reader->input = nullptr;   // not FLAC: the stream stays the caller's
    return {};
}

bool FlacInput::start()
{
    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr
        || FLAC__stream_decoder_init_stream (decoder, readBytes, seekBytes, tellBytes, lengthOf, atEnd, takeFrame, takeMetadata, takeError, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;

    FLAC__stream_decoder_process_until_end_of_metadata (decoder);
    if (! hasStreamInfo || numChannels == 0 || sampleRate <= 0)
        return false;

    // No length in the stream information: the frames are counted, as the
    // framework's reader does, and the decoder starts again.
    if (lengthInSamples == 0)
    {
        countingOnly = true;
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        countingOnly = false;
        FLAC__stream_decoder_reset (decoder);
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);   // gives the header's 0 again
        lengthInSamples = counted;
    }
    return true;
}

bool FlacInput::decodeNextFrame()
{
    // One frame at a time: a call can end in an error the decoder recovers
    // from (it looks for the next frame), so it is called again until a
    // frame arrives or the stream ends.
    // The frames a call hands over are kept together: when frames are
    // missing, the decoder hands over their silence and then the frame
    // after them in one call.
    const auto before = decodedEnd;
    frameStart = decodedEnd;
    frameLength = frameRead = 0;
    while (! ended && decodedEnd == before)
    {
        const auto positionBefore = input->getPosition();
        if (! FLAC__stream_decoder_process_single (decoder))
            ended = true;

        const auto state = FLAC__stream_decoder_get_state (decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED
            || (decodedEnd == before && input->getPosition() == positionBefore && input->isExhausted()))
            ended = true;
    }
    return decodedEnd != before;
}

void FlacInput::seekTo (juce::int64 sample)
{
    frameLength = frameRead = 0;
    ended = false;
    if (FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) sample))
    {
        frameStart = decodedEnd = sample;
        return;
    }
    FLAC__stream_decoder_flush (decoder);
    ended = true;
    frameStart = decodedEnd = sample;
}

bool FlacInput::readSamples (int* const* dest, int numDestChannels, int offset, juce::int64 startSample, int numSamples)
{
    if (startSample != frameStart + frameRead)
        seekTo (startSample);

    int done = 0;
    while (done < numSamples)
    {
        if (frameRead < frameLength)
        {
            const auto n = juce::jmin (numSamples - done, frameLength - frameRead);
            for (int c = 0; c < numDestChannels; ++c)
                if (dest[c] != nullptr)
                    std::memcpy (dest[c] + offset + done, frame[(size_t) juce::jmin (c, (int) numChannels - 1)].data() + frameRead,
                                 (size_t) n * sizeof (int));
            frameRead += n;
            done += n;
            continue;
        }

        if (startSample + done >= lengthInSamples || ! decodeNextFrame())
            break;
    }

    // Past the last frame: silence, as from any reader asked for more
    // than there is. samplesDecoded() tells the caller where that starts.
    for (int c = 0; c < numDestChannels; ++c)
        if (dest[c] != nullptr && done < numSamples)
            std::memset (dest[c] + offset + done, 0, (size_t) (numSamples - done) * sizeof (int));
    return true;
}

FLAC__StreamDecoderReadStatus FlacInput::readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self)
{
    auto& in = *static_cast<FlacInput*> (self)->input;
    const auto got = in.read (buffer, (int) juce::jmin (*bytes, (size_t) 1 << 20));
    *bytes = (size_t) juce::jmax (0, got);
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus FlacInput::seekBytes (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self)
{
    return static_cast<FlacInput*> (self)->input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                                     : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus FlacInput::tellBytes (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
{
    *offset = (FLAC__uint64) static_cast<FlacInput*> (self)->input->getPosition();
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacInput::lengthOf (const FLAC__StreamDecoder*, FLAC__uint64* length, void* self)
{
    const auto total = static_cast<FlacInput*> (self)->input->getTotalLength();
    if (total < 0)
        return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    *length = (FLAC__uint64) total;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacInput::atEnd (const FLAC__StreamDecoder*, void* self)
{
    return static_cast<FlacInput*> (self)->input->isExhausted();
}

FLAC__StreamDecoderWriteStatus FlacInput::takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* header, const FLAC__int32* const buffer[],
                                                     void* self)
{
    auto& r = *static_cast<FlacInput*> (self);
    const auto length = (int) header->header.blocksize;

    // A frame of another channel count or sample size than the stream's
    // belongs to no stream this file describes: it is no audio of it.
    if (header->header.channels != r.numChannels || header->header.bits_per_sample != r.bitsPerSample)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

    if (r.countingOnly)
    {
        r.counted += length;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // Left-aligned in 32 bits, as the framework's reader hands them out,
    // after what this call of the decoder has handed over already.
    const auto shift = 32 - (int) r.bitsPerSample;
    r.frame.resize (r.numChannels);
    for (unsigned int c = 0; c < r.numChannels; ++c)
    {
        auto& samples = r.frame[c];
        samples.resize ((size_t) (r.frameLength + length));
        for (int i = 0; i < length; ++i)
            samples[(size_t) (r.frameLength + i)] = (int) ((juce::uint32) buffer[c][i] << shift);
    }

    r.frameLength += length;
    r.decodedEnd += length;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacInput::takeMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
{
    auto& r = *static_cast<FlacInput*> (self);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;

    const auto& info = metadata->data.stream_info;
    r.hasStreamInfo = true;
    r.sampleRate = info.sample_rate;
    r.bitsPerSample = info.bits_per_sample;
    r.numChannels = info.channels;
    // All 36 bits: the framework's reader kept the low 32, so that a
    // recording of 2^32 samples or more (a day at 48 kHz) lost the rest.
    r.lengthInSamples = (juce::int64) info.total_samples;
}

void FlacInput::takeError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // Lost sync, a bad header, a checksum mismatch: the frame is not handed
    // over, which is all this reader needs to know.
}
