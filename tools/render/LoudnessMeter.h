#pragma once

#include <ebur128.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "render/MeasuringThreads.h"

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

/** Measures the loudness of a result while it is written, with libebur128
    (ITU-R BS.1770 as EBU R128 and Tech 3341/3342 apply it): only the
    figures asked for, since each costs time (the true peak, measured on
    four times oversampled audio, most of all).

    Channels are weighted as BS.1770 weights the speakers the file feeds:
    surrounds by 1.41, an LFE by nothing, every other channel (front, centre,
    discrete tracks) by 1. A mono file is one channel, as BS.1770 defines it,
    not a pair played on two loudspeakers.

    The measuring runs on threads of its own, beside the writing, in
    stretches of half a second: the loudness figures in one measurement
    that takes the stretches in order, the true peak (the costly one) of
    each stretch apart, on up to four threads. Each true-peak
    stretch starts with the frames before it, as many as the library's
    oversampling filter remembers and more, so that the figures are those of
    one measurement of the whole file, to the last bit.

    Nothing here throws or prints. */
class LoudnessMeter
{
public:
    struct Wanted
    {
        bool integrated = false;       // integrated loudness
        bool rangeAndMaxima = false;   // loudness range, momentary and short-term maxima
        bool truePeak = false;         // maximum true peak
        bool samplePeak = false;       // maximum sample
        bool any() const noexcept { return integrated || rangeAndMaxima || truePeak || samplePeak; }
    };

    /** The figures of everything measured so far; a figure not asked for or
        that cannot be known is empty (a file too short for its window, or
        too quiet for loudness: below -70 LUFS all through). */
    struct Figures
    {
        std::optional<double> integrated;     // LUFS
        std::optional<double> range;          // LU
        std::optional<double> maxMomentary;   // LUFS
        std::optional<double> maxShortTerm;   // LUFS
        std::optional<double> truePeak;       // dBTP
        std::optional<double> samplePeak;     // linear, 1 = full scale
    };

    /** Loudness is measured at this rate and above; below it, only peaks. */
    static constexpr double minLoudnessRate = 8000.0;

    /** A meter for audio of this layout. With `integerBits` (8 to 32) the
        file stores integers of that size, and the samples are measured as a
        reader gets them back (rounded, and stopped at full scale); with 0
        it stores the floats as they are. */
    LoudnessMeter (const juce::AudioChannelSet& layout, double sampleRate, Wanted wanted, int integerBits);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    /** Takes `numSamples` frames of every channel. Should the library fail
        (out of memory), nothing more is measured and every figure is
        unknown. */
    void add (const float* const* channels, int numSamples);

    /** The figures, once everything added has been measured (waits for
        that). Nothing can be added after. */
    Figures figures();

    /** The frames of each stretch measured apart. */
    static size_t framesPerStretch (double sampleRate, int numChannels);

private:
    /** Frames of audio, interleaved and as a reader gets them back, after the
        frames that come before them. */
    struct Stretch
    {
        std::vector<float> samples;
        size_t framesBefore = 0;
    };

    void sendStretch();
    void measureLoudness (const Stretch& stretch);
    void measureTruePeak (const Stretch& stretch, ebur128_state* peakState);
    void lookForMaxima();

    // BS.1770's momentary and short-term windows, in blocks of 10 ms.
    static constexpr size_t momentaryBlocks = 40, shortTermBlocks = 300;

    // Written by the thread that adds:
    Wanted wanted;
    int numChannels = 0, integerBits = 0;
    bool finished = false;
    double rate = 0;
    size_t stretchFrames = 0;
    long long framesSeen = 0;
    std::vector<float> collecting;   // the frames before the stretch, then the stretch

    // Touched by the in-order loudness jobs alone (and read once they are done):
    ebur128_state* state = nullptr;
    int framesToNextLook = 0, lookInterval = 0;
    double maxMomentary = -std::numeric_limits<double>::infinity(), maxShortTerm = -std::numeric_limits<double>::infinity();
    std::array<double, shortTermBlocks> blockEnergies {};
    size_t blocksSeen = 0;

    // One true-peak state per measuring thread, and the highest peak of each
    // channel so far.
    std::vector<ebur128_state*> peakStates;
    std::mutex peaksLock;
    std::vector<double> truePeaks;

    std::atomic<bool> failed { false };
    std::unique_ptr<MeasuringThreads> threads;   // last: stopped before the rest goes
};
