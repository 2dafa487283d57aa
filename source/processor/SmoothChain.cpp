#include "processor/SmoothChain.h"

#include <cmath>

SmoothChain::SmoothChain() = default;   // silent until the first prepare

void SmoothChain::prepare (double sampleRate, int maximumBlockSize, int numChannels)
{
    const auto blockSize = juce::jmax (1, maximumBlockSize);
    const auto channels = juce::jmax (1, numChannels);

    newChainBuffer.setSize (1, blockSize, false, false, true);
    dryBuffer.setSize (channels, blockSize, false, false, true);
    fadeLength = juce::jmax (1, juce::roundToInt (sampleRate * fadeSeconds));

    // A raised cosine from 0 to 1: smooth at both ends, so the fade adds no
    // content of its own far from the signal's frequencies. Worked out here
    // once, not per sample on the audio thread.
    fadeCurve.resize ((size_t) fadeLength + 1);
    for (int i = 0; i <= fadeLength; ++i)
        fadeCurve[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * (float) i / (float) fadeLength);

    for (auto& chain : chains)
        chain.setGain (1.0f);

    reset();
}

void SmoothChain::reset() noexcept
{
    for (auto& chain : chains)
        chain.reset();

    // A design fade cut short: its new chain, which holds the newest design,
    // is the one in force from now on.
    if (designFade.active)
        active = 1 - active;

    designFade = {};
    const auto wet = bypassTarget ? 0.0f : 1.0f;
    wetFade = { false, 0, wet, wet };
    applyAtOnce = true;
}

void SmoothChain::clearState() noexcept
{
    for (auto& chain : chains)
        chain.reset();
}

float SmoothChain::weightAt (const Fade& fade, int sample) const noexcept
{
    const auto curve = fadeCurve[(size_t) juce::jlimit (0, fadeLength, sample)];
    return fade.from + (fade.to - fade.from) * curve;
}

void SmoothChain::setDesign (const ChainDesign& design) noexcept
{
    // Before playback there is nothing to fade from.
    if (applyAtOnce)
    {
        chains[(size_t) active].setDesign (design);
        return;
    }

    auto& current = chains[(size_t) active];

    // The design in force, published again: the output must not move.
    if (current.holdsDesign (design))
        return;

    // The new chain continues the signal from the current chain's memory:
    // see the class comment.
    auto& next = chains[(size_t) (1 - active)];
    next.copyMemoryFrom (current);
    next.setDesign (design);
    designFade = { true, 0, 0.0f, 1.0f };
}

void SmoothChain::blend (float* out, const float* other, int length, const Fade& fade, Weighted weighted) const noexcept
{
    // The weight reaches the fade's end value on the fade's last sample; the
    // callers keep `length` within what is left of the fade.
    jassert (fade.position + length <= fadeLength);
    const auto* curve = fadeCurve.data() + fade.position + 1;
    const auto from = fade.from, span = fade.to - fade.from;

    if (weighted == Weighted::other)
    {
        for (int i = 0; i < length; ++i)
            out[i] = out[i] + (other[i] - out[i]) * (from + span * curve[i]);
    }
    else
    {
        for (int i = 0; i < length; ++i)
            out[i] = other[i] + (out[i] - other[i]) * (from + span * curve[i]);
    }
}

void SmoothChain::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    if (bypassed != bypassTarget)
    {
        bypassTarget = bypassed;
        const auto target = bypassed ? 0.0f : 1.0f;

        if (applyAtOnce)
            wetFade = { false, 0, target, target };
        else
            wetFade = { true, 0, wetFade.active ? weightAt (wetFade, wetFade.position) : wetFade.to, target };
    }

    // Fades need the scratch buffers: before the first prepare (a host that
    // processes without preparing) every change still applies at once.
    applyAtOnce = dryBuffer.getNumSamples() == 0;

    const auto fullyWet = ! wetFade.active && wetFade.to == 1.0f;

    if (fullyWet || applyAtOnce)
    {
        if (fullyWet)
            processWet (buffer, 0, numSamples);
        return;   // otherwise bypassed before any prepare: the dry signal passes
    }

    // Between the dry and the equalised signal, or fully bypassed, in pieces
    // the scratch buffer holds. The chains run on under the bypass (their
    // output unused), so that its end fades to a chain that has settled on
    // the signal rather than one that starts from silence.
    for (int start = 0; start < numSamples;)
    {
        auto length = juce::jmin (numSamples - start, dryBuffer.getNumSamples());

        if (wetFade.active)
            length = juce::jmin (length, fadeLength - wetFade.position);

        dryBuffer.copyFrom (0, 0, buffer, 0, start, length);

        if (! wetFade.active)
        {
            processWet (dryBuffer, 0, length);   // the buffer stays dry
            start += length;
            continue;
        }

        processWet (buffer, start, length);
        blend (buffer.getWritePointer (0, start), dryBuffer.getReadPointer (0), length, wetFade, Weighted::buffer);

        wetFade.position += length;
        start += length;

        if (wetFade.position >= fadeLength)
        {
            wetFade.active = false;

            if (wetFade.to == 1.0f)
            {
                processWet (buffer, start, numSamples - start);
                return;
            }
        }
    }
}

void SmoothChain::processWet (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
{
    // The chain is mono: the plug-in's only bus has one channel.
    if (! designFade.active)
    {
        chains[(size_t) active].process (buffer.getWritePointer (0, start), numSamples);
        return;
    }

    auto& current = chains[(size_t) active];
    auto& next = chains[(size_t) (1 - active)];

    for (int offset = 0; offset < numSamples;)
    {
        const auto length = juce::jmin (numSamples - offset, newChainBuffer.getNumSamples(), fadeLength - designFade.position);
        auto* samples = buffer.getWritePointer (0, start + offset);
        auto* newSamples = newChainBuffer.getWritePointer (0);

        Chain::processTwo (current, samples, next, newSamples, length);
        blend (samples, newSamples, length, designFade, Weighted::other);

        designFade.position += length;
        offset += length;

        if (designFade.position >= fadeLength)
        {
            designFade.active = false;
            active = 1 - active;

            if (offset < numSamples)
                chains[(size_t) active].process (buffer.getWritePointer (0, start + offset), numSamples - offset);

            return;
        }
    }
}
