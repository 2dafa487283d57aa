#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

/** Ogg Vorbis's order of channels. From three to eight channels a Vorbis
    file feeds the same speakers as a FLAC file of that many (FLAC's order),
    but in an order of its own, the front left, centre and front right first
    and the LFE last, as Xiph lays out Vorbis channels. WAV and FLAC
    store channels in the order of their speaker bits, so a render between
    the two kinds moves each channel to its speaker's place.

    An order here is, for each channel of the result, the recording's
    channel it carries; empty where every channel stays where it is. */
namespace ChannelOrder
{
    /** The WAVE_FORMAT_EXTENSIBLE speaker bit of each channel of a Vorbis
        file of this many channels, in the file's order; empty for counts
        without a fixed layout. */
    std::vector<juce::uint32> vorbisSpeakers (int numChannels);

    /** The speakers of a Vorbis file of this many channels as a WAV mask
        (FLAC's for the same count); 0 where the count has no fixed layout. */
    juce::uint32 vorbisMask (int numChannels);

    /** Whether channels feeding the speakers of `mask`, in WAV's order, go
        to Vorbis's speakers in its order. Side surrounds stand in for rear
        ones where Vorbis has only a pair of surrounds (four to six
        channels), as they do in the 5.1 of most WAV files. A mask naming
        more speakers than there are channels counts its first ones. */
    bool fitsVorbisSpeakers (juce::uint32 mask, int numChannels);

    /** A Vorbis recording's channels in WAV's and FLAC's order. */
    std::vector<int> fromVorbis (int numChannels);

    /** Channels in WAV's and FLAC's order, feeding speakers that fit
        Vorbis's, in Vorbis's order. */
    std::vector<int> toVorbis (int numChannels);

    /** Whether the recording is read by the framework's Ogg Vorbis reader. */
    bool isVorbis (const juce::AudioFormatReader& reader);
}
