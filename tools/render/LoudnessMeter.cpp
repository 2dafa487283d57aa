#include "render/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // The windows of BS.1770's momentary and short-term loudness, in seconds.
    constexpr double momentaryWindow = 0.4, shortTermWindow = 3.0;

    /** BS.1770's weight for a speaker, as the library names it. */
    channel weightOf (juce::AudioChannelSet::ChannelType type)
    {
        using T = juce::AudioChannelSet::ChannelType;
        if (type == T::left)
            return EBUR128_LEFT;
        if (type == T::right)
            return EBUR128_RIGHT;
        if (type == T::LFE || type == T::LFE2)
            return EBUR128_UNUSED;
        if (type == T::leftSurround || type == T::leftSurroundSide || type == T::leftSurroundRear)
            return EBUR128_LEFT_SURROUND;
        if (type == T::rightSurround || type == T::rightSurroundSide || type == T::rightSurroundRear)
            return EBUR128_RIGHT_SURROUND;
        return EBUR128_CENTER;   // a weight of 1
    }

    std::optional<double> known (double value)
    {
        if (! std::isfinite (value))
            return {};
        return value;
    }

    /** One of the library's figures: empty when it fails or gives no number
        (minus infinity below the absolute gate of -70 LUFS). */
    std::optional<double> measure (int (*figure) (ebur128_state*, double*), ebur128_state* state)
    {
        double value = 0;
        if (figure (state, &value) != EBUR128_SUCCESS)
            return {};
        return known (value);
    }
}

LoudnessMeter::LoudnessMeter (const juce::AudioChannelSet& layout, double sampleRate, Wanted what, bool clipAtFullScale)
    : wanted (what), numChannels (layout.size()), clip (clipAtFullScale), rate (sampleRate)
{
    int mode = 0;
    if (wanted.integrated)
        mode |= EBUR128_MODE_I;
    if (wanted.rangeAndMaxima)
        mode |= EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S;
    if (wanted.truePeak)
        mode |= EBUR128_MODE_TRUE_PEAK;
    if (wanted.samplePeak)
        mode |= EBUR128_MODE_SAMPLE_PEAK;

    if (mode == 0 || numChannels <= 0 || sampleRate < 1.0)
        return;
    state = ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate, mode);
    failed = state == nullptr;
    for (int c = 0; state != nullptr && c < numChannels; ++c)
        ebur128_set_channel (state, (unsigned) c, weightOf (layout.getTypeOfChannel (c)));

    // The maxima of momentary and short-term loudness are looked for every
    // 10 ms of audio (as many frames as the library's 10 ms window), so
    // they do not depend on how the audio is cut into blocks on its way
    // here, and a burst between two gating blocks is not missed.
    lookInterval = std::max (1, (int) (sampleRate / 100.0));
    framesToNextLook = lookInterval;
}

LoudnessMeter::~LoudnessMeter()
{
    if (state != nullptr)
        ebur128_destroy (&state);
}

void LoudnessMeter::add (const float* const* channels, int numSamples)
{
    if (state == nullptr || failed)
        return;

    for (int done = 0; done < numSamples;)
    {
        const auto count = wanted.rangeAndMaxima ? std::min (numSamples - done, framesToNextLook) : numSamples - done;
        if (! addInterleaved (channels, done, count))
        {
            failed = true;
            return;
        }
        done += count;
        framesSeen += count;

        if (wanted.rangeAndMaxima && (framesToNextLook -= count) == 0)
        {
            framesToNextLook = lookInterval;
            lookForMaxima();
        }
    }
}

void LoudnessMeter::lookForMaxima()
{
    // The library's momentary and short-term loudness sum their whole
    // window at every look (300 times the audio for the short-term one);
    // the K-weighted energy of the last 10 ms, kept for the last 3 s, gives
    // both for the cost of summing the audio once.
    double last = 0;
    if (ebur128_loudness_window (state, 10, &last) != EBUR128_SUCCESS)
        return;
    blockEnergies[blocksSeen++ % blockEnergies.size()] = std::isfinite (last) ? std::pow (10.0, (last + 0.691) / 10.0) : 0.0;

    auto loudnessOfLast = [this] (size_t blocks) {
        double sum = 0;
        for (size_t i = 1; i <= blocks; ++i)
            sum += blockEnergies[(blocksSeen - i) % blockEnergies.size()];
        return sum > 0 ? 10.0 * std::log10 (sum / (double) blocks) - 0.691 : -std::numeric_limits<double>::infinity();
    };
    if (blocksSeen >= momentaryBlocks)
        maxMomentary = std::max (maxMomentary, loudnessOfLast (momentaryBlocks));
    if (blocksSeen >= shortTermBlocks)
        maxShortTerm = std::max (maxShortTerm, loudnessOfLast (shortTermBlocks));
}

bool LoudnessMeter::addInterleaved (const float* const* channels, int offset, int count)
{
    const auto needed = (size_t) count * (size_t) numChannels;
    if (interleaved.size() < needed)
        interleaved.resize (needed);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* source = channels[c] + offset;
        auto* dest = interleaved.data() + c;
        for (int i = 0; i < count; ++i, dest += numChannels)
            *dest = clip ? std::clamp (source[i], -1.0f, 1.0f) : source[i];
    }
    return ebur128_add_frames_float (state, interleaved.data(), (size_t) count) == EBUR128_SUCCESS;
}

LoudnessMeter::Figures LoudnessMeter::figures() const
{
    Figures result;
    if (state == nullptr || failed)
        return result;

    const auto holds = [this] (double seconds) { return (double) framesSeen >= seconds * rate - 0.5; };

    if (wanted.integrated && holds (momentaryWindow))
        result.integrated = measure (ebur128_loudness_global, state);

    if (wanted.rangeAndMaxima)
    {
        if (holds (momentaryWindow))
            result.maxMomentary = known (maxMomentary);
        if (holds (shortTermWindow))
        {
            result.maxShortTerm = known (maxShortTerm);
            // A range needs loudness above the gates to spread.
            if (result.maxShortTerm && *result.maxShortTerm > -70.0)
                result.range = measure (ebur128_loudness_range, state);
        }
    }

    auto peakOf = [this] (int (*peak) (ebur128_state*, unsigned int, double*)) -> std::optional<double> {
        double highest = 0;
        for (int c = 0; c < numChannels; ++c)
        {
            double channelPeak = 0;
            if (peak (state, (unsigned) c, &channelPeak) != EBUR128_SUCCESS)
                return {};
            highest = std::max (highest, channelPeak);
        }
        return highest;
    };

    if (wanted.truePeak)
        if (const auto linear = peakOf (ebur128_true_peak); linear && *linear > 0)
            result.truePeak = 20.0 * std::log10 (*linear);
    if (wanted.samplePeak)
        result.samplePeak = peakOf (ebur128_sample_peak);
    return result;
}
