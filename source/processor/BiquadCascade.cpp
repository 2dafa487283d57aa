#include "processor/BiquadCascade.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

BiquadCascade::BiquadCascade()
{
    // Every stage starts as a second-order flat set, so a stage's memory has
    // the same two values whether it is flat or designed.
    for (auto& stage : stages)
        stage = ChainDesign::flat;
}

void BiquadCascade::setDesign (const ChainDesign& design) noexcept
{
    // Assigning an array into an existing coefficient object reuses its
    // storage: no allocation on the audio thread.
    // The low cut's sections run whether it is on or not (see the class
    // comment): they always hold its design.
    stages[0] = design.highPass[0];
    stages[1] = design.highPass[1];
    for (size_t stage = 2; stage < stages.size(); ++stage)
        stages[stage] = design.stages[stage];

    designed = design.stages;
    designedHighPass = design.highPass;
    lowCutOn = design.lowCutOn;
}

bool BiquadCascade::holdsDesign (const ChainDesign& design) const noexcept
{
    return design.lowCutOn == lowCutOn && design.stages == designed && design.highPass == designedHighPass;
}

void BiquadCascade::reset() noexcept
{
    memory.fill ({});
}

void BiquadCascade::process (float* samples, int numSamples) noexcept
{
#if TESSARO_CASCADE_SSE2
    BiquadCascade* const chains[] { this };
    float* const outputs[] { samples };

    if (lowCutOn)
        runWavefront<true> (chains, outputs, numSamples);
    else
        runWavefront<false> (chains, outputs, numSamples);

    clearHiddenOverflow();
#else
    processPerSample (samples, numSamples);
#endif
}

void BiquadCascade::clearHiddenOverflow() noexcept
{
    if (lowCutOn)
        return;

    for (size_t k = 0; k < 2; ++k)
        if (! std::isfinite (memory[k].lv1) || ! std::isfinite (memory[k].lv2))
            memory[k] = {};
}

void BiquadCascade::processTwo (BiquadCascade& a, float* samples, BiquadCascade& b, float* bOutput, int numSamples) noexcept
{
#if TESSARO_CASCADE_SSE2
    BiquadCascade* const chains[] { &a, &b };
    float* const outputs[] { samples, bOutput };

    if (a.lowCutOn)
    {
        if (b.lowCutOn)
            runWavefront<true, true> (chains, outputs, numSamples);
        else
            runWavefront<true, false> (chains, outputs, numSamples);
    }
    else
    {
        if (b.lowCutOn)
            runWavefront<false, true> (chains, outputs, numSamples);
        else
            runWavefront<false, false> (chains, outputs, numSamples);
    }

    a.clearHiddenOverflow();
    b.clearHiddenOverflow();
#else
    std::copy (samples, samples + juce::jmax (0, numSamples), bOutput);
    a.processPerSample (samples, numSamples);
    b.processPerSample (bOutput, numSamples);
#endif
}

void BiquadCascade::processPerSample (float* samples, int numSamples) noexcept
{
    if (lowCutOn)
        run<true> (samples, numSamples);
    else
        run<false> (samples, numSamples);

    clearHiddenOverflow();
}

template <bool lowCutIsOn>
void BiquadCascade::run (float* samples, int numSamples) noexcept
{
    // A local copy, so that the compiler can keep the memory in registers:
    // nothing the loop writes through `samples` can alias it.
    struct Section
    {
        float b0, b1, b2, a1, a2, lv1, lv2;
    };

    std::array<Section, numStages> sections;

    for (size_t k = 0; k < sections.size(); ++k)
    {
        // b0, b1, b2, a1, a2, already divided by a0.
        const auto* c = stages[k].getRawCoefficients();
        sections[k] = { c[0], c[1], c[2], c[3], c[4], memory[k].lv1, memory[k].lv2 };
    }

    const auto tick = [] (Section& s, float input) noexcept {
        // The framework filter's expressions, in its order of evaluation.
        const auto output = (input * s.b0) + s.lv1;
        s.lv1 = (input * s.b1) - (output * s.a1) + s.lv2;
        s.lv2 = (input * s.b2) - (output * s.a2);
        return output;
    };

    const auto outputGain = gain;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto lowCut = tick (sections[1], tick (sections[0], samples[i]));
        auto value = lowCutIsOn ? lowCut : samples[i];

        for (size_t k = 2; k < sections.size(); ++k)
            value = tick (sections[k], value);

        samples[i] = value * outputGain;
    }

    for (size_t k = 0; k < sections.size(); ++k)
    {
        auto& s = sections[k];
        juce::dsp::util::snapToZero (s.lv1);
        juce::dsp::util::snapToZero (s.lv2);
        memory[k] = { s.lv1, s.lv2 };
    }
}

