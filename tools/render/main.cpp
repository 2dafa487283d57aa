// tessaroeq-render: runs the TessaroEQ processor over audio files offline.

#include "render/BatchRunner.h"
#include "render/CommandLine.h"
#include "render/RenderJob.h"
#include "render/RenderOptions.h"
#include "render/SafeFiles.h"
#include "render/Terminal.h"
#include "render/TerminalSignals.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    // Called on a thread of its own (see TerminalSignals), where it may take
    // the lock that keeps partial files from being renamed meanwhile.
    void onTerminatingSignal (int signo)
    {
        const auto target = SafeFiles::removeAllPartialsForExit();
        auto line = "tessaroeq-render: error: interrupted by " + TerminalSignals::name (signo);
        if (! target.empty())
            line += "; '" + SafeFiles::printable (target).toStdString() + "' was left as it was";
        line += "\n";
        Terminal::writeToStderr (line.data(), line.size());
        std::_Exit (128 + signo);
    }

    // After a fault the process cannot be trusted to run a thread or take a
    // lock: the partial files are removed from the handler itself.
    extern "C" void onFault (int signo)
    {
        SafeFiles::removeAllPartialsFromSignalHandler();
        static const char message[] = "tessaroeq-render: error: internal fault (signal ";
        Terminal::writeToStderr (message, sizeof (message) - 1);
        char digits[4] { char ('0' + signo / 10 % 10), char ('0' + signo % 10), ')', '\n' };
        Terminal::writeToStderr (digits, sizeof (digits));
        std::_Exit (128 + signo);
    }
}

int main (int argc, char* argv[])
{
    Terminal::setUp();

    if (const auto notText = CommandLine::firstNotUtf8 (argc, argv); notText > 0)
    {
        std::fprintf (stderr, "tessaroeq-render: error: argument '%s' is not UTF-8 text, which file names must be here\n",
                      SafeFiles::printable (SafeFiles::textOfBytes (argv[notText])).toRawUTF8());
        return RenderOptions::usageError;
    }

    auto parsed = RenderOptions::parse (CommandLine::arguments (argc, argv));

    if (parsed.helpRequested)
    {
        std::fputs (RenderOptions::usage().toRawUTF8(), stdout);
        return 0;
    }

    if (! parsed.options)
    {
        std::fprintf (stderr, "tessaroeq-render: error: %s\n", SafeFiles::printable (parsed.error).toRawUTF8());
        return RenderOptions::usageError;
    }

    // A batch runs this program once per file and handles its own signals:
    // each render cleans up after itself, the batch waits for them.
    if (parsed.options->isBatch())
        return BatchRunner (std::move (*parsed.options)).run();

    if (TerminalSignals::endProcessWith (onTerminatingSignal))
        TerminalSignals::catchFaults (onFault);

    // Fonts for the plot and the processor's change notifications need the
    // framework's message manager; no window is opened.
    juce::ScopedJuceInitialiser_GUI juce;
    return RenderJob (std::move (*parsed.options)).run();
}
