// Fuzz target: the renderer's command line (arguments separated by zero
// bytes). A parse either fails with one line (as printed: the arguments it
// quotes may hold any character) or gives values in range.

#include "render/CommandLine.h"
#include "render/RenderOptions.h"
#include "render/SafeText.h"
#include "processor/TessaroParameters.h"

#include "FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

    void inRange (const std::optional<float>& value, int parameter)
    {
        if (! value.has_value())
            return;

        const auto& definition = TessaroParameters::table()[(size_t) parameter];
        FUZZ_CHECK (std::isfinite (*value) && *value >= definition.start && *value <= definition.end);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 4096)
        return -1;

    // The bytes as main() gets them: the program's name, then the
    // arguments, each ending in a zero byte.
    std::vector<std::string> storage { "tessaroeq-render" };
    const auto* text = reinterpret_cast<const char*> (data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
    {
        if (i == size || text[i] == 0)
        {
            storage.emplace_back (text + start, i - start);
            start = i + 1;
        }
    }
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);
    const auto argc = (int) storage.size();

    // What main() does first: a command line that is not text is refused.
    if (CommandLine::firstNotUtf8 (argc, argv.data()) > 0)
        return 0;

    const auto arguments = CommandLine::arguments (argc, argv.data());
    for (const auto& argument : arguments)
        FUZZ_CHECK (SafeText::isUtf8 (argument.toRawUTF8()));

    const auto result = RenderOptions::parse (arguments);

    if (! result.options.has_value())
    {
        const auto printed = SafeText::printable (result.error);
        FUZZ_CHECK (result.helpRequested || (printed.isNotEmpty() && ! printed.containsAnyOf ("\n\r\x1b")));
        return 0;
    }

    const auto& o = *result.options;
    inRange (o.microphone, TessaroParameters::microphone);
    inRange (o.windCover, TessaroParameters::windCover);
    inRange (o.lowCut, TessaroParameters::lowCut);
    inRange (o.distance, TessaroParameters::distance);
    inRange (o.aim, TessaroParameters::aimingAccurancy);
    inRange (o.freeField, TessaroParameters::freeField);
    FUZZ_CHECK (o.blockSize > 0);
    if (o.sampleRate.has_value())
        FUZZ_CHECK (std::isfinite (*o.sampleRate) && *o.sampleRate > 0.0);
    if (o.jobs.has_value())
        FUZZ_CHECK (*o.jobs > 0);
    return 0;
}
