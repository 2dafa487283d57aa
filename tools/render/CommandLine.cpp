/*
 * Builds the program's arguments, without its own name, as framework strings: on Windows from the
 * wide command line, otherwise (or when that cannot be split) from argv's bytes. It also finds the
 * first argv entry that is not UTF-8, so the caller can refuse the command line.
 */
#include "render/CommandLine.h"
#include "render/SafeText.h"

#if defined(_WIN32)
 #include <windows.h>

 #include <shellapi.h>
#endif

namespace CommandLine
{
    juce::StringArray arguments (int argc, char* argv[])
    {
        juce::StringArray arguments;

#if defined(_WIN32)
        int count = 0;
        if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
        {
            // Starting at 1 drops the program's own name, as the argv loop below does.
            for (int i = 1; i < count; ++i)
                arguments.add (juce::String (wide[i]));
            LocalFree (wide);
            return arguments;
        }
#endif

        // Also reached on Windows when CommandLineToArgvW fails.
        for (int i = 1; i < argc; ++i)
            arguments.add (SafeText::textOfBytes (argv[i]));
        return arguments;
    }

    int firstNotUtf8 (int argc, char* argv[])
    {
#if defined(_WIN32)
        juce::ignoreUnused (argc, argv);   // taken from the wide command line
#else
        for (int i = 1; i < argc; ++i)
            if (! SafeText::isUtf8 (argv[i]))
                return i;
#endif
        // On Windows this is always 0.
        return 0;
    }
}
