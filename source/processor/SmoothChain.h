#pragma once

#include "processor/BiquadCascade.h"
#include "processor/ChainDesign.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** The seven-stage filter chain as the audio thread runs it, with every
    change moving the sound only from the old setting to the new one.

    Switching a recursive filter's coefficients under a running signal is a
    step in its output, heard as a click, and a slider dragged through many
    designs as zipper noise. So a new design goes into a second chain, and
    the output crossfades from the chain in force to it over a short, smooth
    fade. The second chain starts from the first one's filter memory, not
    from silence: every stage the change leaves alone then gives exactly the
    samples it gave before, and a changed stage starts from the state of the
    signal it is filtering. A chain started from silence would have to ring
    in first, and the 70 Hz high-pass rings far longer than any fade: a
    thump at the lowest frequencies, larger than the change itself. For the
    same reason the chain keeps running under the host's bypass (its output
    unused), and the high-pass keeps running while the low cut is off (see
    BiquadCascade): whatever a change fades to is already settled.

    With nothing changing, one chain runs alone, exactly as a single chain
    would. Audio thread only, after prepare: no allocation, no lock. */
class SmoothChain
{
public:
    /** Length of every fade. Long enough that the fade's own modulation
        lies far below the audible band's top; short enough that a change is
        heard at once. */
    static constexpr double fadeSeconds = 0.01;

    SmoothChain();

    /** Sizes the scratch buffers and the fade's curve (not on the audio
        thread), sets the output gain to 1 and clears all filter memory. The
        next design applies at once. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);

    /** Clears all filter memory, ends any fade; the next design applies at once. */
    void reset() noexcept;

    /** False while a design fade is under way: the caller keeps the newest
        design until then. */
    bool canTakeDesign() const noexcept { return ! designFade.active; }

    /** Puts a design in force: at once before playback starts (after prepare
        or reset), through a crossfade once audio has been processed. The
        design in force, given again, changes nothing. */
    void setDesign (const ChainDesign& design) noexcept;

    /** Filters the buffer in place; `bypassed` is the host's bypass. */
    void process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    /** Clears the filter memory of the chain in force (its state went out
        of range). */
    void clearState() noexcept;

private:
    using Chain = BiquadCascade;

    struct Fade
    {
        bool active = false;
        int position = 0;
        float from = 0.0f, to = 1.0f;   // the weight of the new side at start and end
    };

    /** The weight of the fade's new side at a sample of the fade. */
    float weightAt (const Fade& fade, int sample) const noexcept;

    /** Runs the chain(s) over the buffer's samples from `start`, in place. */
    void processWet (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept;

    /** Mixes `other` into `out` along the fade, whose weight belongs to the
        side named. */
    enum class Weighted
    {
        buffer,
        other
    };
    void blend (float* out, const float* other, int length, const Fade& fade, Weighted weighted) const noexcept;

    std::array<Chain, 2> chains;
    int active = 0;
    int fadeLength = 882;
    bool applyAtOnce = true;

    // The fade's raised cosine, sample by sample (fadeLength + 1 values).
    std::vector<float> fadeCurve;

    Fade designFade;

    // Host bypass: the weight of the equalised signal, faded between 0 and 1.
    Fade wetFade { false, 0, 1.0f, 1.0f };
    bool bypassTarget = false;

    juce::AudioBuffer<float> newChainBuffer, dryBuffer;
};
