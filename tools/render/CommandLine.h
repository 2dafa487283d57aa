#pragma once

#include <juce_core/juce_core.h>

/** The program's arguments (without its own name), whatever script they
    are written in. */
namespace CommandLine
{
    /** POSIX systems hand main() the bytes as typed, UTF-8 on any current
        system. On Windows main() gets them in the legacy code page, which
        cannot hold most names; they are taken from the wide command line. */
    juce::StringArray arguments (int argc, char* argv[]);

    /** The first argument that is not UTF-8 text (1 for the first), or 0. A
        file name in another encoding cannot be opened through the
        framework, which speaks UTF-8 only: such a command line is refused. */
    int firstNotUtf8 (int argc, char* argv[]);
}
