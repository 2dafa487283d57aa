#include "render/LoudnessMeter.h"
#include "render/MeasuringThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

// Runs under ThreadSanitizer in the test suite. The jobs below share plain,
// unguarded data on purpose: two ordered jobs at once, or two jobs on one
// thread's slot at once, are a race it reports.
TEST (MeasuringThreads, OrderedJobsRunOneAtATimeInOrderBesideTheOthers)
{
    constexpr int jobs = 300;
    std::vector<int> order;
    std::atomic<int> aloneRan { 0 };
    {
        MeasuringThreads threads (3, 4);   // few places: the poster waits, often
        std::vector<long> perThread ((size_t) threads.size(), 0);
        for (int i = 0; i < jobs; ++i)
        {
            threads.postInOrder ([&order, i] (int) {
                order.push_back (i);
                std::this_thread::yield();
            });
            threads.postAlone ([&] (int thread) {
                ++perThread[(size_t) thread];
                aloneRan.fetch_add (1);
            });
        }
        threads.waitUntilDone();

        long total = 0;
        for (auto count : perThread)
            total += count;
        EXPECT_EQ (total, jobs);
    }

    ASSERT_EQ ((int) order.size(), jobs);
    for (int i = 0; i < jobs; ++i)
        ASSERT_EQ (order[(size_t) i], i);
    EXPECT_EQ (aloneRan.load(), jobs);
}

// A render that fails stops its measurement without waiting for the audio
// still queued: the jobs running finish, the others never start.
TEST (MeasuringThreads, StoppingDropsTheJobsNotStarted)
{
    std::atomic<int> started { 0 }, finished { 0 };
    {
        MeasuringThreads threads (2, 100);
        for (int i = 0; i < 50; ++i)
            threads.postInOrder ([&] (int) {
                started.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                finished.fetch_add (1);
            });
    }
    EXPECT_LT (started.load(), 50);
    EXPECT_EQ (finished.load(), started.load());   // those running were finished before the stop returned
}

// A meter is stopped when its render fails, with audio still waiting; asked
// twice, it gives the same figures; given nothing, it has none.
TEST (LoudnessMeter, StopsWithAudioWaitingAndAnswersTwice)
{
    const LoudnessMeter::Wanted everything { true, true, true, true };
    std::vector<float> tone (48000 * 4);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin ((float) i * 0.13f);
    const float* channels[] { tone.data() };

    {
        LoudnessMeter abandoned (juce::AudioChannelSet::mono(), 48000.0, everything, 24);
        abandoned.add (channels, (int) tone.size());
    }

    LoudnessMeter meter (juce::AudioChannelSet::mono(), 48000.0, everything, 24);
    meter.add (channels, (int) tone.size());
    const auto first = meter.figures(), second = meter.figures();
    ASSERT_TRUE (first.integrated && first.truePeak && first.samplePeak);
    EXPECT_EQ (first.integrated, second.integrated);
    EXPECT_EQ (first.truePeak, second.truePeak);
    EXPECT_EQ (first.maxShortTerm, second.maxShortTerm);

    LoudnessMeter empty (juce::AudioChannelSet::mono(), 48000.0, everything, 24);
    const auto none = empty.figures();
    EXPECT_FALSE (none.integrated || none.range || none.maxMomentary || none.maxShortTerm || none.truePeak);
}

namespace
{
    /** The figures of one library state that takes the whole signal at once,
        every channel weighed 1, as a discrete layout is. */
    LoudnessMeter::Figures measuredInOneGo (const std::vector<std::vector<float>>& signal, double rate)
    {
        const auto channels = (unsigned) signal.size();
        const auto frames = signal[0].size();
        auto* state = ebur128_init (channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
        for (unsigned c = 0; c < channels; ++c)
            ebur128_set_channel (state, c, EBUR128_CENTER);
        std::vector<float> interleaved (frames * channels);
        for (size_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < channels; ++c)
                interleaved[i * channels + c] = signal[c][i];
        ebur128_add_frames_float (state, interleaved.data(), frames);

        LoudnessMeter::Figures figures;
        double value = 0, truePeak = 0, samplePeak = 0;
        if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS && std::isfinite (value))
            figures.integrated = value;
        if (ebur128_loudness_range (state, &value) == EBUR128_SUCCESS)
            figures.range = value;
        for (unsigned c = 0; c < channels; ++c)
        {
            ebur128_true_peak (state, c, &value);
            truePeak = std::max (truePeak, value);
            ebur128_sample_peak (state, c, &value);
            samplePeak = std::max (samplePeak, value);
        }
        figures.truePeak = 20.0 * std::log10 (truePeak);
        figures.samplePeak = samplePeak;
        ebur128_destroy (&state);
        return figures;
    }
}

