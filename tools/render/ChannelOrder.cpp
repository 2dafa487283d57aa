/*
 * Maps channels between Ogg Vorbis's order and the speaker-bit order of WAV and FLAC.
 * vorbisSpeakers is the single table: vorbisMask ORs its bits, fromVorbis sorts its channel
 * indices by bit, and toVorbis inverts that permutation. fitsVorbisSpeakers compares a file's mask
 * against the same table.
 */
#include "render/ChannelOrder.h"

#include <algorithm>
#include <numeric>

std::vector<juce::uint32> ChannelOrder::vorbisSpeakers (int numChannels)
{
    enum : juce::uint32
    {
        frontLeft = 0x1,
        frontRight = 0x2,
        centre = 0x4,
        lfe = 0x8,
        rearLeft = 0x10,
        rearRight = 0x20,
        rearCentre = 0x100,
        sideLeft = 0x200,
        sideRight = 0x400
    };
    // Counts 1 and 2 and anything above 8 fall to the empty default, so vorbisMask gives 0 for
    // them and fitsVorbisSpeakers refuses them.
    switch (numChannels)
    {
        case 3: return { frontLeft, centre, frontRight };
        case 4: return { frontLeft, frontRight, rearLeft, rearRight };
        case 5: return { frontLeft, centre, frontRight, rearLeft, rearRight };
        case 6: return { frontLeft, centre, frontRight, rearLeft, rearRight, lfe };
        case 7: return { frontLeft, centre, frontRight, sideLeft, sideRight, rearCentre, lfe };
        case 8: return { frontLeft, centre, frontRight, sideLeft, sideRight, rearLeft, rearRight, lfe };
        default: return {};
    }
}

juce::uint32 ChannelOrder::vorbisMask (int numChannels)
{
    juce::uint32 mask = 0;
    for (const auto speaker : vorbisSpeakers (numChannels))
        mask |= speaker;
    return mask;
}

bool ChannelOrder::fitsVorbisSpeakers (juce::uint32 mask, int numChannels)
{
    constexpr juce::uint32 rearPair = 0x30, sidePair = 0x600;
    const auto vorbis = vorbisMask (numChannels);
    if (vorbis == 0)
        return false;

    // A mask naming more speakers than there are channels gives the first
    // of them, as everywhere else.
    juce::uint32 named = 0;
    // Bits are taken lowest first, so with 3 channels a mask of 0x10F keeps 0x7 and drops the LFE
    // and rear centre.
    for (int bit = 0, found = 0; bit < 32 && found < numChannels; ++bit)
        if ((mask & (1u << bit)) != 0)
        {
            named |= 1u << bit;
            ++found;
        }
    mask = named;

    // The sides sort after the LFE as the rears do: the order is the same.
    return mask == vorbis || ((vorbis & sidePair) == 0 && (vorbis & rearPair) == rearPair && mask == ((vorbis & ~rearPair) | sidePair));
}

std::vector<int> ChannelOrder::fromVorbis (int numChannels)
{
    // The Vorbis channels sorted by their speaker bits: WAV's order.
    const auto speakers = vorbisSpeakers (numChannels);
    std::vector<int> order (speakers.size());
    std::iota (order.begin(), order.end(), 0);
    // For 3 channels the speakers are {1, 4, 2}, so the order becomes {0, 2, 1}: the result's
    // second channel carries the recording's third.
    std::sort (order.begin(), order.end(), [&speakers] (int a, int b) { return speakers[(size_t) a] < speakers[(size_t) b]; });
    // Four channels already sort to {0, 1, 2, 3}, so no reordering is needed and the empty order
    // says so.
    if (std::is_sorted (order.begin(), order.end()))
        return {};
    return order;
}

std::vector<int> ChannelOrder::toVorbis (int numChannels)
{
    const auto from = fromVorbis (numChannels);
    std::vector<int> order (from.size());
    // An empty order from fromVorbis leaves this one empty too.
    for (size_t wav = 0; wav < from.size(); ++wav)
        order[(size_t) from[wav]] = (int) wav;
    return order;
}

bool ChannelOrder::isVorbis (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == juce::OggVorbisAudioFormat().getFormatName();
}
