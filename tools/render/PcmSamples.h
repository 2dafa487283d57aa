#pragma once

#include <cstddef>

/** The renderer's own coding of floating-point samples as the bytes of an
    uncompressed file. The integer values are those the framework's writers
    would store (the float is scaled to a 32-bit integer, rounded, and its
    top bits kept), so a render is the same whichever way it is written.

    Nothing here throws or prints. */
namespace PcmSamples
{
    /** Scales to 32-bit integers: -1 and below to the smallest, 1 and above
        to the largest, the rest rounded to nearest. */
    void floatsToInts (int* dest, const float* source, int numSamples) noexcept;

    /** What a reader gets back for `sample` stored as an integer of `bits`
        (8 to 32) by floatsToInts and its top bits, 1 = full scale. */
    float readBack (float sample, int bits) noexcept;

    enum class Layout
    {
        wav,   // little-endian, 8-bit unsigned, 32-bit as IEEE float
        aiff   // big-endian, 8-bit signed, 32-bit as integers
    };

    /** Bytes of one frame of `numChannels` samples of `bits` each. */
    constexpr size_t bytesPerFrame (int numChannels, int bits) noexcept { return (size_t) numChannels * (size_t) (bits / 8); }

    /** Interleaves `numSamples` frames of the channels into `dest`, which
        holds bytesPerFrame() * numSamples bytes. `bits` is 8, 16, 24 or 32. */
    void pack (char* dest, const float* const* channels, int numChannels, int numSamples, int bits, Layout layout) noexcept;
}
