#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where decibels and frequencies sit in the response graph's area: the
    one place that the curve (TessaroAudioProcessor::buildResponsePath), the
    grid and its labels (ResponseGraphPainter) and the renderer's spectra
    take their positions from.

    The curve's scale puts 0 dB five sixths of the height below the top and
    spans -6.04 dB to +30.22 dB; the grid and its labels sit at the nominal
    6 dB steps of sixths of the height.

    The grid's frequency axis is logarithmic: ten octaves from 20 Hz across
    the area's width less an inset at each side. The curve does not use it:
    its 300 points (20 Hz times 2^(i/30)) are spread over the whole width. */
class ResponseGraphScale
{
public:
    /** The y of a linear magnitude on the curve. Zero, negative and
        non-finite magnitudes (nothing is designed before the first
        prepareToPlay) sit on the bottom edge rather than at infinity. */
    static float yForMagnitude (double magnitude, const juce::Rectangle<float>& area) noexcept;

    /** The x of the grid point i of n across the area's width. */
    static float xForGridPoint (int i, int n, const juce::Rectangle<float>& area) noexcept;

    static constexpr float lowestFrequency = 20.0f;
    static constexpr float octaves = 10.0f;
    static constexpr float frequencyInset = 20.0f;

    /** The x of a frequency on the grid's logarithmic axis; the grid's
        lines and labels stand at its whole pixel (truncated). */
    static float xForFrequency (double frequency, const juce::Rectangle<float>& area) noexcept;

    // clang-format off
    static constexpr int gridFrequencies[] { 20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800, 900,
                                             1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000 };
    static constexpr int labelFrequencies[] { 20, 50, 100, 500, 1000, 2000, 5000, 10000, 20000 };
    // clang-format on

    /** 0 dB, in sixths of the height below the top: the curve's zero line
        (yForMagnitude), its label, and the brighter one of the grid lines. */
    static constexpr int zeroDbSixths = 5;

    struct DecibelLabel
    {
        const char* text;
        double offsetInHeights;
    };
    // clang-format off
    static constexpr DecibelLabel decibelLabels[] { { "30 dB", 0.0 },        { "24 dB", 1.0 / 6.0 }, { "18 dB", 1.0 / 3.0 },
                                                    { "12 dB", 0.5 },        { "6 dB", 4.0 / 6.0 },  { "0 dB", zeroDbSixths / 6.0 },
                                                    { "-6 dB", 0.95 } };
    // clang-format on

    /** Horizontal grid lines at j sixths of the height, j = 1 to 5. */
    static constexpr int gridLineSixths = 5;
    static int gridLineY (int j, const juce::Rectangle<float>& area) noexcept;

    /** The brighter 0 dB line of the grid: grid line zeroDbSixths. */
    static int zeroLineY (const juce::Rectangle<float>& area) noexcept;

    ResponseGraphScale() = delete;
};
