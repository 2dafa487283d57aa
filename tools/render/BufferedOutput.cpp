#include "render/BufferedOutput.h"
#include "render/FileDescriptor.h"

BufferedOutput::BufferedOutput (int fileDescriptor) : fd (fileDescriptor)
{
    buffer.reserve (1 << 18);
}

BufferedOutput::~BufferedOutput() { drain(); }

bool BufferedOutput::writeAt (const char* data, size_t size, juce::int64 offset)
{
    size_t done = 0;
    while (done < size)
    {
        const auto n = FileDescriptor::writeAt (fd, data + done, size - done, offset + (juce::int64) done);
        if (n <= 0)
        {
            failure->store (true);
            return false;
        }
        done += (size_t) n;
    }

    startWriteback (offset + (juce::int64) size);
    return true;
}

void BufferedOutput::startWriteback (juce::int64 writtenTo)
{
    // The file is synced before it is renamed into place. Left to the
    // end, that sync waits for every byte of the file at once; handing
    // each finished stretch to the disk as it is written lets the device
    // work while the audio is still being processed, and the final sync
    // only waits for the last stretch. This only starts the writing: it
    // neither waits nor reports errors, which the final sync still does.
    constexpr juce::int64 stretch = 8 << 20;

    // A write further back (a header, at the end) is left to the sync.
    if (writtenTo - writebackFrom >= stretch)
    {
        FileDescriptor::startWriteback (fd, writebackFrom, writtenTo - writebackFrom);
        writebackFrom = writtenTo;
    }
}

bool BufferedOutput::drain()
{
    if (! buffer.empty())
        writeAt (buffer.data(), buffer.size(), bufferStart);

    buffer.clear();
    bufferStart = position;
    return ! failure->load();
}

void BufferedOutput::flush() { drain(); }

bool BufferedOutput::setPosition (juce::int64 newPosition)
{
    drain();
    position = bufferStart = newPosition;
    return true;
}

bool BufferedOutput::write (const void* data, size_t numBytes)
{
    if (failure->load())
        return false;

    if (buffer.size() + numBytes > buffer.capacity() && ! drain())
        return false;

    if (numBytes >= buffer.capacity())
    {
        const auto ok = writeAt (static_cast<const char*> (data), numBytes, position);
        position += (juce::int64) numBytes;
        bufferStart = position;
        return ok;
    }

    buffer.insert (buffer.end(), static_cast<const char*> (data), static_cast<const char*> (data) + numBytes);
    position += (juce::int64) numBytes;
    return true;
}
