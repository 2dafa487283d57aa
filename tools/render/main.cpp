// tessaroeq-render: runs the TessaroEQ processor over audio files offline.

#include "render/BatchRunner.h"
#include "render/CommandLine.h"
#include "render/RenderJob.h"
#include "render/RenderOptions.h"
#include "render/RunSignals.h"
#include "render/SafeFiles.h"
#include "render/Terminal.h"

#include <juce_events/juce_events.h>

#include <cstdio>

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

    RunSignals::endRenderOnSignal();

    // Fonts for the plot and the processor's change notifications need the
    // framework's message manager; no window is opened.
    juce::ScopedJuceInitialiser_GUI juce;
    return RenderJob (std::move (*parsed.options)).run();
}
