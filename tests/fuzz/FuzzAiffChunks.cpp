// Fuzz target: the AIFF chunk walk. What it keeps is never more than the
// file holds, and every chunk it keeps is whole (its header's size is what
// follows it).

#include "render/AiffChunks.h"

#include "FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream in (data, size, false);

    if (! AiffChunks::isAiff (in))
        return 0;

    const auto list = AiffChunks::read (in, (juce::int64) size);
    FUZZ_CHECK (list.bytes.getSize() <= size);

    // The kept bytes are a sequence of whole chunks, each padded to even.
    const auto* bytes = static_cast<const uint8_t*> (list.bytes.getData());
    size_t at = 0;
    int count = 0;
    while (at < list.bytes.getSize())
    {
        FUZZ_CHECK (at + 8 <= list.bytes.getSize());
        const auto body = (size_t) juce::ByteOrder::bigEndianInt (bytes + at + 4);
        at += 8 + body + (body & 1);
        ++count;
    }
    FUZZ_CHECK (at == list.bytes.getSize());
    FUZZ_CHECK (count == list.count);
    return 0;
}
