#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <memory>
#include <vector>

/** A FLAC recording read through libFLAC's stream decoder, which says
    exactly which frames the file holds: it hands over each frame whose
    checksums hold, reports lost sync, bad headers and checksum mismatches,
    drops a frame cut off by the end of the file, and fills a frame it had
    to drop in the middle with silence once the next one shows where it
    was. So the audio ends where the frames do, not where the stream
    information says: a recording cut short (a copy broken off, a card
    pulled) or one whose stream information is wrong is not padded with
    invented silence. ID3v1 and APEv2 tags after the audio are no frames
    and end it quietly.

    The samples are those the framework's FLAC reader gives, as 32-bit
    integers left-aligned, so a render is the same either way.
    Reads are sequential (a read elsewhere seeks). Nothing here throws or
    prints. */
class FlacInput final : public juce::AudioFormatReader
{
public:
    /** The reader for the FLAC stream `in` holds, which it then owns; none
        when it is not one the decoder can start on, and `in` stays the
        caller's. */
    static std::unique_ptr<FlacInput> open (juce::InputStream* in);

    ~FlacInput() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;

    /** Samples the decoder has handed over so far. */
    juce::int64 samplesDecoded() const noexcept { return decodedEnd; }

    /** The decoder found no frame after samplesDecoded(): the file holds
        no more audio. */
    bool endReached() const noexcept { return ended; }

    /** The stream name the framework gives FLAC. */
    static juce::String formatName();

private:
    explicit FlacInput (juce::InputStream* in);

    bool start();
    bool decodeNextFrame();
    void seekTo (juce::int64 sample);

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte[], size_t*, void*);
    static FLAC__StreamDecoderSeekStatus seekBytes (const FLAC__StreamDecoder*, FLAC__uint64, void*);
    static FLAC__StreamDecoderTellStatus tellBytes (const FLAC__StreamDecoder*, FLAC__uint64*, void*);
    static FLAC__StreamDecoderLengthStatus lengthOf (const FLAC__StreamDecoder*, FLAC__uint64*, void*);
    static FLAC__bool atEnd (const FLAC__StreamDecoder*, void*);
    static FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*);
    static void takeMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*);
    static void takeError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*);

    FLAC__StreamDecoder* decoder = nullptr;
    bool hasStreamInfo = false, countingOnly = false, ended = false;
    std::vector<std::vector<int>> frame;   // the frames of the decoder's last call, per channel
    int frameLength = 0, frameRead = 0;    // their samples, and those already copied out
    juce::int64 frameStart = 0;            // the sample they start at
    juce::int64 decodedEnd = 0;            // the end of the frames handed over
    juce::int64 counted = 0;               // samples counted while finding the length
};
