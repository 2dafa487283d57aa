#include "render/VstPreset.h"

#include <juce_data_structures/juce_data_structures.h>

#include <TessaroIdentity.h>

#include <cstring>
#include <string>

namespace
{
    constexpr size_t idBytes = 4, classIdBytes = 32;
    constexpr size_t headerBytes = idBytes + 4 + classIdBytes + 8;   // 48
    constexpr size_t listOffsetAt = headerBytes - 8;
    constexpr size_t listHeaderBytes = idBytes + 4;
    constexpr size_t entryBytes = idBytes + 8 + 8;

    // Steinberg's own reader keeps at most 128 entries; hosts write two or three.
    constexpr juce::int32 maxEntries = 128;

    // The framework's VST3 wrapper: the first two words of its component's
    // class ID (DECLARE_CLASS_IID of JuceVST3Component), and the name that
    // ends its private trailer of the component state and names its tree.
    constexpr const char* wrapperClassWords = "ABCDEF019182FAEB";
    constexpr const char* privateDataId = "JUCEPrivateData";
    constexpr size_t privateDataIdBytes = 15;
    static_assert (std::char_traits<char>::length (privateDataId) == privateDataIdBytes);

    static_assert (std::char_traits<char>::length (tessaro::identity::manufacturerCode) == 4
                   && std::char_traits<char>::length (tessaro::identity::pluginCode) == 4);

    juce::uint64 le64 (const juce::uint8* p) noexcept { return juce::ByteOrder::littleEndianInt64 (p); }

    bool sameId (const juce::uint8* p, const char* id) noexcept { return std::memcmp (p, id, idBytes) == 0; }

    VstPreset::Reading refuse (const char* why) noexcept
    {
        VstPreset::Reading r;
        r.refusal = why;
        return r;
    }

    /** The component's class ID: the wrapper's two words, then the
        manufacturer's and the plug-in's four-character codes, each read as
        a big-endian word. Steinberg's string form prints the four words in
        order on every system (on Windows the ID's bytes are ordered as a
        GUID's, and its string form puts them back). */
    void classIdDigits (char (&digits)[classIdBytes]) noexcept
    {
        std::memcpy (digits, wrapperClassWords, 16);

        size_t at = 16;
        for (const auto* code : { tessaro::identity::manufacturerCode, tessaro::identity::pluginCode })
        {
            for (int i = 0; i < 4; ++i)
            {
                const auto byte = (juce::uint8) code[i];
                digits[at++] = "0123456789ABCDEF"[byte >> 4];
                digits[at++] = "0123456789ABCDEF"[byte & 15];
            }
        }
    }

    /** The class ID's hex digits in either case, as Steinberg's reader
        takes them. */
    bool isOurClass (const juce::uint8* p) noexcept
    {
        char ours[classIdBytes];
        classIdDigits (ours);

        for (size_t i = 0; i < classIdBytes; ++i)
        {
            const auto c = (char) p[i];
            if ((c >= 'a' && c <= 'f' ? (char) (c - 'a' + 'A') : c) != ours[i])
                return false;
        }

        return true;
    }
}

bool VstPreset::looksLikePreset (const void* data, size_t size) noexcept
{
    return data != nullptr && size >= idBytes && sameId (static_cast<const juce::uint8*> (data), "VST3");
}

