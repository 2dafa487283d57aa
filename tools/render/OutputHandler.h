#pragma once

#include "render/AtomicFile.h"
#include "render/BufferedInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

/** One kind of output file (WAV or RF64, AIFF, FLAC, Ogg Vorbis): what it
    keeps of the recording's metadata, how it starts the file, how it stores
    the samples and how it ends the file. A render chooses its handler once,
    from the output's name, and drives it through these steps in order:
    takeMetadata(), begin(), write() for each stretch of audio (on one
    thread), finish(), then warnings().

    Nothing here throws or prints: remarks and warnings are handed back. */
class OutputHandler
{
public:
    /** The recording being equalised, as a handler may look at it. */
    struct Recording
    {
        juce::AudioFormatReader& reader;
        BufferedInput& stream;   // a handler moves it; the job puts it back
        juce::int64 length;
        juce::String inputName, outputName;   // as given, for messages
        juce::String settings;                // the settings in force, for the file's record of its processing
        bool addMd5 = false;                  // a WAV output gets an MD5 of its audio (--md5)
    };

    /** What the output holds. */
    struct Layout
    {
        double rate = 0;
        int numChannels = 0;
        int bitDepth = 0;
    };

    using Note = std::function<void (const juce::String&)>;

    /** The handler for files of `format`, which outlives it. */
    static std::unique_ptr<OutputHandler> create (juce::AudioFormat& format);

    explicit OutputHandler (juce::AudioFormat& formatToWrite) : format (formatToWrite) {}
    virtual ~OutputHandler() = default;

    /** Its name, sample sizes and whether it compresses. */
    juce::AudioFormat& getFormat() const noexcept { return format; }

    /** Reads what the output keeps of the recording's metadata. A remark
        worth printing at once goes to `note`. */
    virtual void takeMetadata (const Recording& recording, const Layout& layout, const Note& note) = 0;

    /** Why a file of this kind cannot hold `frames` frames of this layout
        (a limit of the format's sizes), or empty when it can. Asked before
        begin() when the recording's length is known for certain, so that a
        render the format cannot hold fails at once. */
    virtual juce::String cannotHold (const Layout&, juce::int64 /*frames*/) const { return {}; }

    /** Starts the file (new and empty); false when the format cannot store
        this layout. */
    virtual bool begin (AtomicFile& file, const Layout& layout) = 0;

    /** For each of the output's channels, the recording's channel it
        carries, where the two files order their speakers differently (Ogg
        Vorbis and WAV or FLAC); empty where each channel keeps its place.
        Known after takeMetadata(); write() takes the channels in this order. */
    const std::vector<int>& channelSources() const noexcept { return sources; }

    /** Whether the samples are stored as floating point; after begin(). */
    virtual bool isFloatingPoint() const = 0;

    /** Appends `numSamples` frames of every channel; false once writing has
        failed. */
    virtual bool write (const float* const* channels, int numSamples) = 0;

    /** Why write() failed when the format, not the disk, was the cause (a
        result grown past what its sizes can hold); empty otherwise. */
    virtual juce::String formatLimitReached() const { return {}; }

    /** Completes the file: its sizes and what follows the audio. False when
        anything could not be written. */
    virtual bool finish() = 0;

    /** What of the recording could not be kept, a warning a line, for once
        the file is in place. */
    virtual juce::StringArray warnings (const juce::String& inputName) const = 0;

    /** The speakers a file of this many channels is taken to feed, in the
        order WAV and FLAC store them (L R, L R C, quad, 5.0, 5.1, 7.0 and
        7.1 SDDS, discrete beyond). */
    static juce::AudioChannelSet speakerLayout (int numChannels);

    /** The WAVE_FORMAT_EXTENSIBLE mask of speakerLayout(): 0 for mono and
        stereo, which every player takes as such anyway, and for channels
        feeding no speaker. */
    static juce::uint32 usualMask (int numChannels);

    /** The speakers a WAVE_FORMAT_EXTENSIBLE mask assigns this many channels
        to, in the order WAV and FLAC store them; channels beyond those it
        names (or named by bits the framework has no speaker for) feed none. */
    static juce::AudioChannelSet speakersOfMask (juce::uint32 mask, int numChannels);

protected:
    std::vector<int> sources;

    /** What the framework's writer for `format` makes of these metadata
        values: an empty file of this layout, to be read as chunks. Empty
        when it cannot write one. */
    static juce::MemoryBlock frameworkFile (juce::AudioFormat& format, const Layout& layout, const juce::StringPairArray& metadata);

    juce::AudioFormat& format;
};
