#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

namespace test
{
    /** Audio files as the framework's own writers and readers make and read
        them: the formats the renderer takes, encoded the usual way. */
    class AudioFiles
    {
    public:
        /** The buffer in the format that the file's extension names. */
        static juce::File write (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate, int bits);

        /** The buffer as the format's writer encodes it, or nothing where
            the format has no writer for these settings. */
        static std::string encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits,
                                   const juce::StringPairArray& metadata = {});

        /** A reader of the file by its extension, or null. */
        static std::unique_ptr<juce::AudioFormatReader> open (const juce::File& f);

        /** Every sample of the file (nothing if it does not read), and its
            rate, sample size and kind where asked for. */
        static juce::AudioBuffer<float> read (const juce::File& f, double* rate = nullptr, int* bits = nullptr, bool* isFloat = nullptr);

        AudioFiles() = delete;
    };
}
