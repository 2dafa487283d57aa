/*
 * Draws the graph in a fixed order. paint fills the field, then draws the vertical frequency lines
 * with their labels, the horizontal decibel lines, the zero line and the decibel labels. It then
 * has the processor rebuild its response into the caller's path and strokes that path clipped to
 * the field. Every position on the field comes from ResponseGraphScale; only the sizes of the
 * label boxes are set here. The caller owns the path and gets the curve back in it.
 */
#include "editor/ResponseGraphPainter.h"
#include "processor/ResponseGraphScale.h"
#include "processor/TessaroAudioProcessor.h"

namespace
{
    const juce::Colour gridColour = juce::Colours::white.withAlpha (0.3f);
    const juce::Colour zeroLineColour = juce::Colours::white.withAlpha (0.8f);

    // Truncated to int because drawVerticalLine takes an integer x. The line and its label both
    // use this same value, so each label stays aligned with its line.
    int gridX (int frequency, const juce::Rectangle<float>& area)
    {
        return (int) ResponseGraphScale::xForFrequency (frequency, area);
    }
}

juce::String ResponseGraphPainter::frequencyLabel (int frequency)
{
    // The integer division drops the fraction, so 1500 would read "1kHz". Values below 1000 stay
    // in hertz: 500 gives "500Hz", and 20000 gives "20kHz".
    return frequency < 1000 ? juce::String (frequency) + "Hz" : juce::String (frequency / 1000) + "kHz";
}

void ResponseGraphPainter::paint (juce::Graphics& g, const TessaroAudioProcessor& processor,
                                  const juce::Rectangle<float>& area, juce::Path& responsePath)
{
    paintField (g, area);
    paintGrid (g, area);

    // Emptied first, so only this paint's curve is stroked, whatever the path held before.
    responsePath.clear();
    processor.buildResponsePath (responsePath, area);
    paintCurve (g, area, responsePath);
}

void ResponseGraphPainter::paintField (juce::Graphics& g, const juce::Rectangle<float>& area)
{
    g.setColour (juce::Colours::black);
    g.fillRect (area);
    g.drawRoundedRectangle (area, 5.0f, 4.0f);
}

void ResponseGraphPainter::paintFrequencyGrid (juce::Graphics& g, const juce::Rectangle<float>& area)
{
    const auto y = area.getY(), h = area.getHeight();

    for (auto f : ResponseGraphScale::gridFrequencies)
    {
        g.setColour (gridColour);
        g.drawVerticalLine (gridX (f, area), y, y + h);
    }

    for (auto f : ResponseGraphScale::labelFrequencies)
    {
        g.setColour (juce::Colours::black);
        // The 40-pixel box starts 22 pixels left of the line and is right-justified, so the text
        // ends 18 pixels right of the line. It sits 5 pixels below the field, which is why the
        // area around the field must be light.
        g.drawFittedText (frequencyLabel (f), gridX (f, area) - 22, (int) (y + h + 5.0f),
                          40, 15, juce::Justification::right, 1, 0.0f);
    }
}

void ResponseGraphPainter::paintGrid (juce::Graphics& g, const juce::Rectangle<float>& area)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    paintFrequencyGrid (g, area);

    for (int j = 1; j <= ResponseGraphScale::gridLineSixths; ++j)
    {
        g.setColour (gridColour);
        g.drawHorizontalLine (ResponseGraphScale::gridLineY (j, area), x, x + w);
    }

    g.setColour (zeroLineColour);
    g.drawHorizontalLine (ResponseGraphScale::zeroLineY (area), x, x + w);

    g.setColour (juce::Colours::white);
    for (const auto& label : ResponseGraphScale::decibelLabels)
        g.drawFittedText (label.text, (int) (w - margin - 4.0f), (int) ((double) (y + 2.0f) + (double) h * label.offsetInHeights),
                          50, 14, juce::Justification::right, 1, 0.0f);
}

void ResponseGraphPainter::paintCurve (juce::Graphics& g, const juce::Rectangle<float>& area, const juce::Path& responsePath)
{
    g.setColour (juce::Colour (curveColour));
    // The clip is saved and restored so it bounds only the curve, which may run past the field.
    // Drawing done after paintCurve is not clipped.
    g.saveState();
    g.reduceClipRegion ((int) area.getX(), (int) area.getY(), (int) area.getWidth(), (int) area.getHeight());
    g.strokePath (responsePath, juce::PathStrokeType (2.0f));
    g.restoreState();
}
