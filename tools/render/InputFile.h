#pragma once

#include <juce_core/juce_core.h>

/** Opening the files a run reads, written so that a run can never hang on
    or damage what it is given: an input is opened without blocking and
    only when it is a regular file. Nothing here throws or prints; failures
    come back as one-line messages. */
namespace InputFile
{
    /** Opens an existing regular file for reading without ever waiting on a
        FIFO or device. Returns the descriptor, or -1 with a message that
        follows "'<argument>' ..." (e.g. "is a folder"). A file larger than
        maxSize (when not negative) is refused. */
    int openRegularFile (const juce::String& argument, juce::int64 maxSize, juce::String& whyNot, juce::int64* size = nullptr);
}
