// What measuring the loudness of a render's result costs, sample by sample:
// libebur128 fed half a second at a time, as the renderer's meter feeds it,
// in the modes a Broadcast Wave file's figures need (integrated loudness;
// with range and the momentary and short-term maxima; the true peak). Set
// against BM_ProcessBlock's cost per sample: the library's loudness filter
// is one recursion from the first sample to the last, which no second core
// can share, so it alone bounds how fast a render with loudness can be.
// Run with `make bench`.

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    void BM_LoudnessOfAResult (benchmark::State& state)
    {
        constexpr unsigned long rate = 48000;
        constexpr size_t stretch = rate / 2;
        const int modes[] { EBUR128_MODE_I, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S, EBUR128_MODE_TRUE_PEAK };
        const auto mode = modes[state.range (0)];

        // A tone with noise, at about -20 dBFS.
        std::vector<float> audio (stretch);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.1f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / rate) + noise (random);

        auto* meter = ebur128_init (1, rate, mode);
        for (auto _ : state)
            benchmark::DoNotOptimize (ebur128_add_frames_float (meter, audio.data(), stretch));
        ebur128_destroy (&meter);

        state.SetItemsProcessed (state.iterations() * (int64_t) stretch);
        state.counters["ns_per_sample"] = benchmark::Counter ((double) stretch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

// 0: integrated loudness; 1: with range and maxima; 2: true peak.
BENCHMARK (BM_LoudnessOfAResult)->DenseRange (0, 2);
