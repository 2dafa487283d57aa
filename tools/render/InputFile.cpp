/*
 * Opens a path for reading and returns its descriptor only for a regular file no larger than
 * maxSize. Otherwise it closes the descriptor, returns -1 and puts the reason in whyNot, which
 * completes a sentence about the input.
 */
#include "render/InputFile.h"
#include "render/FileDescriptor.h"
#include "render/FileIdentity.h"

namespace InputFile
{
    int openRegularFile (const juce::String& argument, juce::int64 maxSize, juce::String& whyNot, juce::int64* size)
    {
        const auto fd = FileDescriptor::openForReading (argument.toStdString());
        if (fd < 0)
        {
            whyNot = FileDescriptor::lastErrorWasMissing() ? "does not exist" : juce::String ("cannot be read: ") + FileDescriptor::lastError();
            return -1;
        }

        const auto info = FileIdentity::ofDescriptor (fd);
        if (info.kind != FileIdentity::Kind::regular)
        {
            whyNot = info.kind == FileIdentity::Kind::folder ? "is a folder" : "is not a regular file (a FIFO, device or socket)";
            FileDescriptor::close (fd);
            return -1;
        }

        // A negative maxSize means there is no limit.
        if (maxSize >= 0 && info.size > maxSize)
        {
            whyNot = "is too large (" + juce::String ((juce::int64) info.size) + " bytes; at most " + juce::String (maxSize) + ")";
            FileDescriptor::close (fd);
            return -1;
        }

        // size is optional and is written only on success.
        if (size != nullptr)
            *size = info.size;
        return fd;
    }
}
