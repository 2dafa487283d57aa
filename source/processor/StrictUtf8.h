#pragma once

#include <cstddef>

/** UTF-8 as RFC 3629 has it: no overlong forms (C0 80 for a NUL), no
    surrogates, nothing past U+10FFFF. The framework's own check lets
    overlong forms through, and its string conversion then sizes and copies
    them differently: a name holding one overran the string it was copied
    into, and a state block holding one came back from the XML writer as
    bytes that are no UTF-8 at all, so that the next save was unreadable.
    Text from outside (state blocks, file names, arguments) is checked
    with this before the framework sees it. */
namespace StrictUtf8
{
    /** Whether the bytes up to `length` or the first NUL are UTF-8. */
    bool isValid (const char* text, size_t length) noexcept;
}