#if TESSARO_CASCADE_SSE2
namespace
{
    // Lanes move up by one: lane i + 1 gets lane i, lane 0 gets `first`.
    inline __m128 shiftIn (__m128 lanes, __m128 first) noexcept
    {
        return _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (lanes), 4)), first);
    }

    inline __m128 select (__m128 mask, __m128 ifSet, __m128 otherwise) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, ifSet), _mm_andnot_ps (mask, otherwise));
    }

    // Where a chain's stages sit in its two vectors of four lanes. With the
    // low cut on, the second vector continues the first: stages 0 to 5 in
    // order. With it off, the first vector holds stages 2 to 5 and takes the
    // input, and the second holds the low cut's two stages, which take the
    // input as well and whose output goes nowhere.
    constexpr size_t slotOf (bool lowCutOn, size_t stage) noexcept
    {
        return lowCutOn ? stage : (stage >= 2 ? stage - 2 : 4 + stage);
    }

    // The step at which the stage in a slot works on the block's first sample.
    constexpr int depthOf (bool lowCutOn, size_t slot) noexcept
    {
        return lowCutOn ? (int) slot : (int) (slot % 4);
    }

    // The chain's output: its last stage, where it sits and how deep.
    constexpr size_t outputSlotOf (bool lowCutOn) noexcept { return slotOf (lowCutOn, 5); }
}

