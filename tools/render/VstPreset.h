#pragma once

#include <juce_core/juce_core.h>

/** The VST3 preset file (.vstpreset) as hosts save one for the plug-in, and
    the processor's state block inside it.

    Steinberg's layout, all integers little-endian: "VST3", an int32 version
    (1), the component's class ID as 32 ASCII hex digits and the int64 offset
    of the chunk list; then the chunks' data; then the list: "List", an int32
    count and, for each chunk, its four-character ID, int64 offset and int64
    size. The component state ('Comp') is what the plug-in's VST3 component
    saves: the processor's state block followed by the framework wrapper's
    private trailer (an int64 0, the wrapper's own tree, holding the host's
    bypass, its int64 size and "JUCEPrivateData"). The controller state
    ('Cont') is empty for this plug-in; 'Info' (the host's description of
    the preset) and other chunks are ignored.

    Reading trusts nothing in the file: every offset and size is checked
    against the file before it is used, and what is returned lies within
    the bytes given. Nothing here throws or prints. */
class VstPreset
{
public:
    /** Where the processor's state block lies in a preset, or why a preset
        holds none. */
    struct Reading
    {
        size_t offset = 0, size = 0;

        /** nullptr when the preset was read; otherwise what is wrong,
            completing "VST3 preset ...": "of another plug-in", "cut short". */
        const char* refusal = nullptr;
    };

    /** Bytes that begin as a preset does ("VST3"): a state block never does. */
    static bool looksLikePreset (const void* data, size_t size) noexcept;

    /** The processor's state block inside a preset's component state, with
        the wrapper's trailer removed when it is there. Whether those bytes
        are a good state block is the processor's to say. */
    static Reading read (const void* data, size_t size) noexcept;

    /** A preset of the plug-in holding this state block, byte for byte what
        a host saves once the plug-in holds it: the component state as the
        plug-in's VST3 component writes it (not bypassed), an empty
        controller state, no 'Info'. */
    static juce::MemoryBlock make (const void* stateBlock, size_t size);

    /** The plug-in component's class ID as presets carry it (hex digits in
        capitals; the same string on every system). */
    static juce::String componentClassId();

    /** A file name that asks for a preset: one ending in ".vstpreset", in
        any case. */
    static bool isPresetName (const juce::String& path);

    VstPreset() = delete;
};