// The meter measures in stretches on several threads, the true peak of each
// stretch apart; its figures are those of one measurement of the whole, to
// the last bit, wherever the stretches and the blocks it is given fall:
// the highest peak lies between samples just before a stretch starts.
TEST (LoudnessMeter, SplittingTheMeasurementChangesNoFigure)
{
    struct Case
    {
        int channels;
        double rate;
        size_t frames;
    };
    const Case cases[] {
        { 1, 48000.0, 24000 * 7 + 1 },   // a frame into the eighth stretch
        { 1, 48000.0, 24000 },           // exactly one stretch
        { 1, 48000.0, 5000 },            // less than one, and no loudness (under 0.4 s)
        { 2, 44100.0, 200000 },
        { 6, 96000.0, 300000 },    // twice oversampled, a longer filter memory
        { 3, 192000.0, 400000 },   // not oversampled at all
    };

    std::mt19937 random (1213);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.channels) + " channels at " + std::to_string ((int) c.rate) + " Hz, " + std::to_string (c.frames) + " frames");
        std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
        std::vector<std::vector<float>> signal ((size_t) c.channels, std::vector<float> (c.frames));
        // Bursts that end where a stretch starts, each louder than the one
        // before, so that the highest true peak is measured at a stretch's
        // start, where the oversampling filter needs the frames before it
        // (twelve at 48 kHz, twenty-four at 96); quieter ones elsewhere.
        const auto stretch = LoudnessMeter::framesPerStretch (c.rate, c.channels);
        const auto edges = (double) (c.frames / stretch + 1);
        for (size_t ch = 0; ch < signal.size(); ++ch)
            for (size_t i = 0; i < c.frames; ++i)
            {
                const auto next = i / stretch + 1;   // the stretch start that follows frame i
                const auto beforeEdge = next * stretch - i;
                // Highest a few frames before the edge, where the filter's
                // points come out with the next stretch and still reach back
                // past its start: half the filter, six frames at 48 kHz,
                // twelve at 96.
                const auto peakAt = c.rate >= 88200.0 ? 10.0 : 4.0;
                const auto burst = (0.6 + 0.39 * (double) next / edges) * (1.0 - std::abs ((double) beforeEdge - peakAt) / 40.0);
                const auto level = beforeEdge <= 32 && next * stretch < c.frames ? burst : (i + 977 * ch) % 10007 < 4 ? 0.25
                                                                                                                      : 0.0;
                // Alternating pairs: the waveform between them rises above the samples.
                signal[ch][i] = level > 0 ? (float) ((i / 2) % 2 == 0 ? level : -level) : noise (random) + 0.3f * std::sin ((float) i * 0.05f * (float) (ch + 1));
            }

        LoudnessMeter meter (juce::AudioChannelSet::discreteChannels (c.channels), c.rate, { true, true, true, true }, 0);
        std::uniform_int_distribution<size_t> blockSize (1, 5000);
        for (size_t done = 0; done < c.frames;)
        {
            const auto count = std::min (blockSize (random), c.frames - done);
            std::vector<const float*> pointers;
            for (auto& channel : signal)
                pointers.push_back (channel.data() + done);
            meter.add (pointers.data(), (int) count);
            done += count;
        }

        const auto split = meter.figures();
        const auto whole = measuredInOneGo (signal, c.rate);
        EXPECT_EQ (split.integrated, whole.integrated);
        if (c.frames >= (size_t) (3 * c.rate))
        {
            EXPECT_EQ (split.range, whole.range);
        }
        EXPECT_EQ (split.truePeak, whole.truePeak);
        if (c.rate < 192000.0 && c.frames > stretch)
        {
            EXPECT_GT (*split.truePeak, 20.0 * std::log10 (*split.samplePeak));   // oversampled: the peaks lie between the samples
        }
        EXPECT_EQ (split.samplePeak, whole.samplePeak);
    }
}
