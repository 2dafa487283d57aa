#include "render/LoudnessMeter.h"
#include "render/PcmSamples.h"
#include "render/ProcessInfo.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // The windows of BS.1770's momentary and short-term loudness, in seconds.
    constexpr double momentaryWindow = 0.4, shortTermWindow = 3.0;

    // Frames that start each stretch of audio as measured: more than the
    // library's true-peak filter remembers (49 taps over four phases at
    // 48 kHz: 13 frames; over two at 96 kHz: 25).
    constexpr size_t historyFrames = 64;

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

LoudnessMeter::LoudnessMeter (const juce::AudioChannelSet& layout, double sampleRate, Wanted what, int bits)
    : wanted (what), numChannels (layout.size()), integerBits (bits), rate (sampleRate)
{
    // BS.1770's weighting filter lifts the top of the band from 1.7 kHz on:
    // at rates that leave no room for that above it, the library's filter is
    // no weighting at all, and gives figures from nonsense to none. Peaks
    // need no weighting.
    if (sampleRate < minLoudnessRate)
        wanted.integrated = wanted.rangeAndMaxima = false;
    if (! wanted.any() || numChannels <= 0 || sampleRate < 1.0)
        return;

    int mode = 0;
    if (wanted.integrated)
        mode |= EBUR128_MODE_I;
    if (wanted.rangeAndMaxima)
        mode |= EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S;
    if (wanted.samplePeak)
        mode |= EBUR128_MODE_SAMPLE_PEAK;

    if (mode != 0)
    {
        state = ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate, mode);
        failed = state == nullptr;
        for (int c = 0; state != nullptr && c < numChannels; ++c)
            ebur128_set_channel (state, (unsigned) c, weightOf (layout.getTypeOfChannel (c)));
    }

    stretchFrames = framesPerStretch (sampleRate, numChannels);

    // The true peak costs about four times what the loudness does: four
    // threads keep up with it, and more would only hold more memory (each
    // true-peak state holds its own buffers), a batch of renders at once
    // multiplying them again.
    const auto numThreads = wanted.truePeak ? std::min (4, ProcessInfo::coresAvailable()) : 1;

    // The true-peak states weigh no channel: they run the oversampling
    // alone, not the loudness filter as well. They are all made here, before
    // any thread runs: the library's set-up writes tables that every state
    // of the process shares.
    for (int t = 0; wanted.truePeak && t < numThreads && ! failed; ++t)
    {
        auto* peakState = ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK);
        failed = peakState == nullptr;
        for (int c = 0; peakState != nullptr && c < numChannels; ++c)
            ebur128_set_channel (peakState, (unsigned) c, EBUR128_UNUSED);
        if (peakState != nullptr)
            peakStates.push_back (peakState);
    }
    truePeaks.assign ((size_t) numChannels, 0.0);

    // The maxima of momentary and short-term loudness are looked for every
    // 10 ms of audio (as many frames as the library's 10 ms window), so
    // they do not depend on how the audio is cut into blocks on its way
    // here, and a burst between two gating blocks is not missed.
    lookInterval = std::max (1, (int) (sampleRate / 100.0));
    framesToNextLook = lookInterval;

    // The first stretch follows silence, as the library's filters start.
    collecting.assign (historyFrames * (size_t) numChannels, 0.0f);
    // Up to 16 MiB of audio may wait to be measured: the measuring gets
    // the cores the reading, processing and writing leave, often late, and
    // a writer held up by it would cost more than the measuring saves. A job
    // waiting holds its stretch, and a stretch's jobs may be waiting apart.
    const auto stretchBytes = stretchFrames * (size_t) numChannels * sizeof (float);
    const auto stretchesHeld = (int) std::max ((size_t) 8, ((size_t) 16 << 20) / stretchBytes);
    if (! failed)
        threads = std::make_unique<MeasuringThreads> (numThreads, stretchesHeld);
}

size_t LoudnessMeter::framesPerStretch (double sampleRate, int numChannels)
{
    // Half a second, but never more than a megabyte of samples.
    return (size_t) std::clamp ((int) (sampleRate / 2.0), (int) historyFrames, std::max ((int) historyFrames, (1 << 18) / std::max (1, numChannels)));
}

LoudnessMeter::~LoudnessMeter()
{
    threads.reset();   // before the states its jobs use
    if (state != nullptr)
        ebur128_destroy (&state);
    for (auto* peakState : peakStates)
        ebur128_destroy (&peakState);
}

