/*
 * Turns parameter values into the coefficients of a ChainDesign's six biquad stages: a
 * fourth-order Butterworth high-pass in two sections for the low cut, a peak for the low band, one
 * or two peaks for the wind cover and a high shelf. makeRateContext designs the high-pass sections
 * once per rate, allocating, and redesign only picks them. redesign starts from the previous
 * design, maps each changed parameter bit to the stages it touches through stagesTouchedBy, and
 * rebuilds just those stages. Each designed stage goes through checked, which puts a flat stage in
 * place of any non-finite or unstable result.
 */
#include "processor/ChainDesigner.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace
{
    using StageCoefficients = ChainDesigner::StageCoefficients;
    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

    // A design frequency close to half the sample rate gives a filter whose
    // poles sit on or outside the unit circle. Such a stage is left flat;
    // every rate of 22050 Hz and above designs all stages normally.
    constexpr float maxDesignFraction = 0.45f;

    // At 44100 Hz the limit is 19845 Hz, so a band at 20 kHz stays flat.
    bool canDesign (float frequency, float sampleRate) noexcept
    {
        return frequency < maxDesignFraction * sampleRate;
    }

    StageCoefficients checked (const StageCoefficients& c) noexcept
    {
        return ChainDesigner::isFiniteAndStable (c) ? c : ChainDesign::flat;
    }

    // Tests the stage's bit in the mask: a mask of 0b101 touches stages 0 and 2.
    constexpr bool touches (unsigned int stages, int stage) noexcept { return (stages & (1u << (unsigned int) stage)) != 0; }
}

// Non-finite values and a zero a0 are rejected before anything is divided by a0.
bool ChainDesigner::isFiniteAndStable (const StageCoefficients& c) noexcept
{
    for (auto v : c)
        if (! std::isfinite (v))
            return false;

    if (c[3] == 0.0f)
        return false;

    // Stability triangle of a second-order denominator 1 + p1 z^-1 + p2 z^-2.
    const auto p1 = c[4] / c[3];
    const auto p2 = c[5] / c[3];
    // Example: a denominator {1, -1.8, 0.81} has p2 = 0.81 below 1 and |p1| = 1.8 below 1.81, so
    // it passes (a double pole at 0.9).
    return std::abs (p2) < 1.0f && std::abs (p1) < 1.0f + p2;
}

ChainDesigner::StageCoefficients ChainDesigner::peakStage (float sampleRate, const BandDesign& band, float gain) noexcept
{
    if (! canDesign (band.frequency, sampleRate))
        return ChainDesign::flat;

    return checked (ArrayCoefficients::makePeakFilter ((double) sampleRate, band.frequency, band.q, gain));
}

ChainDesigner::StageCoefficients ChainDesigner::highShelfStage (float sampleRate, const BandDesign& band, float gain) noexcept
{
    if (! canDesign (band.frequency, sampleRate))
        return ChainDesign::flat;

    return checked (ArrayCoefficients::makeHighShelf ((double) sampleRate, band.frequency, band.q, gain));
}

ChainDesigner::RateContext ChainDesigner::makeRateContext (float sampleRate, float outputGain)
{
    RateContext context;
    context.sampleRate = sampleRate;
    context.outputGain = outputGain;

    const auto corner = bandDesigns[0].frequency;

    if (canDesign (corner, sampleRate))
    {
        // Allocates: this runs in prepareToPlay and the constructor, never
        // on the audio thread. Parameter changes only pick the sections.
        const auto sections = juce::dsp::FilterDesign<float>::designIIRHighpassHighOrderButterworthMethod (corner, (double) sampleRate, 4);

        // The bound of two also covers a design that returns fewer sections; a missing section
        // keeps the context's default.
        for (int s = 0; s < 2 && s < sections.size(); ++s)
        {
            const auto* c = sections.getObjectPointerUnchecked (s)->getRawCoefficients();
            // The raw array holds five values, already divided by a0 (b0, b1, b2, a1, a2), so a0
            // goes back in as 1 to fit the six-value layout.
            context.highPass[(size_t) s] = checked ({ c[0], c[1], c[2], 1.0f, c[3], c[4] });
        }
    }

    return context;
}

std::array<ChainDesigner::StageCoefficients, 2> ChainDesigner::lowCutStages (bool on, const RateContext& context) noexcept
{
    if (on)
        return context.highPass;

    return { ChainDesign::flat, ChainDesign::flat };
}

