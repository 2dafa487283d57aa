#pragma once

#include "render/OutputHandler.h"
#include "render/RenderOptions.h"
#include "render/AtomicFile.h"
#include "render/BufferedInput.h"
#include "render/Spectrum.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

class ChunkPipeline;
class FlacInput;
class TessaroAudioProcessor;

/** Runs one command line: applies the settings to processors exactly as a
    host would, writes the side outputs, and streams INPUT through one
    processor per channel into OUTPUT. Every file is written beside its
    destination first (see AtomicFile) and renamed into place
    only when it is complete and on disk. */
class RenderJob
{
public:
    static constexpr int fileError = 1;

    /** More channels than any recorder makes; above this the memory for
        one processor and one chunk per channel stops being small. */
    static constexpr int maxChannels = 256;

    /** A state block is a few hundred bytes, but a DAW's preset of it may
        carry chunks of the DAW's own beside it (attributes, a comment, a
        picture) that are not read; a file larger than this is neither. */
    static constexpr juce::int64 maxSettingsBytes = 1 << 20;

    explicit RenderJob (RenderOptions options);
    ~RenderJob();

    /** Returns the process exit status; errors are reported on stderr. */
    int run();

private:
    int fail (const juce::String& message, int status = fileError);
    void note (const juce::String& message) const;

    bool checkTargets();
    bool loadSettingsFile();
    bool configure (TessaroAudioProcessor& processor);
    bool openInput();
    void measureAudioReallyThere();
    bool writeFileAtomically (const juce::String& argument, const void* data, size_t size, const juce::String& what);
    /** Opens the partial file of a file written beside the result (the
        spectrum, the settings, the response), saying why it cannot. */
    bool openSideFile (AtomicFile& file, const juce::String& argument, const juce::String& what);
    bool writeSettings (TessaroAudioProcessor& processor);
    bool writeResponse (TessaroAudioProcessor& processor);
    bool writePlot (TessaroAudioProcessor& processor);
    bool writeSpectrum (AtomicFile& file, const std::vector<double>& before, const std::vector<double>& after);
    /** What streaming the audio through the processors came to. */
    struct Outcome
    {
        bool readFailed = false, writeFailed = false, endedEarly = false;
        juce::String threadsFailed;   // why the reading and writing threads could not start
        juce::int64 failedAt = 0, framesRead = 0;
        juce::int64 nonFiniteIn = 0, nonFiniteOut = 0;
        float peak = 0.0f;   // of the processed audio, when the output can clip
    };

    /** What the reading, processing and writing threads of a render share. */
    struct Flow
    {
        ChunkPipeline& pipeline;
        juce::int64 length;   // the frames to read, as the header claims
        Outcome result {};
        std::atomic<bool> readFailed { false }, writeFailed { false };
        std::atomic<juce::int64> failedAt { 0 }, framesRead { 0 };
    };

    bool renderAudio();
    int outputBitDepth();
    bool startOutput (AtomicFile& file, const OutputHandler::Layout& layout);
    Outcome streamAudio (int bitDepth);
    void readChunks (Flow& flow);
    void writeChunks (Flow& flow, bool clippingPossible);
    juce::int64 process (ChunkPipeline& pipeline, std::vector<std::unique_ptr<TessaroAudioProcessor>>& processors,
                         const std::atomic<bool>& writeFailed);
    void reportWarnings (const Outcome& result, int bitDepth) const;
    void listPresets() const;

    RenderOptions options;
    juce::MemoryBlock settingsBlock;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    BufferedInput* inputStream = nullptr;   // owned by the reader
    FlacInput* flacInput = nullptr;         // the reader, when the input is FLAC
    juce::int64 inputSize = 0;
    juce::int64 dataStart = -1;   // byte offset of the first frame, uncompressed formats only
    int bytesPerFrame = 0;        // ditto
    juce::String lengthWarning;
    juce::StringArray chunkWarnings;          // chunks of the input left out as damage
    std::unique_ptr<OutputHandler> handler;   // chosen by the output's name
    juce::String settingsInForce;             // as the output's coding history records them
    bool depthChanged = false;                // the output cannot store the input's sample size
    std::unique_ptr<LongTermSpectrum> spectrumIn, spectrumOut;
    int exitStatus = 0;
};
