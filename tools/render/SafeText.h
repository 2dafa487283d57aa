#pragma once

#include <juce_core/juce_core.h>

/** Text from the system and from files, made safe to show on a terminal.
    Nothing here throws or prints. */
namespace SafeText
{
    /** Text safe to show on a terminal: control characters (which an
        argument can carry) are shown as \xNN instead of being sent raw. */
    juce::String printable (const juce::String& text);

    /** Bytes from the system (an argument, a name found in a folder) as
        text. They are UTF-8 on any current system, but a name from an older
        one can hold bytes that are not (Latin-1, say); the framework's
        strings read such bytes past their end. Those are given as \xNN
        instead, so the text is always whole, if not always the name. */
    juce::String textOfBytes (const char* bytes);

    /** True when the bytes are UTF-8 text that textOfBytes keeps as it is. */
    bool isUtf8 (const char* bytes);
}