VstPreset::Reading VstPreset::read (const void* data, size_t size) noexcept
{
    if (! looksLikePreset (data, size))
        return refuse ("without its header");

    const auto* bytes = static_cast<const juce::uint8*> (data);

    // The version is not looked at: Steinberg's reader does not either, and
    // 1 is the only one there has been.
    if (size < headerBytes)
        return refuse ("cut short");

    if (! isOurClass (bytes + idBytes + 4))
        return refuse ("of another plug-in");

    // The list follows the chunks' data, and is the end of what a host
    // writes: a list past the end is what a file cut short shows.
    const auto listOffset = le64 (bytes + listOffsetAt);

    if (listOffset < headerBytes)
        return refuse ("whose chunk list is damaged");
    if (listOffset > size || size - listOffset < listHeaderBytes)
        return refuse ("cut short");

    const auto* list = bytes + listOffset;
    const auto count = (juce::int32) juce::ByteOrder::littleEndianInt (list + idBytes);

    if (! sameId (list, "List") || count < 1 || count > maxEntries)
        return refuse ("whose chunk list is damaged");
    if ((size - listOffset - listHeaderBytes) / entryBytes < (size_t) count)
        return refuse ("cut short");

    // Every chunk lies between the header and the list, and no two share a
    // byte: anything else is a list that lies.
    struct Chunk
    {
        const juce::uint8* id;
        juce::uint64 offset, size;
    };
    Chunk chunks[maxEntries];

    for (juce::int32 i = 0; i < count; ++i)
    {
        const auto* entry = list + listHeaderBytes + (size_t) i * entryBytes;
        const Chunk c { entry, le64 (entry + idBytes), le64 (entry + idBytes + 8) };

        if (c.offset < headerBytes || c.offset > listOffset || c.size > listOffset - c.offset)
            return refuse ("whose chunk list points outside the chunks' data");

        for (juce::int32 j = 0; j < i; ++j)
            if (c.size > 0 && chunks[j].size > 0 && c.offset < chunks[j].offset + chunks[j].size
                && chunks[j].offset < c.offset + c.size)
                return refuse ("whose chunks overlap");

        chunks[i] = c;
    }

    const Chunk* component = nullptr;

    for (juce::int32 i = 0; i < count; ++i)
    {
        if (sameId (chunks[i].id, "Comp"))
        {
            if (component != nullptr)
                return refuse ("whose chunk list is damaged");
            component = &chunks[i];
        }
    }

    if (component == nullptr)
        return refuse ("without a component state");

    Reading r;
    r.offset = (size_t) component->offset;
    r.size = (size_t) component->size;

    // The wrapper's trailer, read from its end as the wrapper reads it:
    // the name, the size of the tree before it, and an int64 before that.
    constexpr auto trailerEnd = privateDataIdBytes + 8;
    const auto* state = bytes + r.offset;

    if (r.size >= trailerEnd && std::memcmp (state + r.size - privateDataIdBytes, privateDataId, privateDataIdBytes) == 0)
    {
        const auto treeBytes = le64 (state + r.size - trailerEnd);

        if (r.size < trailerEnd + 8 || treeBytes > r.size - trailerEnd - 8)
            return refuse ("whose component state is damaged");

        r.size -= trailerEnd + (size_t) treeBytes + 8;
    }

    return r;
}

juce::MemoryBlock VstPreset::make (const void* stateBlock, size_t size)
{
    // The component state, as the wrapper's getState writes it for a
    // processor without a bypass parameter of its own.
    juce::MemoryOutputStream component;
    component.write (stateBlock, size);
    component.writeInt64 (0);

    const auto treeStart = component.getDataSize();
    juce::ValueTree privateData (privateDataId);
    privateData.setProperty ("Bypass", false, nullptr);
    privateData.writeToStream (component);

    component.writeInt64 ((juce::int64) (component.getDataSize() - treeStart));
    component.write (privateDataId, privateDataIdBytes);

    const auto componentBytes = (juce::int64) component.getDataSize();
    const auto controllerOffset = (juce::int64) headerBytes + componentBytes;

    juce::MemoryOutputStream preset;
    preset.write ("VST3", idBytes);
    preset.writeInt (1);
    char classId[classIdBytes];
    classIdDigits (classId);
    preset.write (classId, classIdBytes);
    preset.writeInt64 (controllerOffset);   // the controller state is empty: the list follows
    preset.write (component.getData(), component.getDataSize());

    preset.write ("List", idBytes);
    preset.writeInt (2);
    preset.write ("Comp", idBytes);
    preset.writeInt64 ((juce::int64) headerBytes);
    preset.writeInt64 (componentBytes);
    preset.write ("Cont", idBytes);
    preset.writeInt64 (controllerOffset);
    preset.writeInt64 (0);

    return preset.getMemoryBlock();
}

juce::String VstPreset::componentClassId()
{
    char digits[classIdBytes];
    classIdDigits (digits);
    return juce::String (digits, classIdBytes);
}

bool VstPreset::isPresetName (const juce::String& path)
{
    return path.endsWithIgnoreCase (".vstpreset");
}
