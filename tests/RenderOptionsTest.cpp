// The renderer's command line as the parser reads it, without running the
// program: which field each spelling reaches, and what a batch hands on to
// each file's render.

#include "processor/TessaroParameters.h"
#include "render/RenderOptions.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    RenderOptions parsed (const juce::StringArray& arguments)
    {
        auto result = RenderOptions::parse (arguments);
        EXPECT_TRUE (result.options.has_value()) << arguments.joinIntoString (" ") << ": " << result.error;
        return result.options.value_or (RenderOptions {});
    }
}

// The words of the capsule and the wind cover are those of the window's
// menus (the parameters' table); each word, in any letter case, and each
// number reaches the value it names.
TEST (RenderOptions, EveryChoiceWordAndNumberSetsItsValue)
{
    const std::pair<const char*, int> choices[] { { "--microphone", TessaroParameters::microphone },
                                                  { "--wind-cover", TessaroParameters::windCover } };
    const auto help = RenderOptions::usage();

    for (const auto& [option, parameter] : choices)
    {
        const auto words = TessaroParameters::choiceWords (parameter);
        ASSERT_EQ (words.size(), TessaroParameters::choiceNames (parameter).size()) << option;
        EXPECT_TRUE (help.contains (juce::String (option) + " " + words.joinIntoString ("|"))) << option;

        for (int value = 0; value < words.size(); ++value)
        {
            for (const auto& spelling : { words[value], words[value].toUpperCase(), words[value].toLowerCase(), juce::String (value) })
            {
                SCOPED_TRACE (juce::String (option) + " " + spelling);
                const auto options = parsed ({ option, spelling, "--response", "-" });
                const auto& field = parameter == TessaroParameters::microphone ? options.microphone : options.windCover;
                EXPECT_EQ (field, std::optional<float> ((float) value));
            }
        }
    }

    EXPECT_EQ (parsed ({ "--low-cut", "ON", "--response", "-" }).lowCut, std::optional<float> (1.0f));
    EXPECT_EQ (parsed ({ "--low-cut=off", "--response", "-" }).lowCut, std::optional<float> (0.0f));
}

// Each spelling of a value ("--name value", "--name=value", "-j4") reaches
// the same field, with the same number.
TEST (RenderOptions, EachSpellingReachesItsField)
{
    struct Case
    {
        juce::StringArray arguments;
        std::function<bool (const RenderOptions&)> holds;
    };
    // clang-format off
    const Case cases[] {
        { { "--distance", "12.5", "--response", "-" },    [] (const RenderOptions& o) { return o.distance == 12.5f; } },
        { { "--aim=0", "--response", "-" },               [] (const RenderOptions& o) { return o.aim == 0.0f; } },
        { { "--free-field", "1e2", "--response", "-" },   [] (const RenderOptions& o) { return o.freeField == 100.0f; } },
        { { "--preset", "Sport (Close)", "--response", "-" }, [] (const RenderOptions& o) { return o.preset.has_value(); } },
        { { "--sample-rate=96000", "--response", "-" },   [] (const RenderOptions& o) { return o.sampleRate == 96000.0; } },
        { { "--block-size", "64.0", "in.wav", "out.wav" }, [] (const RenderOptions& o) { return o.blockSize == 64; } },
        { { "-q", "--list-presets" },                     [] (const RenderOptions& o) { return o.quiet && o.listPresets; } },
        { { "--settings=s.bin", "--save-settings", "t.bin" },
          [] (const RenderOptions& o) { return o.settingsPath == "s.bin" && o.saveSettingsPath == "t.bin"; } },
        { { "--plot", "p.PNG", "--spectrum=s.png", "--", "-in.wav", "-" },
          [] (const RenderOptions& o) { return o.plotPath == "p.PNG" && o.spectrumPath == "s.png" && o.inputPath == "-in.wav" && o.outputPath == "-"; } },
        { { "-j4", "--output-dir", "eq", "a.wav" },       [] (const RenderOptions& o) { return o.jobs == 4 && o.outputDir == "eq"; } },
        { { "--output-dir=eq", "-j", "2", "a.wav" },      [] (const RenderOptions& o) { return o.jobs == 2; } },
        { { "--output-dir=eq", "--jobs=1024", "a.wav" },  [] (const RenderOptions& o) { return o.jobs == 1024; } },
        { { "--output-dir=eq", "--suffix=", "--recursive", "--overwrite", "a", "b" },
          [] (const RenderOptions& o) { return o.suffix.isEmpty() && o.recursive && o.overwrite && o.inputs == juce::StringArray { "a", "b" }; } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_TRUE (c.holds (parsed (c.arguments)));
    }
}

// A batch runs each file as a render of its own: every option that shapes
// the processor must reach it as typed and in order, and nothing else.
TEST (RenderOptions, ABatchHandsEachRenderTheSettingsOptionsOnly)
{
    const auto options = parsed ({ "--preset", "singbird (far)", "-q", "--microphone", "b", "--wind-cover=hwc", "--low-cut", "off",
                                   "--distance", "10", "--aim=20", "--free-field", "30", "--settings", "s.bin", "--block-size", "7",
                                   "--output-dir", "eq", "--suffix", "-eq", "-j2", "--recursive", "--overwrite", "--distance", "11",
                                   "takes" });

    EXPECT_EQ (options.settingsArguments,
               juce::StringArray ({ "--preset=singbird (far)", "--microphone=b", "--wind-cover=hwc", "--low-cut=off", "--distance=10",
                                    "--aim=20", "--free-field=30", "--settings=s.bin", "--block-size=7", "--distance=11" }));
    EXPECT_TRUE (options.isBatch());
}

// What the help shows is what the parser takes: every option it names is
// known, and takes a value exactly when the help shows one.
TEST (RenderOptions, EveryOptionTheHelpShowsIsTaken)
{
    juce::StringArray lines, names;
    lines.addLines (RenderOptions::usage());

    for (const auto& line : lines)
    {
        if (! line.startsWith ("  -"))
            continue;

        // "  -j, --jobs N    ..." and "  --distance P  --aim P  --free-field P    ..."
        juce::StringArray words;
        words.addTokens (line.upToFirstOccurrenceOf ("   ", false, false), " ", "");
        words.removeEmptyStrings();

        for (int i = 0; i < words.size(); ++i)
        {
            if (! words[i].startsWith ("-"))
                continue;

            // A short name before its long one ("-j,") takes what that takes.
            auto next = i + 1;
            while (next < words.size() && words[next - 1].endsWithChar (','))
                ++next;
            const auto takesValue = next < words.size() && ! words[next].startsWith ("-");
            const auto name = words[i].trimCharactersAtEnd (",");
            names.add (name);

            SCOPED_TRACE (line);
            const auto alone = RenderOptions::parse ({ name });
            EXPECT_FALSE (alone.error.startsWith ("unknown option")) << alone.error;
            EXPECT_EQ (alone.error == "option " + name + " needs a value", takesValue) << alone.error;
        }
    }

    for (auto* name : { "--preset", "--microphone", "--aim", "--free-field", "--output-dir", "-j", "--jobs", "-h", "--help" })
        EXPECT_TRUE (names.contains (name)) << name;
}
