#include "render/BufferedInput.h"
#include "render/FileDescriptor.h"

#include <cstring>

BufferedInput::BufferedInput (int fileDescriptor, juce::int64 totalLength)
    : fd (fileDescriptor), length (totalLength), buffer (readAheadBytes)
{
}

BufferedInput::~BufferedInput() { FileDescriptor::close (fd); }

int BufferedInput::readAt (char* dest, int size, juce::int64 offset, bool& failed)
{
    int total = 0;
    failed = false;
    while (total < size)
    {
        const auto n = FileDescriptor::readAt (fd, dest + total, (size_t) (size - total), offset + total);
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        total += (int) n;
    }
    return total;
}

int BufferedInput::read (void* destBuffer, int maxBytesToRead)
{
    // Decoders ask for a few kilobytes at a time; a system call for each
    // would cost more than the decoding. So reads come from a buffer that is
    // refilled a large stretch at a time, and large requests go straight to
    // the file. A disk error counts only where the bytes were asked for: a
    // stretch read ahead ends before the bad spot, and the next refill
    // starts there.
    auto* dest = static_cast<char*> (destBuffer);
    int total = 0;

    while (total < maxBytesToRead)
    {
        const auto at = position + total;
        const auto wanted = (int) juce::jmin ((juce::int64) (maxBytesToRead - total), juce::jmax ((juce::int64) 0, visibleLength() - at));

        // Past the end nothing is asked of the disk: a reader that trusts
        // a count from the file can ask for thousands of entries there.
        if (at >= visibleLength())
            break;

        if (at >= bufferStart && at < bufferStart + bufferFill)
        {
            const auto n = (int) juce::jmin ((juce::int64) wanted, bufferStart + bufferFill - at);
            std::memcpy (dest + total, buffer.data() + (at - bufferStart), (size_t) n);
            total += n;
            continue;
        }

        bool failed = false;

        if (wanted < readAheadBytes)
        {
            bufferStart = at;
            bufferFill = readAt (buffer.data(), readAheadBytes, at, failed);
            if (bufferFill > 0)
                continue;
            if (! failed)
                break;   // the end of the file
            // The stretch failed as a whole: read just the bytes asked for.
        }

        const auto n = readAt (dest + total, wanted, at, failed);
        total += n;
        if (failed)
            ioError = true;
        if (n < wanted)
            break;
    }

    // Sorted, so that a file with thousands of such chunks costs a
    // search, not a pass over all of them, for every read.
    for (auto id = std::lower_bound (disguised.begin(), disguised.end(), position - 3);
         id != disguised.end() && *id < position + total; ++id)
        for (juce::int64 i = juce::jmax (*id, position); i < juce::jmin (*id + 4, position + total); ++i)
            dest[i - position] = "JUNK"[i - *id];

    position += total;

    juce::int64 none = -1;
    if (total < maxBytesToRead)
        shortReadAt.compare_exchange_strong (none, position);

    return total;
}

bool BufferedInput::setPosition (juce::int64 newPosition)
{
    position = lastSeekPosition = juce::jmax ((juce::int64) 0, newPosition);
    return true;
}
