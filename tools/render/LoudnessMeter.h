#pragma once

#include <ebur128.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <limits>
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

    /** A meter for audio of this layout; `clip` when the file stores
        integers, whose samples stop at full scale. */
    LoudnessMeter (const juce::AudioChannelSet& layout, double sampleRate, Wanted wanted, bool clip);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    /** Takes `numSamples` frames of every channel. Should the library fail
        (out of memory), nothing more is measured and every figure is
        unknown. */
    void add (const float* const* channels, int numSamples);

    Figures figures() const;

private:
    bool addInterleaved (const float* const* channels, int offset, int numSamples);
    void lookForMaxima();

    // BS.1770's momentary and short-term windows, in blocks of 10 ms.
    static constexpr size_t momentaryBlocks = 40, shortTermBlocks = 300;

    ebur128_state* state = nullptr;
    Wanted wanted;
    int numChannels = 0;
    bool clip = false, failed = false;
    double rate = 0;
    long long framesSeen = 0;
    int framesToNextLook = 0, lookInterval = 0;
    double maxMomentary = -std::numeric_limits<double>::infinity(), maxShortTerm = -std::numeric_limits<double>::infinity();
    std::array<double, shortTermBlocks> blockEnergies {};
    size_t blocksSeen = 0;
    std::vector<float> interleaved;
};
