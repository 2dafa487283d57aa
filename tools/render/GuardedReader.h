#pragma once

#include "render/FlacInput.h"
#include "render/BufferedInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** An input opened through the framework's readers without letting the
    file's own sizes and counts mislead them. Those readers believe every
    header: they allocate a chunk at the size it states (4 GiB for a damaged
    bext), read as many markers or comments as a count says from the bytes
    after the chunk, parse nested XML by recursion, divide by the bytes a
    stated sample size makes a frame, and hand the counts of cue points and
    notes they were told, not the entries they found, to the writers, which
    loop over them. Our own chunk walk looks first; what would mislead the
    reader is kept from it (see BufferedInput), refused, or
    corrected.

    Used for every input, by a render and by a batch measuring its files.
    Nothing here throws or prints. */
namespace GuardedReader
{
    struct Opened
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        BufferedInput* stream = nullptr;   // owned by the reader
        /** The reader, when the file is FLAC: it knows where the frames end. */
        FlacInput* flac = nullptr;
        /** Why the file cannot be rendered although it is audio, completing
            "input 'NAME' ..." ("has 4-bit samples, which cannot be read
            (8, 16, 24 or 32 bits)"); empty otherwise. */
        juce::String refusal;
        /** Chunks left out as damage ("chunk 'COMT' at byte 38 claims 65535
            comments in 12 bytes"), for a warning each. */
        juce::StringArray leftOut;
        /** Chunks the framework was not shown for their number of entries
            (see WavChunks::maxFrameworkMarkers): copied to a result of the
            recording's own format, left out of any other. */
        juce::StringArray heldBack;
    };

    /** The reader for the file `stream` reads, which is `length` bytes long;
        none when it is not a file the formats read, or when it is refused. */
    Opened open (juce::AudioFormatManager& formats, std::unique_ptr<BufferedInput> stream, juce::int64 length);
}
