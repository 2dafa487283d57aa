#include "render/SafeText.h"

#include <gtest/gtest.h>

// Names and arguments reach the renderer as bytes. Only text that is UTF-8
// by the standard's rules is taken as it is; anything else is shown with
// its bytes escaped, and never read past its end.
TEST (TextOfBytes, OnlyStrictUtf8IsTakenAsItIs)
{
    struct Case
    {
        const char* what;
        const char* bytes;
        bool utf8;
        const char* shown;   // what textOfBytes makes of it, as UTF-8
    };
    // clang-format off
    const Case cases[] {
        { "plain ASCII",                     "take 1.wav",           true,  "take 1.wav" },
        { "two-, three- and four-byte forms", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa6", true, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa6" },
        { "the last code point",             "\xf4\x8f\xbf\xbf",     true,  "\xf4\x8f\xbf\xbf" },
        { "Latin-1",                         "caf\xe9.wav",          false, "caf\\xE9.wav" },
        { "an overlong NUL",                 "a\xc0\x80z",           false, "a\\xC0\\x80z" },
        { "an overlong slash",               "\xe0\x80\xaf",         false, "\\xE0\\x80\\xAF" },
        { "an overlong four-byte form",      "\xf0\x8f\xbf\xbf",     false, "\\xF0\\x8F\\xBF\\xBF" },
        { "a surrogate",                     "\xed\xa0\x80",         false, "\\xED\\xA0\\x80" },
        { "past U+10FFFF",                   "\xf4\x90\x80\x80",     false, "\\xF4\\x90\\x80\\x80" },
        { "a lone continuation byte",        "\x80",                 false, "\\x80" },
        { "a sequence cut by the end",       "ab\xe2\x82",           false, "ab\\xE2\\x82" },
        { "a sequence cut by ASCII",         "\xe2" "a",             false, "\\xE2" "a" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        EXPECT_EQ (SafeText::isUtf8 (c.bytes), c.utf8) << c.what;
        EXPECT_EQ (SafeText::textOfBytes (c.bytes), juce::String::fromUTF8 (c.shown)) << c.what;
    }
}
