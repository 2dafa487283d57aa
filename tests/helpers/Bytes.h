#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>

namespace test
{
    /** The integer fields of files the tests make by hand, kept in a
        std::string: the one writer and reader of both byte orders behind the
        RIFF, IFF, FLAC and tag builders. */
    class Bytes
    {
    public:
        /** The lowest count bytes of value, least significant first (RIFF). */
        static std::string le (juce::uint64 value, int count);

        /** The lowest count bytes of value, most significant first (IFF, FLAC). */
        static std::string be (juce::uint64 value, int count);

        /** One byte for each value. */
        static std::string of (std::initializer_list<int> values);

        static void setLe (std::string& bytes, size_t at, juce::uint64 value, int count);
        static void setBe (std::string& bytes, size_t at, juce::uint64 value, int count);

        static juce::uint64 getLe (const std::string& bytes, size_t at, int count);
        static juce::uint64 getBe (const std::string& bytes, size_t at, int count);

        Bytes() = delete;
    };
}
