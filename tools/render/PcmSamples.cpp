/*
 * Codes float samples as the bytes of uncompressed WAV or AIFF audio. Every integer path goes
 * through toInt, which scales a sample to a full 32-bit integer, and store, which keeps that
 * integer's top bytes and lays them out in the file's byte order. packIntegers interleaves the
 * frames, packFloats writes WAV's little-endian IEEE floats, and pack picks one of them by depth
 * and layout. readBack repeats the integer path to predict what a reader decodes.
 */
#include "render/PcmSamples.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>

namespace
{
    inline int toInt (float source) noexcept
    {
        // Worked in double because the largest int is not exact in float, where it rounds up to
        // 2^31, so the product for a sample just under 1 could leave the int range.
        const double sample = source;
        if (sample <= -1.0)
            return std::numeric_limits<int>::min();
        if (sample >= 1.0)
            return std::numeric_limits<int>::max();
        return juce::roundToInt (std::numeric_limits<int>::max() * sample);
    }

    template <int bytes, bool bigEndian, bool unsignedBytes>
    inline void store (char* dest, int value) noexcept
    {
        // Keeps the top bits of the 32-bit value, as the framework's sample
        // converters do (an arithmetic shift: no rounding here).
        const auto v = (juce::uint32) (value >> (32 - 8 * bytes));
        // 8-bit WAV is unsigned with silence at 128, so the top byte's -128..127 becomes 0..255:
        // -1 gives 0 and 1 gives 255.
        if constexpr (bytes == 1)
            dest[0] = (char) (unsignedBytes ? (juce::uint8) (128 + (value >> 24)) : (juce::uint8) v);
        else
            for (int i = 0; i < bytes; ++i)
                dest[i] = (char) (juce::uint8) (v >> (8 * (bigEndian ? bytes - 1 - i : i)));
    }

    template <int bytes, bool bigEndian, bool unsignedBytes>
    void packIntegers (char* dest, const float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (numChannels == 1)
        {
            // Mono needs no interleaving, so the one channel pointer is read once.
            const auto* source = channels[0];
            for (int i = 0; i < numSamples; ++i, dest += bytes)
                store<bytes, bigEndian, unsignedBytes> (dest, toInt (source[i]));
            return;
        }

        // Frames follow one another, and each frame holds one sample of every channel in channel
        // order.
        for (int i = 0; i < numSamples; ++i)
            for (int c = 0; c < numChannels; ++c, dest += bytes)
                store<bytes, bigEndian, unsignedBytes> (dest, toInt (channels[c][i]));
    }

    void packFloats (char* dest, const float* const* channels, int numChannels, int numSamples) noexcept
    {
        static_assert (sizeof (float) == 4);
        // On a little-endian host a float's own bytes are already in WAV order, so a mono block is
        // copied whole.
        if (numChannels == 1 && ! juce::ByteOrder::isBigEndian())
        {
            std::memcpy (dest, channels[0], (size_t) numSamples * 4);
            return;
        }

        for (int i = 0; i < numSamples; ++i)
            for (int c = 0; c < numChannels; ++c, dest += 4)
            {
                juce::uint32 bits;
                // The bit pattern is copied rather than cast so that the float can be read as an
                // integer, and it is then written low byte first whatever the host's order.
                std::memcpy (&bits, channels[c] + i, 4);
                dest[0] = (char) (juce::uint8) bits;
                dest[1] = (char) (juce::uint8) (bits >> 8);
                dest[2] = (char) (juce::uint8) (bits >> 16);
                dest[3] = (char) (juce::uint8) (bits >> 24);
            }
    }
}

void PcmSamples::floatsToInts (int* dest, const float* source, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        dest[i] = toInt (source[i]);
}

float PcmSamples::readBack (float sample, int bits) noexcept
{
    // Example: 1.0 at 16 bits gives 2147483647 >> 16 = 32767, which reads back as 32767 / 32768,
    // just under full scale.
    const auto stored = toInt (sample) >> (32 - bits);
    return (float) ((double) stored / (double) (1LL << (bits - 1)));
}

void PcmSamples::pack (char* dest, const float* const* channels, int numChannels, int numSamples, int bits, Layout layout) noexcept
{
    const auto wav = layout == Layout::wav;

    switch (bits)
    {
        case 8:
            return wav ? packIntegers<1, false, true> (dest, channels, numChannels, numSamples)
                       : packIntegers<1, true, false> (dest, channels, numChannels, numSamples);
        case 16:
            return wav ? packIntegers<2, false, false> (dest, channels, numChannels, numSamples)
                       : packIntegers<2, true, false> (dest, channels, numChannels, numSamples);
        case 24:
            return wav ? packIntegers<3, false, false> (dest, channels, numChannels, numSamples)
                       : packIntegers<3, true, false> (dest, channels, numChannels, numSamples);
        // At 32 bits WAV stores IEEE floats while AIFF stores 32-bit integers.
        case 32:
            return wav ? packFloats (dest, channels, numChannels, numSamples)
                       : packIntegers<4, true, false> (dest, channels, numChannels, numSamples);
        // Any other depth leaves dest untouched.
        default:
            return;
    }
}
