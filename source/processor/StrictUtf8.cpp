/*
 * Walks the bytes up to `length` or the first NUL, returning false at the first lead byte or
 * continuation byte outside RFC 3629's ranges.
 */
#include "processor/StrictUtf8.h"

bool StrictUtf8::isValid (const char* text, size_t length) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + length;

    while (p < end && *p != 0)
    {
        const auto lead = *p++;
        if (lead < 0x80)
            continue;

        int following = 0;
        unsigned char low = 0x80, high = 0xbf;   // the range of the first continuation byte
        // C0 and C1 leads are refused because they only encode overlong two-byte forms; stray
        // continuation bytes (80 to BF) and F5 upward fall to the final else.
        if (lead >= 0xc2 && lead <= 0xdf)
            following = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            following = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;    // no overlong forms
            high = lead == 0xed ? 0x9f : 0xbf;   // no surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            following = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;    // no overlong forms
            high = lead == 0xf4 ? 0x8f : 0xbf;   // nothing past U+10FFFF
        }
        else
            return false;

        // A sequence cut off by `length` fails at p == end, and a NUL inside it fails the range
        // check, so E0 9F is refused.
        for (int i = 0; i < following; ++i, ++p)
            if (p == end || *p < (i == 0 ? low : 0x80) || *p > (i == 0 ? high : 0xbf))
                return false;
    }
    return true;
}