float ChainDesigner::lowBandGain (float microphone, float distanceFraction, float freeFieldShare) noexcept
{
    // Microphone value 1 gives 30 dB, 2 gives 18 dB, any other value 33 dB.
    const auto micFigureDb = microphone == 1.0f ? 30.0f : (microphone == 2.0f ? 18.0f : 33.0f);

    // Close up, the dish's low-frequency hump is a quarter of the capsule's
    // figure; in the free field it grows to three quarters, weighted
    // exponentially by the free-field share.
    const auto closeGain = juce::Decibels::decibelsToGain ((double) micFigureDb * 0.25);
    const auto closeTerm = (float) ((double) (1.0f - distanceFraction) * closeGain);
    const auto freeGain = juce::Decibels::decibelsToGain ((double) micFigureDb * 0.75);
    // Runs from 0 at a share of 0 to 1 at a share of 1; a share of 0.5 gives (1.6487 - 1) /
    // 1.7183, about 0.377.
    const auto weight = (float) ((double) (std::exp (freeFieldShare) - 1.0f) / (juce::MathConstants<double>::euler - 1.0));
    const auto freeTerm = weight * (float) ((double) freeFieldShare * freeGain);

    // Clamped to unity, so the low band is never a cut.
    return juce::jmax (1.0f, freeTerm + closeTerm);
}

void ChainDesigner::windCoverStages (float windCover, float sampleRate, StageCoefficients& stage3, StageCoefficients& stage4) noexcept
{
    if (windCover == 1.0f)
    {
        stage3 = peakStage (sampleRate, bandDesigns[3], 1.0f);
    }
    else
    {
        // Cover 2 gives stage 3 a small boost of 1.06; any cover other than 1 also redesigns stage
        // 4 at unity gain, which leaves its response flat.
        stage3 = peakStage (sampleRate, bandDesigns[3], windCover == 2.0f ? 1.06f : 1.0f);
        stage4 = peakStage (sampleRate, bandDesigns[4], 1.0f);
    }
}

float ChainDesigner::highShelfGain (float aimingAccurancy, float microphone, float distanceFraction, float windCover) noexcept
{
    const auto offset = windCover == 1.0f ? 2.0f : (windCover == 2.0f ? 0.06f : 0.0f);
    const auto microphoneFactor = microphone == 2.0f ? 0.5f : 1.2f;
    const auto aim = aimingAccurancy / 100.0f;

    // Example: aim 50 with microphone 2 gives 0.25, distance fraction 0.4 adds 0.2, and cover 2
    // adds 0.06, all on top of the band's base gain.
    return ((aim * microphoneFactor + bandDesigns[5].gain) + distanceFraction * 0.5f) + offset;
}

ChainDesign ChainDesigner::redesign (const ChainDesign& previous, unsigned int changedParameters,
                                     const Inputs& inputs, const RateContext& context) noexcept
{
    // Copying the previous design keeps every stage the changes do not touch, while the rate,
    // output gain and high-pass sections always come from the current context.
    auto design = previous;
    design.sampleRate = context.sampleRate;
    design.outputGain = context.outputGain;
    design.highPass = context.highPass;

    unsigned int stages = 0;
    for (int p = 0; p < TessaroParameters::count; ++p)
        if ((changedParameters & (1u << (unsigned int) p)) != 0)
            stages |= stagesTouchedBy[(size_t) p];

    const auto rate = design.sampleRate;

    if (touches (stages, 0))
    {
        // Only an exact 1 switches the low cut on; stages 0 and 1 become the context's sections or
        // flat.
        design.lowCutOn = inputs.lowCut == 1.0f;
        const auto sections = lowCutStages (design.lowCutOn, context);
        design.stages[0] = sections[0];
        design.stages[1] = sections[1];
    }

    // The low band first: the shelf uses the distance fraction it was
    // designed with.
    if (touches (stages, 2))
    {
        design.distanceFraction = inputs.distance / 100.0f;
        design.lowBandGain = lowBandGain (inputs.microphone, design.distanceFraction, inputs.freeField / 100.0f);
        design.stages[2] = peakStage (rate, bandDesigns[2], design.lowBandGain);
    }

    if (touches (stages, 3))
        windCoverStages (inputs.windCover, rate, design.stages[3], design.stages[4]);

    if (touches (stages, 5))
    {
        // Uses the distance fraction set just above when stage 2 was redesigned too, otherwise the
        // previous design's.
        design.highShelfGain = highShelfGain (inputs.aimingAccurancy, inputs.microphone, design.distanceFraction, inputs.windCover);
        design.stages[5] = highShelfStage (rate, bandDesigns[5], design.highShelfGain);
    }

    return design;
}
