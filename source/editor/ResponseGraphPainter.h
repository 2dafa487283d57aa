#pragma once

#include "juce_misc/palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TessaroAudioProcessor;

/** Draws the response graph: the black field with its frequency and decibel
    grid and labels, and the processor's combined response as a crimson
    curve clipped to the field. The editor draws its graph with it, and the
    command-line renderer draws its plots (and the frequency grid of its
    spectra) with it, so all look the same. Positions on the field come from
    ResponseGraphScale. */
class ResponseGraphPainter
{
public:
    /** The field, in the editor and in the renderer's pictures. */
    static constexpr float fieldWidth = 952.0f;
    static constexpr float fieldHeight = 250.0f;
    /** Around the field in the renderer's pictures, as in the editor's window. */
    static constexpr float margin = 24.0f;
    static constexpr juce::uint32 curveColour = velmoor::juce_misc::palette::crimson;

    /** The field with its top left corner here. */
    static juce::Rectangle<float> fieldAt (float x, float y) noexcept { return { x, y, fieldWidth, fieldHeight }; }

    /** The field in a picture of the renderer: margin from the top left. */
    static juce::Rectangle<float> plotField() noexcept { return fieldAt (margin, margin); }

    /** Field, grid, labels and curve. The frequency labels go below the
        field (20 pixels), in black: the area around it should be light. */
    static void paint (juce::Graphics& g, const TessaroAudioProcessor& processor,
                       const juce::Rectangle<float>& area, juce::Path& responsePath);

    static void paintField (juce::Graphics& g, const juce::Rectangle<float>& area);
    static void paintGrid (juce::Graphics& g, const juce::Rectangle<float>& area);
    static void paintCurve (juce::Graphics& g, const juce::Rectangle<float>& area, const juce::Path& responsePath);

    /** The vertical lines of the grid, and their labels below the field. */
    static void paintFrequencyGrid (juce::Graphics& g, const juce::Rectangle<float>& area);

    /** "20Hz", "500Hz", "1kHz", "20kHz". */
    static juce::String frequencyLabel (int frequency);

    ResponseGraphPainter() = delete;
};
