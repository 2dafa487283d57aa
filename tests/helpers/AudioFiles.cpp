/*
 * Encodes float buffers with the framework's own audio format writers, either to a file or to a
 * string, and reads files back through a format manager that has the basic formats registered.
 * write picks the format from the file's extension and passes the buffer to encode. read opens the
 * file through open and copies every sample out, reporting the rate, sample size and kind through
 * whichever pointers are not null.
 */
#include "helpers/AudioFiles.h"

namespace test
{
    juce::File AudioFiles::write (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto bytes = encode (*formats.findFormatForFileExtension (target.getFileExtension()), audio, rate, bits);
        target.replaceWithData (bytes.data(), bytes.size());
        return target;
    }

    std::string AudioFiles::encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits,
                                    const juce::StringPairArray& metadata)
    {
        juce::MemoryBlock encoded;
        {
            // The writer is scoped so that it is destroyed, finishing its output, before the
            // block's bytes are copied below.
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (encoded, false), rate,
                                                                                     (unsigned int) audio.getNumChannels(), bits, metadata, 0));
            if (writer == nullptr)
                return {};
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return { static_cast<const char*> (encoded.getData()), encoded.getSize() };
    }

    std::unique_ptr<juce::AudioFormatReader> AudioFiles::open (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f));
    }

    juce::AudioBuffer<float> AudioFiles::read (const juce::File& f, double* rate, int* bits, bool* isFloat)
    {
        const auto reader = open (f);
        if (reader == nullptr)
            return {};
        // The buffer is sized to the whole length, so one read fills it; a file of no samples
        // gives an empty buffer.
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        if (rate != nullptr)
            *rate = reader->sampleRate;
        if (bits != nullptr)
            *bits = (int) reader->bitsPerSample;
        if (isFloat != nullptr)
            *isFloat = reader->usesFloatingPointData;
        return buffer;
    }
}
