#pragma once

#include <cstddef>

/** The renderer's standard streams. Its messages are UTF-8 text with "\n"
    line ends on every system; a terminal gets a progress line drawn with
    "\r" and the erase-line sequence ESC [ K. */
namespace Terminal
{
    /** Call once at the start. On Windows the streams are switched to
        binary, so that "\n" is not turned into "\r\n" (results written to
        stdout, such as --response -, are then the same bytes as the file),
        and a console is asked to understand the erase-line sequence. */
    void setUp();

    /** True when stderr is a terminal (a console on Windows), where a
        progress line may be drawn. */
    bool stderrIsTerminal();

    /** Writes to stderr with no buffer and no lock, all of it unless
        stderr fails: async-signal-safe on POSIX systems. */
    void writeToStderr (const char* text, std::size_t size) noexcept;
}
