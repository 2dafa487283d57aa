/*
 * Measures the long-term spectrum of audio and draws two such spectra, before and after, as one
 * graph image. Samples pushed per channel fill overlapping Hann-windowed frames; each frame is
 * transformed and its bin powers are added to one sum shared by all channels. averagePower divides
 * that sum by the frame count and a full-scale reference. drawSpectra smooths each result into
 * sixth-octave bands and plots them on the response graph's frequency axis over an 80 dB scale.
 */
#include "render/Spectrum.h"
#include "editor/ResponseGraphPainter.h"
#include "juce_misc/palette.h"
#include "processor/ResponseGraphScale.h"

#include <algorithm>
#include <cmath>

// Each channel has its own pending frame and fill count, but there is a single sum, so the frames
// of every channel go into one average.
LongTermSpectrum::LongTermSpectrum (int numChannels)
    : window ((size_t) frameSize), scratch ((size_t) frameSize * 2),
      pending ((size_t) numChannels, std::vector<float> ((size_t) frameSize)), filled ((size_t) numChannels, 0),
      sum ((size_t) numBins, 0.0)
{
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) frameSize,
                                                              juce::dsp::WindowingFunction<float>::hann, false);
}

// The channel must be below the count given to the constructor. Blocks may be any size: each frame
// is transformed as soon as it is full, so none waits for the next call.
void LongTermSpectrum::push (int channel, const float* samples, int numSamples)
{
    auto& frame = pending[(size_t) channel];
    auto& count = filled[(size_t) channel];

    while (numSamples > 0)
    {
        const auto n = std::min (numSamples, frameSize - count);
        std::copy (samples, samples + n, frame.begin() + count);
        count += n;
        samples += n;
        numSamples -= n;

        if (count == frameSize)
        {
            transform (frame);
            // The second half starts the next frame.
            std::copy (frame.begin() + hopSize, frame.end(), frame.begin());
            count = frameSize - hopSize;
        }
    }
}

void LongTermSpectrum::transform (std::vector<float>& frame)
{
    for (int i = 0; i < frameSize; ++i)
        scratch[(size_t) i] = frame[(size_t) i] * window[(size_t) i];
    std::fill (scratch.begin() + frameSize, scratch.end(), 0.0f);

    fft.performFrequencyOnlyForwardTransform (scratch.data(), true);

    // The transform leaves magnitudes in the bins, so squaring gives power; the sum is kept in
    // double so that a long recording's many small additions keep their precision.
    for (int k = 0; k < numBins; ++k)
        sum[(size_t) k] += (double) scratch[(size_t) k] * (double) scratch[(size_t) k];
    ++frames;
}

std::vector<double> LongTermSpectrum::averagePower()
{
    // Input shorter than one frame never reached a transform: each channel's partial frame is
    // padded with silence and transformed once, so even a short clip gets a spectrum, and a
    // channel given no samples adds a silent frame to the average.
    if (frames == 0)
    {
        for (size_t c = 0; c < pending.size(); ++c)
        {
            std::fill (pending[c].begin() + filled[c], pending[c].end(), 0.0f);
            transform (pending[c]);
        }
    }

    // A sine of amplitude 1 gives a peak of (sum of the window) / 2.
    double windowSum = 0.0;
    for (auto w : window)
        windowSum += w;
    // Dividing by this squared peak puts a full-scale sine's bin at a power of 1, that is 0 dB.
    const auto fullScale = (windowSum / 2.0) * (windowSum / 2.0);

    std::vector<double> power ((size_t) numBins, 0.0);
    if (frames > 0)
        for (int k = 0; k < numBins; ++k)
            power[(size_t) k] = sum[(size_t) k] / (double) frames / fullScale;
    return power;
}

//==============================================================================
namespace
{
    constexpr float rangeDb = 80.0f;

    /** Mean power over a sixth of an octave around f. Where that band is
        narrower than a bin (the lowest octaves), the power is interpolated
        between the two bins around f instead. */
    double smoothedPower (const std::vector<double>& power, double f, double sampleRate)
    {
        const auto binWidth = sampleRate / LongTermSpectrum::frameSize;
        const auto last = (int) power.size() - 1;
        // The band runs from a semitone below f to a semitone above, a sixth of an octave: with 10
        // Hz bins and f = 1000 Hz, lo = ceil(94.39) = 95 and hi = floor(105.95) = 105, so eleven
        // bins are averaged.
        const auto lo = juce::jlimit (0, last, (int) std::ceil (f * std::pow (2.0, -1.0 / 12.0) / binWidth));
        const auto hi = juce::jlimit (0, last, (int) std::floor (f * std::pow (2.0, 1.0 / 12.0) / binWidth));

        if (hi - lo < 2)
        {
            const auto position = juce::jlimit (0.0, (double) last, f / binWidth);
            // Capping below at last - 1 keeps below + 1 in range; at the top end t becomes 1 and
            // the last bin's power is returned. This needs at least two bins.
            const auto below = juce::jmin ((int) position, last - 1);
            const auto t = position - below;
            return power[(size_t) below] * (1.0 - t) + power[(size_t) below + 1] * t;
        }

        double total = 0.0;
        for (int k = lo; k <= hi; ++k)
            total += power[(size_t) k];
        return total / (hi - lo + 1);
    }
}

