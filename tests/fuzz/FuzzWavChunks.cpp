// Fuzz target: the WAV/RF64 chunk walk, and the writer round trip: the
// chunks read, written into a file around a little audio and read again,
// come back the same, in the same order. What is read is never more than
// the file holds.

#include "render/WavChunks.h"

#include "FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream in (data, size, false);

    if (! WavChunks::isWave (in))
        return 0;

    const auto list = WavChunks::read (in, (juce::int64) size);

    size_t bodies = 0;
    juce::MemoryBlock fmtBody;
    for (const auto& chunk : list.chunks)
    {
        bodies += chunk.body.getSize();
        if (chunk.is ("fmt "))
            fmtBody = chunk.body;
    }
    FUZZ_CHECK (bodies <= size);

    // The writer, with the list as the renderer passes it.
    if (fmtBody.getSize() < 16)
    {
        const uint8_t pcm[16] = { 1, 0, 1, 0, 0x80, 0xbb, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0 };
        fmtBody = juce::MemoryBlock (pcm, sizeof (pcm));
    }

    constexpr juce::uint64 dataBytes = 6;
    const auto trailer = WavChunks::trailer (list, dataBytes);
    const auto header = WavChunks::header (list, fmtBody, dataBytes, trailer.getSize());
    FUZZ_CHECK (header.getSize() == WavChunks::headerBytes (list, fmtBody.getSize()));

    juce::MemoryOutputStream file;
    file.write (header.getData(), header.getSize());
    const char audio[dataBytes] = {};
    file.write (audio, dataBytes);
    file.write (trailer.getData(), trailer.getSize());

    juce::MemoryInputStream written (file.getData(), file.getDataSize(), false);
    FUZZ_CHECK (WavChunks::isWave (written));
    const auto again = WavChunks::read (written, (juce::int64) file.getDataSize());
    FUZZ_CHECK (again.damage.isEmpty());

    // Every chunk kept the first time is there again, in its order (the
    // writer's own fmt and data stand where the input's were).
    size_t next = 0;
    for (const auto& chunk : list.chunks)
    {
        if (chunk.is ("fmt ") || chunk.is ("data"))
            continue;

        while (next < again.chunks.size() && (again.chunks[next].is ("fmt ") || again.chunks[next].is ("data")))
            ++next;

        FUZZ_CHECK (next < again.chunks.size());
        FUZZ_CHECK (std::memcmp (again.chunks[next].id, chunk.id, 4) == 0);
        FUZZ_CHECK (again.chunks[next].body == chunk.body);
        ++next;
    }

    return 0;
}
