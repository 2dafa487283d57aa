// tessaroeq-render: runs the TessaroEQ processor over audio files offline.

#include "render/BatchRunner.h"
#include "render/CommandLine.h"
#include "render/RenderJob.h"
#include "render/RenderOptions.h"
#include "render/RunReport.h"
#include "render/RunSignals.h"
#include "render/SafeText.h"
#include "render/Terminal.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char* argv[])
{
    Terminal::setUp();
    RunReport::takeStatusDescriptor();

    if (const auto notText = CommandLine::firstNotUtf8 (argc, argv); notText > 0)
    {
        RunReport::error ("argument '" + SafeText::textOfBytes (argv[notText]) + "' is not UTF-8 text, which file names must be here");
        return RunReport::end (RenderOptions::usageError);
    }

    auto parsed = RenderOptions::parse (CommandLine::arguments (argc, argv));

    if (parsed.helpRequested)
    {
        std::fputs (RenderOptions::usage().toRawUTF8(), stdout);
        return RunReport::end (0);
    }

    if (! parsed.options)
    {
        RunReport::error (parsed.error);
        return RunReport::end (RenderOptions::usageError);
    }

    // A batch runs this program once per file and handles its own signals:
    // each render cleans up after itself, the batch waits for them.
    if (parsed.options->isBatch())
        return RunReport::end (BatchRunner (std::move (*parsed.options)).run());

    RunSignals::endRenderOnSignal();

    // Fonts for the plot and the processor's change notifications need the
    // framework's message manager; no window is opened.
    juce::ScopedJuceInitialiser_GUI juce;
    return RunReport::end (RenderJob (std::move (*parsed.options)).run());
}