void LoudnessMeter::add (const float* const* channels, int numSamples)
{
    if (threads == nullptr || finished || failed)
        return;

    for (int done = 0; done < numSamples;)
    {
        const auto held = collecting.size() / (size_t) numChannels - historyFrames;
        const auto count = (int) std::min ((size_t) (numSamples - done), stretchFrames - held);

        const auto at = collecting.size();
        collecting.resize (at + (size_t) count * (size_t) numChannels);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto* source = channels[c] + done;
            auto* dest = collecting.data() + at + (size_t) c;
            if (integerBits > 0)
                for (int i = 0; i < count; ++i, dest += numChannels)
                    *dest = PcmSamples::readBack (source[i], integerBits);
            else
                for (int i = 0; i < count; ++i, dest += numChannels)
                    *dest = source[i];
        }
        done += count;
        framesSeen += count;

        if (held + (size_t) count == stretchFrames)
            sendStretch();
    }
}

void LoudnessMeter::sendStretch()
{
    auto stretch = std::make_shared<Stretch>();
    stretch->samples.swap (collecting);
    stretch->framesBefore = historyFrames;

    // The next stretch starts with the last frames of this one.
    const auto keep = historyFrames * (size_t) numChannels;
    collecting.reserve ((historyFrames + stretchFrames) * (size_t) numChannels);
    collecting.assign (stretch->samples.end() - (std::ptrdiff_t) keep, stretch->samples.end());

    if (state != nullptr)
        threads->postInOrder ([this, stretch] (int) { measureLoudness (*stretch); });
    if (! peakStates.empty())
        threads->postAlone ([this, stretch] (int thread) { measureTruePeak (*stretch, peakStates[(size_t) thread]); });
}

void LoudnessMeter::measureLoudness (const Stretch& stretch)
{
    const auto total = stretch.samples.size() / (size_t) numChannels;
    for (auto done = stretch.framesBefore; done < total && ! failed;)
    {
        const auto count = wanted.rangeAndMaxima ? std::min (total - done, (size_t) framesToNextLook) : total - done;
        if (ebur128_add_frames_float (state, stretch.samples.data() + done * (size_t) numChannels, count) != EBUR128_SUCCESS)
            failed = true;
        done += count;

        if (wanted.rangeAndMaxima && (framesToNextLook -= (int) count) == 0)
        {
            framesToNextLook = lookInterval;
            lookForMaxima();
        }
    }
}

void LoudnessMeter::measureTruePeak (const Stretch& stretch, ebur128_state* peakState)
{
    // The frames before the stretch fill the oversampling filter's memory
    // (which then holds what one measurement of the whole file would hold
    // there); the peak of the stretch itself is that of the next call alone.
    const auto total = stretch.samples.size() / (size_t) numChannels;
    if (ebur128_add_frames_float (peakState, stretch.samples.data(), stretch.framesBefore) != EBUR128_SUCCESS
        || ebur128_add_frames_float (peakState, stretch.samples.data() + stretch.framesBefore * (size_t) numChannels, total - stretch.framesBefore)
            != EBUR128_SUCCESS)
    {
        failed = true;
        return;
    }

    const std::lock_guard<std::mutex> guard (peaksLock);
    for (int c = 0; c < numChannels; ++c)
    {
        double peak = 0;
        if (ebur128_prev_true_peak (peakState, (unsigned) c, &peak) == EBUR128_SUCCESS)
            truePeaks[(size_t) c] = std::max (truePeaks[(size_t) c], peak);
        else
            failed = true;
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

LoudnessMeter::Figures LoudnessMeter::figures()
{
    Figures result;
    if (threads == nullptr)
        return result;

    if (! finished)
    {
        finished = true;
        if (collecting.size() > historyFrames * (size_t) numChannels)
            sendStretch();
        threads->waitUntilDone();
    }
    if (failed)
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

    if (wanted.truePeak)
        if (const auto linear = *std::max_element (truePeaks.begin(), truePeaks.end()); linear > 0)
            result.truePeak = 20.0 * std::log10 (linear);

    if (wanted.samplePeak)
    {
        double highest = 0;
        for (int c = 0; c < numChannels; ++c)
        {
            double channelPeak = 0;
            if (ebur128_sample_peak (state, (unsigned) c, &channelPeak) != EBUR128_SUCCESS)
                return result;
            highest = std::max (highest, channelPeak);
        }
        result.samplePeak = highest;
    }
    return result;
}
