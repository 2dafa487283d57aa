/*
 * Turns system bytes and strings into text a terminal can show without acting on it: printable
 * escapes control characters, and textOfBytes keeps valid UTF-8 whole but otherwise escapes every
 * byte from 0x80 up, so invalid input never reaches the framework's UTF-8 decoder.
 */
#include "render/SafeText.h"
#include "processor/StrictUtf8.h"

#include <cstring>

namespace SafeText
{
    juce::String printable (const juce::String& text)
    {
        juce::String result;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            // C0 controls, DEL and C1 controls; a tab, for one, becomes \x09.
            if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
                result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
            else
                result << juce::String::charToString (c);
        }
        return result;
    }

    bool isUtf8 (const char* bytes) { return StrictUtf8::isValid (bytes, std::strlen (bytes)); }

    juce::String textOfBytes (const char* bytes)
    {
        if (isUtf8 (bytes))
            return juce::String::fromUTF8 (bytes);

        juce::String result;
        for (auto* b = reinterpret_cast<const unsigned char*> (bytes); *b != 0; ++b)
            result << (*b < 0x80 ? juce::String::charToString ((juce::juce_wchar) *b)
                                 : "\\x" + juce::String::toHexString ((int) *b).toUpperCase().paddedLeft ('0', 2));
        return result;
    }
}
