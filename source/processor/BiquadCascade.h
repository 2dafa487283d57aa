#pragma once

#include "processor/ChainDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

#if JUCE_USE_SIMD && defined(__SSE2__)
 #define TESSARO_CASCADE_SSE2 1
 #include <emmintrin.h>
#else
 #define TESSARO_CASCADE_SSE2 0
#endif

/** The chain's six second-order stages and its output gain, as one filter.

    Each stage keeps its design in a framework coefficient object (which
    normalises the design by a0), and its recursion is the framework's own
    transposed direct form II, operation for operation, with the filter
    memory snapped to zero at the end of every block as the framework's
    filter does. What differs is the order of work. Stage by stage over the
    block, each stage's recursion waits for its own previous sample and the
    stages wait for each other. Here the stages run side by side instead:
    where the processor has a vector unit, stage k works on sample t - k at
    step t, one stage per vector lane, the filter memory in registers for the
    whole block; elsewhere each sample runs through all six stages before the
    next. The cost of the chain drops to about a fifth (vector lanes) or a
    third (one sample at a time), and every stage still gives exactly the
    samples the framework's filter gives: each lane does the same single-float
    operations in the same order.

    The two low-cut stages always run on the input. While the low cut is off
    their output is not used, but their memory stays that of the signal, so
    that switching the low cut on joins a settled high-pass instead of one
    starting from silence (which rings for tens of milliseconds at the
    lowest frequencies, a thump under wind rumble).

    Audio thread only, apart from construction: no allocation, no lock. */
class BiquadCascade
{
public:
    static constexpr int numStages = ChainDesign::numStages;

    /** Flat stages, a gain of 0 (silent until it is set) and cleared memory. */
    BiquadCascade();

    /** Copies the design's stages in and switches the low cut. The memory
        of every stage is kept. */
    void setDesign (const ChainDesign& design) noexcept;

    /** True when the design's stages and low cut are the ones in force. */
    bool holdsDesign (const ChainDesign& design) const noexcept;

    void setGain (float linearGain) noexcept { gain = linearGain; }

    /** Clears the memory of every stage. */
    void reset() noexcept;

    /** Takes over the filter memory of another chain: a chain that takes
        over from it then continues the same signal, exactly so in every
        stage whose design and input are the same. */
    void copyMemoryFrom (const BiquadCascade& other) noexcept { memory = other.memory; }

    /** Filters the samples in place. */
    void process (float* samples, int numSamples) noexcept;

    /** The same filtering, one sample through all stages at a time: what
        process() does where there is no vector unit to run the stages side
        by side. It gives the same samples, to the bit. */
    void processPerSample (float* samples, int numSamples) noexcept;

    /** Runs two chains over the same input at once (during a crossfade):
        `a`'s output replaces `samples`, `b`'s goes to `bOutput`. Each gives
        exactly what its process() would. With vector lanes both run in one
        pass, for little more than the cost of one. */
    static void processTwo (BiquadCascade& a, float* samples, BiquadCascade& b, float* bOutput, int numSamples) noexcept;

private:
    template <bool lowCutOn>
    void run (float* samples, int numSamples) noexcept;

#if TESSARO_CASCADE_SSE2
    template <bool... lowCutOn>
    static void runWavefront (BiquadCascade* const* chains, float* const* outputs, int numSamples) noexcept;
#endif

    struct Memory
    {
        float lv1 = 0.0f, lv2 = 0.0f;
    };

    std::array<juce::dsp::IIR::Coefficients<float>, numStages> stages;
    std::array<Memory, numStages> memory {};
    std::array<ChainDesign::StageCoefficients, numStages> designed { ChainDesign {}.stages };
    std::array<ChainDesign::StageCoefficients, 2> designedHighPass { ChainDesign {}.highPass };

    /** While the low cut is off nothing checks the output of its sections:
        memory driven out of range there is cleared, as the processor clears
        the chain whose output went out of range. */
    void clearHiddenOverflow() noexcept;
    bool lowCutOn = false;
    float gain = 0.0f;
};
