#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace test
{
    /** The recordings the renderer's tests feed it, the same on every run. */
    class TestSignal
    {
    public:
        /** amplitude * sin (step * i * (c + 1)): each channel c a tone of its own. */
        static juce::AudioBuffer<float> sine (int channels, int frames, float amplitude, float step);

        /** Noise (test::noise at 0.2, its seed from the size) under the
            tones of sine (channels, frames, 0.2f, 0.01f). */
        static juce::AudioBuffer<float> noisyTones (int channels, int frames);

        TestSignal() = delete;
    };
}
