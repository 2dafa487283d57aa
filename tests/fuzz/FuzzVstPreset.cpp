// Fuzz target: a VST3 preset file as --settings reads it (VstPreset::read).
// After any input: what it returns lies within the input, after the
// preset's header; a preset made from those bytes reads back to the same
// bytes; and any bytes, made into a preset as --save-settings does, read
// back to themselves.

#include "render/VstPreset.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>

namespace
{
    /** The bytes a reading of a preset gives back are these bytes. */
    bool readsBackAs (const juce::MemoryBlock& preset, const uint8_t* bytes, size_t size)
    {
        const auto reading = VstPreset::read (preset.getData(), preset.getSize());
        return reading.refusal == nullptr && reading.size == size
            && (size == 0 || std::memcmp (static_cast<const uint8_t*> (preset.getData()) + reading.offset, bytes, size) == 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Settings files are read whole up to 64 KiB.
    if (size > 65536)
        return -1;

    const auto reading = VstPreset::read (data, size);

    if (reading.refusal == nullptr)
    {
        FUZZ_CHECK (VstPreset::looksLikePreset (data, size));
        FUZZ_CHECK (reading.offset >= 48 && reading.offset <= size && reading.size <= size - reading.offset);

        const auto* state = data + reading.offset;
        FUZZ_CHECK (readsBackAs (VstPreset::make (state, reading.size), state, reading.size));
    }

    FUZZ_CHECK (readsBackAs (VstPreset::make (data, size), data, size));
    return 0;
}