template <bool... lowCutOn>
void BiquadCascade::runWavefront (BiquadCascade* const* chains, float* const* outputs, int numSamples) noexcept
{
    // Stage k works on sample t - k at step t, so at every step all stages
    // work at once, one per vector lane, and stage k + 1 takes the output
    // stage k gave at the step before. Each lane does the framework filter's
    // operations in its order, on single floats, exactly as the scalar loop
    // does: the samples are the same to the bit. What is gained is that the
    // stages no longer queue for the arithmetic units one after another;
    // what remains is each stage's own recursion. Two chains (a crossfade)
    // are two more vectors in the same steps: their recursions overlap too.
    constexpr size_t numChains = sizeof...(lowCutOn);
    constexpr bool on[numChains] { lowCutOn... };
    constexpr size_t vectors = 2 * numChains;
    constexpr size_t width = 4 * vectors;
    constexpr int deepest = (lowCutOn || ...) ? 5 : 3;

    alignas (16) float coefficients[5][width] {};
    alignas (16) float state[2][width] {};
    alignas (16) int depths[width] {};
    float gains[numChains] {};

    for (size_t c = 0; c < numChains; ++c)
    {
        const auto& chain = *chains[c];
        gains[c] = chain.gain;

        for (size_t k = 0; k < (size_t) numStages; ++k)
        {
            const auto slot = 8 * c + slotOf (on[c], k);
            const auto* raw = chain.stages[k].getRawCoefficients();
            for (size_t i = 0; i < 5; ++i)
                coefficients[i][slot] = raw[i];
            state[0][slot] = chain.memory[k].lv1;
            state[1][slot] = chain.memory[k].lv2;
        }

        for (size_t slot = 0; slot < 8; ++slot)
            depths[8 * c + slot] = depthOf (on[c], slot);
    }

    __m128 b0[vectors], b1[vectors], b2[vectors], a1[vectors], a2[vectors], lv1[vectors], lv2[vectors], out[vectors];
    __m128i depth[vectors];

    for (size_t v = 0; v < vectors; ++v)
    {
        b0[v] = _mm_load_ps (coefficients[0] + 4 * v);
        b1[v] = _mm_load_ps (coefficients[1] + 4 * v);
        b2[v] = _mm_load_ps (coefficients[2] + 4 * v);
        a1[v] = _mm_load_ps (coefficients[3] + 4 * v);
        a2[v] = _mm_load_ps (coefficients[4] + 4 * v);
        lv1[v] = _mm_load_ps (state[0] + 4 * v);
        lv2[v] = _mm_load_ps (state[1] + 4 * v);
        out[v] = _mm_setzero_ps();
        depth[v] = _mm_load_si128 (reinterpret_cast<const __m128i*> (depths + 4 * v));
    }

    // The first chain works in place: sample t is read at step t, and no
    // output is written before its step `deepest` has passed.
    const float* const input = outputs[0];

    // One step of the wavefront. Where `masked`, lanes with no sample of
    // this block at this step (the first and last steps) keep their memory.
    // Always inlined, whatever the optimisation level: as a call, the
    // registers that hold the filters would go through memory every step.
    const auto step = [&](int t, auto masked) __attribute__ ((always_inline))
    {
        constexpr bool isMasked = decltype (masked)::value;
        const auto x = _mm_set_ss (! isMasked || t < numSamples ? input[t] : 0.0f);

        __m128 in[vectors];
 #pragma GCC unroll 8
        for (size_t v = 0; v < vectors; ++v)
        {
            const auto continues = v % 2 == 1 && on[v / 2];
            const auto previous = out[v == 0 ? 0 : v - 1];
            in[v] = shiftIn (out[v], continues ? _mm_shuffle_ps (previous, previous, _MM_SHUFFLE (3, 3, 3, 3)) : x);
        }

 #pragma GCC unroll 8
        for (size_t v = 0; v < vectors; ++v)
        {
            // The framework filter's expressions, in its order of evaluation.
            const auto output = _mm_add_ps (_mm_mul_ps (in[v], b0[v]), lv1[v]);
            const auto next1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (in[v], b1[v]), _mm_mul_ps (output, a1[v])), lv2[v]);
            const auto next2 = _mm_sub_ps (_mm_mul_ps (in[v], b2[v]), _mm_mul_ps (output, a2[v]));

            if constexpr (isMasked)
            {
                // A lane has a sample when 0 <= t - depth < numSamples.
                const auto position = _mm_sub_epi32 (_mm_set1_epi32 (t), depth[v]);
                const auto active = _mm_castsi128_ps (_mm_and_si128 (_mm_cmpgt_epi32 (position, _mm_set1_epi32 (-1)),
                                                                     _mm_cmplt_epi32 (position, _mm_set1_epi32 (numSamples))));
                lv1[v] = select (active, next1, lv1[v]);
                lv2[v] = select (active, next2, lv2[v]);
            }
            else
            {
                lv1[v] = next1;
                lv2[v] = next2;
            }

            out[v] = output;
        }

 #pragma GCC unroll 2
        for (size_t c = 0; c < numChains; ++c)
        {
            const auto slot = outputSlotOf (on[c]);
            const auto sample = t - depthOf (on[c], slot);

            if (! isMasked || (sample >= 0 && sample < numSamples))
            {
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, out[2 * c + slot / 4]);
                outputs[c][sample] = lanes[slot % 4] * gains[c];
            }
        }
    };

    // Every stage has a sample from step `deepest` to step numSamples - 1.
    const auto steps = numSamples + deepest;
    const auto fullFrom = juce::jmin (deepest, steps), fullTo = juce::jmax (fullFrom, numSamples);

    for (int t = 0; t < fullFrom; ++t)
        step (t, std::true_type {});
    for (int t = fullFrom; t < fullTo; ++t)
        step (t, std::false_type {});
    for (int t = fullTo; t < steps; ++t)
        step (t, std::true_type {});

    for (size_t v = 0; v < vectors; ++v)
    {
        _mm_store_ps (state[0] + 4 * v, lv1[v]);
        _mm_store_ps (state[1] + 4 * v, lv2[v]);
    }

    for (size_t c = 0; c < numChains; ++c)
    {
        for (size_t k = 0; k < (size_t) numStages; ++k)
        {
            const auto slot = 8 * c + slotOf (on[c], k);
            auto s1 = state[0][slot], s2 = state[1][slot];
            juce::dsp::util::snapToZero (s1);
            juce::dsp::util::snapToZero (s2);
            chains[c]->memory[k] = { s1, s2 };
        }
    }
}
#endif
