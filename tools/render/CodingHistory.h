#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The record a Broadcast Wave file keeps of its processing: the coding
    history at the end of its bext chunk, a line for each application that
    coded or processed the audio (EBU Tech 3285; the lines' form is EBU R98's:
    "A=PCM,F=48000,W=24,M=mono,T=free text", each ending in CR LF).

    R98 lists sampling rates up to 48 kHz and word lengths up to 24 bits;
    FADGI's guideline reads it with the higher rates and W=32 (floating
    point) as well, which is how the renderer writes it: F= and W= are the
    output's own, whatever they are. Nothing here throws or prints. */
namespace CodingHistory
{
    /** The settings in force, for T=: the product and its version, the
        capsule and the wind cover, then the preset's name when the other
        four parameters are a preset's, or their values. Without commas,
        which separate a line's fields. */
    juce::String describeSettings (juce::AudioProcessorValueTreeState& state);

    /** The line for one processing, CR LF included. M= is mono, stereo or,
        for more channels, multitrack. */
    juce::String line (double rate, int bits, int numChannels, const juce::String& text);

    /** Appends `line` to the coding history of a bext chunk's body: after
        the history already there (its trailing NUL padding dropped, its
        last line ended if it was not), or after the chunk's fixed fields.
        A history that goes on after NUL padding (where readers stop) loses
        the padding, each stretch of it ending a line, and gets the line at
        its end; one whose bytes after a NUL are no text gets the line at
        that NUL, and keeps those bytes after it.
        False, with the body unchanged, when it is too short to be a bext
        or would grow beyond `maxBytes`. */
    bool append (juce::MemoryBlock& bextBody, const juce::String& line, size_t maxBytes);

    /** The size of a bext chunk's fixed fields, where the history starts. */
    constexpr size_t fixedBytes = 602;
}
