/*
 * Packs and unpacks unsigned integers of one to eight bytes in either byte order, keeping only the
 * lowest count bytes. The set functions overwrite bytes in place through le and be, and the get
 * functions undo them.
 */
#include "helpers/Bytes.h"

namespace test
{
    std::string Bytes::le (juce::uint64 value, int count)
    {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += (char) (value >> (8 * i));
        return s;
    }

    std::string Bytes::be (juce::uint64 value, int count)
    {
        std::string s;
        // Most significant byte first: be (4096, 2) gives 0x10 0x00.
        for (int i = count - 1; i >= 0; --i)
            s += (char) (value >> (8 * i));
        return s;
    }

    std::string Bytes::of (std::initializer_list<int> values)
    {
        std::string s;
        for (auto v : values)
            s += (char) v;
        return s;
    }

    void Bytes::setLe (std::string& bytes, size_t at, juce::uint64 value, int count)
    {
        bytes.replace (at, (size_t) count, le (value, count));
    }

    void Bytes::setBe (std::string& bytes, size_t at, juce::uint64 value, int count)
    {
        bytes.replace (at, (size_t) count, be (value, count));
    }

    juce::uint64 Bytes::getLe (const std::string& bytes, size_t at, int count)
    {
        juce::uint64 value = 0;
        // Walks from the last byte down so that it lands least significant: bytes 0x45 0x23 give
        // 0x2345.
        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | (juce::uint8) bytes[at + (size_t) i];
        return value;
    }

    juce::uint64 Bytes::getBe (const std::string& bytes, size_t at, int count)
    {
        juce::uint64 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | (juce::uint8) bytes[at + (size_t) i];
        return value;
    }
}