juce::Image drawSpectra (const std::vector<double>& before, const std::vector<double>& after, double sampleRate,
                         const juce::String& beforeName, const juce::String& afterName)
{
    constexpr float margin = ResponseGraphPainter::margin;
    const auto field = ResponseGraphPainter::plotField();
    juce::Image image (juce::Image::ARGB, (int) (field.getWidth() + 2 * margin), (int) (field.getBottom() + 20.0f + margin), true);

    const auto top = field.getY() + 8.0f, bottom = field.getBottom() - 8.0f;
    const auto xOf = [&] (double f) { return ResponseGraphScale::xForFrequency (f, field); };

    // The top of the scale: the loudest band of either curve, rounded up to 10 dB.
    const auto highestHz = std::min (20000.0, sampleRate / 2.0);
    std::vector<double> frequencies;
    // Points a 48th of an octave apart, up to 20 kHz or the Nyquist frequency when that is lower.
    for (double f = ResponseGraphScale::lowestFrequency; f <= highestHz; f *= std::pow (2.0, 1.0 / 48.0))
        frequencies.push_back (f);

    double loudest = -300.0;
    for (const auto* power : { &before, &after })
        for (auto f : frequencies)
            loudest = std::max (loudest, 10.0 * std::log10 (std::max (smoothedPower (*power, f, sampleRate), 1.0e-30)));
    // A loudest band of -23.4 dB, for instance, gives a top of -20 dB.
    const auto topDb = (float) (10.0 * std::ceil (loudest / 10.0));
    const auto yOf = [&] (double db) {
        // Maps topDb to the top edge and 80 dB below it to the bottom; quieter bands are clamped
        // to the bottom.
        return juce::jlimit (top, bottom, top + (bottom - top) * (float) ((topDb - db) / rangeDb));
    };

    juce::Graphics g (image);
    g.fillAll (juce::Colour (velmoor::juce_misc::palette::lightGrey));
    ResponseGraphPainter::paintField (g, field);
    g.setFont (juce::Font (14.0f));

    ResponseGraphPainter::paintFrequencyGrid (g, field);

    // The decibel grid: the spectra's own scale, from the loudest band down.
    const auto gridColour = juce::Colours::white.withAlpha (0.3f);
    // Nine lines, from topDb down to exactly 80 dB below it; each step is a whole ten, so the
    // float comparison lands on the last line.
    for (float db = topDb; db >= topDb - rangeDb; db -= 10.0f)
    {
        const auto y = yOf (db);
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, field.getX(), field.getRight());
        g.setColour (juce::Colours::white);
        g.drawFittedText (juce::String ((int) db) + " dB", (int) (field.getRight() - 58.0f), (int) y - 14, 50, 14,
                          juce::Justification::right, 1, 0.0f);
    }

    struct Curve
    {
        const std::vector<double>& power;
        juce::Colour colour;
        juce::String name;
    };
    const Curve curves[] { { before, juce::Colours::lightgrey, beforeName },
                           { after, juce::Colour (ResponseGraphPainter::curveColour).brighter (0.4f), afterName } };

    // The clip keeps the curves inside the plot field; the state is restored before the key, which
    // is drawn without it.
    g.saveState();
    g.reduceClipRegion (field.toNearestInt());
    for (const auto& curve : curves)
    {
        juce::Path path;
        for (auto f : frequencies)
        {
            const auto db = 10.0 * std::log10 (std::max (smoothedPower (curve.power, f, sampleRate), 1.0e-30));
            const juce::Point<float> p { xOf (f), yOf (db) };
            if (f == frequencies.front())
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        g.setColour (curve.colour);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }
    g.restoreState();

    // The key, at the top near 400 Hz, where a dish recording rarely peaks.
    auto y = field.getY() + 10.0f;
    for (const auto& curve : curves)
    {
        g.setColour (curve.colour);
        g.fillRect (xOf (400.0), y + 6.0f, 24.0f, 3.0f);
        g.setColour (juce::Colours::white);
        g.drawText (curve.name, (int) xOf (400.0) + 32, (int) y, 400, 15, juce::Justification::left, true);
        y += 18.0f;
    }
    return image;
}
