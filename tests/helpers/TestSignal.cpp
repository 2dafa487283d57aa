/*
 * Builds the buffers the renderer's tests feed it, the same on every run: sine gives each channel
 * a tone of its own, and noisyTones adds one seeded noise stream on top of the sine it builds.
 */
#include "helpers/TestSignal.h"
#include "helpers/ProcessorHelpers.h"

#include <cmath>

namespace test
{
    juce::AudioBuffer<float> TestSignal::sine (int channels, int frames, float amplitude, float step)
    {
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, amplitude * std::sin (step * (float) (i * (c + 1))));
        return buffer;
    }

    juce::AudioBuffer<float> TestSignal::noisyTones (int channels, int frames)
    {
        // One stream of noise, channel after channel.
        const auto noise = test::noise (channels * frames, channels * 31 + frames);
        auto buffer = sine (channels, frames, 0.2f, 0.01f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, 0.2f * noise.getSample (0, c * frames + i) + buffer.getSample (c, i));
        return buffer;
    }
}
