#include "render/RenderOptions.h"
#include "processor/TessaroParameters.h"
#include "processor/TessaroPresets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <variant>

namespace
{
    /** Every option, for the checks and messages that name one. */
    enum class Id
    {
        preset,
        microphone,
        windCover,
        lowCut,
        distance,
        aim,
        freeField,
        settings,
        saveSettings,
        response,
        plot,
        spectrum,
        sampleRate,
        blockSize,
        md5,
        listPresets,
        outputDir,
        recursive,
        suffix,
        overwrite,
        jobs,
        quiet,
        help
    };

    /** What an option's value must be. */
    enum class Kind
    {
        flag,         // takes no value
        fileName,     // any name but an empty one
        folderName,   // ditto
        namePart,     // text to put into file names: no separator, nothing Windows refuses in a name
        number,       // a plain decimal number in a range
        choice,       // a word or number of a parameter's whole-number values
        onOff,
        preset
    };

    struct Reads
    {
        Kind kind;
        double low = 0.0, high = 0.0;   // a number's range
        bool whole = false;
        const char* what = "";   // a number, as its message names it
        const char* unit = "";
        int parameter = -1;   // a choice: the parameter whose values it names
    };

    Reads number (double low, double high, const char* what, const char* unit = "")
    {
        return { Kind::number, low, high, false, what, unit };
    }

    Reads wholeNumber (double low, double high)
    {
        return { Kind::number, low, high, true, "a whole number" };
    }

    Reads choiceOf (int parameter)
    {
        Reads reads { Kind::choice };
        reads.parameter = parameter;
        return reads;
    }

    using Target = std::variant<std::monostate, bool RenderOptions::*, int RenderOptions::*, juce::String RenderOptions::*,
                                std::optional<int> RenderOptions::*, std::optional<float> RenderOptions::*,
                                std::optional<double> RenderOptions::*>;

    enum Traits
    {
        forEachFile = 1,     // a batch passes it, as typed, to each file's render
        batchOnly = 2,       // needs --output-dir
        writesOneFile = 4,   // refused in a batch, where each file would replace the last
        worksAlone = 8,      // something to do without INPUT and OUTPUT
        png = 16,            // its file name must end in .png
        sharesLine = 32      // the help shows it on one line with the next option
    };

    struct Option
    {
        Id id;
        const char* shortName;   // "-j", or nullptr
        const char* name;
        const char* argument;   // as the help shows it; nullptr for a flag, and for a value named by words
        Reads reads;
        Target sets;
        int traits;
        const char* help;   // nullptr: its line shows the option alone
    };

    const std::vector<Option>& table()
    {
        using O = RenderOptions;
        using P = TessaroParameters;
        const Reads flag { Kind::flag }, fileName { Kind::fileName }, percent = number (0.0, 100.0, "a percentage");

        // In the order the help lists them.
        // clang-format off
        static const std::vector<Option> options {
            { Id::preset,       nullptr, "--preset",        "NAME",     { Kind::preset },    &O::preset,           forEachFile,
              "one of the nine preset names, case-insensitive (\"singbird (far)\")" },
            { Id::microphone,   nullptr, "--microphone",    nullptr,    choiceOf (P::microphone), &O::microphone,  forEachFile,
              "capsule: " },   // and the names of the capsules
            { Id::windCover,    nullptr, "--wind-cover",    nullptr,    choiceOf (P::windCover), &O::windCover,    forEachFile, nullptr },
            { Id::lowCut,       nullptr, "--low-cut",       nullptr,    { Kind::onOff },     &O::lowCut,           forEachFile, nullptr },
            { Id::distance,     nullptr, "--distance",      "P",        percent,             &O::distance,         forEachFile | sharesLine, nullptr },
            { Id::aim,          nullptr, "--aim",           "P",        percent,             &O::aim,              forEachFile | sharesLine, nullptr },
            { Id::freeField,    nullptr, "--free-field",    "P",        percent,             &O::freeField,        forEachFile,
              "percent, 0 to 100" },
            { Id::settings,     nullptr, "--settings",      "FILE",     fileName,            &O::settingsPath,     forEachFile,
              "load a settings file: the processor's state block, exactly as a host stores it, or a VST3 preset of the plug-in" },
            { Id::saveSettings, nullptr, "--save-settings", "FILE",     fileName,            &O::saveSettingsPath, writesOneFile | worksAlone,
              "write the processor's state block once all options are applied (FILE.vstpreset: a VST3 preset)" },
            { Id::response,     nullptr, "--response",      "FILE|-",   fileName,            &O::responsePath,     writesOneFile | worksAlone,
              "write the correction in force as CSV, header \"frequency_hz,gain_db\", one row per grid point (300)" },
            { Id::plot,         nullptr, "--plot",          "FILE.png", fileName,            &O::plotPath,         writesOneFile | worksAlone | png,
              "draw the response graph as the editor's graph field shows it (grid, labels, curve)" },
            { Id::spectrum,     nullptr, "--spectrum",      "FILE.png", fileName,            &O::spectrumPath,     writesOneFile | png,
              "draw the long-term average spectrum of INPUT and of OUTPUT, in dB (needs INPUT)" },
            { Id::sampleRate,   nullptr, "--sample-rate",   "R",        number (1000.0, 768000.0, "a sample rate", " Hz"), &O::sampleRate, 0,
              "sample rate for --response/--plot when there is no INPUT (default 44100)" },
            { Id::blockSize,    nullptr, "--block-size",    "N",        wholeNumber (1.0, 65536.0), &O::blockSize, forEachFile,
              "host block size to simulate (default 512)" },
            { Id::md5,          nullptr, "--md5",           nullptr,    flag,                &O::md5,              forEachFile,
              "WAV output: add an MD5 chunk of the audio, for fixity checks (a recording's own is always renewed)" },
            { Id::listPresets,  nullptr, "--list-presets",  nullptr,    flag,                &O::listPresets,      worksAlone,
              "print the nine presets with their values" },
            { Id::outputDir,    nullptr, "--output-dir",    "DIR",      { Kind::folderName }, &O::outputDir,       0,
              "batch: render every INPUT to DIR under its own name" },
            { Id::recursive,    nullptr, "--recursive",     nullptr,    flag,                &O::recursive,        batchOnly,
              "batch: INPUT may be a folder, walked with its subfolders (kept under DIR/FOLDER/)" },
            { Id::suffix,       nullptr, "--suffix",        "TEXT",     { Kind::namePart },  &O::suffix,           batchOnly,
              "batch: add TEXT to each result's name before its extension (\"-eq\")" },
            { Id::overwrite,    nullptr, "--overwrite",     nullptr,    flag,                &O::overwrite,        batchOnly,
              "batch: replace results that exist (they are skipped otherwise)" },
            { Id::jobs,         "-j",    "--jobs",          "N",        wholeNumber (1.0, 1024.0), &O::jobs,       batchOnly,
              "batch: render N files at once (default: the number of cores)" },
            { Id::quiet,        "-q",    "--quiet",         nullptr,    flag,                &O::quiet,            0,
              "no progress bar, notes or warnings" },
            { Id::help,         "-h",    "--help",          nullptr,    flag,                {},                   0,
              "print this help" },
        };
        // clang-format on
        return options;
    }

    const Option& option (Id id)
    {
        for (const auto& o : table())
            if (o.id == id)
                return o;
        jassertfalse;
        return table().front();
    }

    juce::String nameOf (Id id) { return option (id).name; }

    juce::String seeHelp() { return "see " + nameOf (Id::help); }

    /** The option called `text` exactly (its long or short name), among those
        that take a value or those that do not. */
    const Option* find (const juce::String& text, bool takingValue)
    {
        for (const auto& o : table())
            if ((o.reads.kind != Kind::flag) == takingValue && (text == o.name || (o.shortName != nullptr && text == o.shortName)))
                return &o;
        return nullptr;
    }

    /** The option whose short name starts `text` with its value attached ("-j4"). */
    const Option* withAttachedValue (const juce::String& text)
    {
        for (const auto& o : table())
            if (o.shortName != nullptr && o.reads.kind != Kind::flag && text.startsWith (o.shortName)
                && text.length() > (int) std::strlen (o.shortName))
                return &o;
        return nullptr;
    }

    /** A switch's words, as the help lists them, and their values. */
    constexpr std::pair<const char*, float> switchWords[] { { "on", 1.0f }, { "off", 0.0f } };

    /** The values an option takes by name, as the help and the messages list them. */
    juce::StringArray valuesOf (const Option& o)
    {
        juce::StringArray values;
        if (o.reads.kind == Kind::onOff)
            for (const auto& [word, value] : switchWords)
                values.add (word);

        if (o.reads.kind == Kind::choice)
        {
            values = TessaroParameters::choiceWords (o.reads.parameter);
            for (int i = 0, count = values.size(); i < count; ++i)
                values.add (juce::String (i));
        }
        return values;
    }

    /** "-j, --jobs N", as the help shows an option. */
    juce::String shown (const Option& o)
    {
        juce::String text;
        if (o.shortName != nullptr)
            text << o.shortName << ", ";
        text << o.name;
        if (o.argument != nullptr)
            text << " " << o.argument;
        else if (const auto values = valuesOf (o); ! values.isEmpty())
            text << " " << values.joinIntoString ("|");
        return text;
    }

    /** "--save-settings, --response, --plot and --list-presets". */
    juce::String namesWith (int trait, const char* lastJoin)
    {
        juce::StringArray names;
        for (const auto& o : table())
            if ((o.traits & trait) != 0)
                names.add (o.name);
        const auto last = names[names.size() - 1];
        names.removeRange (names.size() - 1, 1);
        return names.joinIntoString (", ") + " " + lastJoin + " " + last;
    }

    /** A plain decimal number ("50", "-1", "12.5", "1e3"): no spaces, no
        hexadecimal, no "inf" or "nan", which the C library would accept. */
    std::optional<double> parseNumber (const juce::String& text)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
            return std::nullopt;

        const auto first = text[0];
        if (! (juce::CharacterFunctions::isDigit (first) || first == '-' || first == '+' || first == '.'))
            return std::nullopt;

        const auto* start = text.toRawUTF8();
        char* end = nullptr;
        const auto value = std::strtod (start, &end);

        if (end == start || *end != '\0' || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    /** Reads `value`, given as `name`, into `number`; returns why it cannot be. */
    juce::String read (const Option& o, const juce::String& name, const juce::String& value, double& number)
    {
        const auto quoted = name + ": '" + value + "' ";
        const auto& reads = o.reads;

        switch (reads.kind)
        {
            case Kind::flag: return {};
            case Kind::fileName: return value.isEmpty() ? name + " needs a file name" : juce::String();
            case Kind::folderName: return value.isEmpty() ? name + " needs a folder name" : juce::String();
            case Kind::namePart:
            {
                // A separator would put results outside their folder; the
                // rest are characters Windows holds in no name (':' names a
                // file's hidden stream there), refused everywhere so that a
                // batch means the same on every system.
                for (const auto c : juce::String ("/\\:*?\"<>|"))
                    if (value.containsChar (c))
                        return quoted + "must not contain '" + juce::String::charToString (c) + "'";
                for (auto p = value.getCharPointer(); ! p.isEmpty(); ++p)
                    if (*p < 0x20)
                        return quoted + "must not contain control characters";
                return {};
            }

            case Kind::number:
            {
                const auto parsed = parseNumber (value);
                if (! parsed || *parsed < reads.low || *parsed > reads.high || (reads.whole && *parsed != std::floor (*parsed)))
                    return quoted + "is not " + reads.what + " from " + juce::String ((juce::int64) reads.low) + " to "
                        + juce::String ((juce::int64) reads.high) + reads.unit;
                number = *parsed;
                return {};
            }

            case Kind::choice:
            case Kind::onOff:
            {
                // A choice's words come first, then the same values as numbers.
                const auto values = valuesOf (o);
                const auto index = values.indexOf (value, true);
                if (index < 0)
                    return quoted + "is not one of " + values.joinIntoString (", ");
                number = reads.kind == Kind::onOff ? switchWords[index].second : index % (values.size() / 2);
                return {};
            }

            case Kind::preset:
            {
                if (const auto index = TessaroPresets::findByName (value))
                {
                    number = *index;
                    return {};
                }
                juce::StringArray names;
                for (const auto& p : TessaroPresets::table())
                    names.add (p.name);
                return name + ": unknown preset '" + value + "' (one of: " + names.joinIntoString (", ") + ")";
            }
        }
        return {};
    }

    void set (RenderOptions& options, const Target& target, const juce::String& text, double number)
    {
        std::visit (
            [&] (auto member) {
                using Member = decltype (member);
                if constexpr (std::is_same_v<Member, bool RenderOptions::*>)
                    options.*member = true;
                else if constexpr (std::is_same_v<Member, juce::String RenderOptions::*>)
                    options.*member = text;
                else if constexpr (std::is_same_v<Member, std::optional<float> RenderOptions::*>)
                    options.*member = (float) number;
                else if constexpr (std::is_same_v<Member, std::optional<double> RenderOptions::*>)
                    options.*member = number;
                else if constexpr (! std::is_same_v<Member, std::monostate>)
                    options.*member = (int) number;   // int, std::optional<int>
            },
            target);
    }

    /** A command line as it is read, option by option. */
    struct Parsed
    {
        RenderOptions options;
        juce::StringArray positional;
        juce::String batchOnlyOption;   // the last option given that only a batch takes, as typed
        std::set<Id> given;
        bool helpRequested = false;
    };

    void take (Parsed& parsed, const Option& o, const juce::String& name, const juce::String& value, double number)
    {
        set (parsed.options, o.sets, value, number);
        parsed.given.insert (o.id);

        if ((o.traits & forEachFile) != 0)
            parsed.options.settingsArguments.add (name + "=" + value);
        if ((o.traits & batchOnly) != 0)
            parsed.batchOnlyOption = name;
    }

    /** Reads the option at arguments[i] and its value, moving i past what it
        took. Returns the error, or nothing. */
    juce::String takeOption (const juce::StringArray& arguments, int& i, Parsed& parsed)
    {
        const auto& argument = arguments[i];

        if (const auto* flag = find (argument, false))
        {
            parsed.helpRequested = flag->id == Id::help;
            take (parsed, *flag, argument, {}, 0.0);
            return {};
        }

        // Every other option takes a value: "--name value", "--name=value",
        // or after a short name ("-j4").
        const Option* o = nullptr;
        juce::String name = argument, value;

        if ((o = withAttachedValue (argument)) != nullptr)
        {
            name = o->name;
            value = argument.substring ((int) std::strlen (o->shortName));
        }
        else if (argument.startsWith ("--") && argument.contains ("="))
        {
            name = argument.upToFirstOccurrenceOf ("=", false, false);
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            if ((o = find (name, true)) == nullptr)
                return "unknown option '" + name + "' (" + seeHelp() + ")";
        }
        else
        {
            if ((o = find (argument, true)) == nullptr)
                return "unknown option '" + argument + "' (" + seeHelp() + ")";
            if (i + 1 >= arguments.size())
                return "option " + argument + " needs a value";
            value = arguments[++i];
        }

        double number = 0.0;
        if (auto error = read (*o, name, value, number); error.isNotEmpty())
            return error;

        take (parsed, *o, name, value, number);
        return {};
    }

    /** What a batch cannot take: options that name one file of their own
        (each file would overwrite the last), and a batch without inputs. */
    juce::String checkBatch (Parsed& parsed)
    {
        const auto withOutputDir = "cannot be used with " + nameOf (Id::outputDir) + " (run it on its own)";

        for (const auto& o : table())
            if ((o.traits & writesOneFile) != 0 && parsed.given.count (o.id) != 0)
                return juce::String (o.name) + " writes one file and " + withOutputDir;

        if (parsed.options.sampleRate)
            return nameOf (Id::sampleRate) + " applies only without INPUT: each file's own rate is used";
        if (parsed.options.listPresets)
            return nameOf (Id::listPresets) + " " + withOutputDir;
        if (parsed.positional.isEmpty())
            return nameOf (Id::outputDir) + " needs at least one INPUT (" + seeHelp() + ")";

        for (const auto& input : parsed.positional)
            if (input.isEmpty())
                return "INPUT is an empty name (" + seeHelp() + ")";

        parsed.options.inputs = parsed.positional;
        return {};
    }

    /** What a single render, or a run without audio, cannot take. */
    juce::String checkSingle (Parsed& parsed)
    {
        auto& options = parsed.options;
        const auto& positional = parsed.positional;

        if (parsed.batchOnlyOption.isNotEmpty())
            return parsed.batchOnlyOption + " applies only to a batch (" + shown (option (Id::outputDir)) + ")";

        if (positional.size() == 1)
            return "an INPUT needs an OUTPUT (" + seeHelp() + ")";
        if (positional.size() > 2)
            return "unexpected argument '" + positional[2] + "' (several inputs need " + shown (option (Id::outputDir)) + "; "
                + seeHelp() + ")";

        if (positional.size() == 2)
        {
            if (positional[0].isEmpty())
                return "INPUT is an empty name (" + seeHelp() + ")";
            if (positional[1].isEmpty())
                return "OUTPUT is an empty name (" + seeHelp() + ")";

            options.inputPath = positional[0];
            options.outputPath = positional[1];

            if (options.sampleRate)
                return nameOf (Id::sampleRate) + " applies only without INPUT: the file's own rate is used";
        }

        const auto somethingAlone = std::any_of (parsed.given.begin(), parsed.given.end(),
                                                 [] (Id id) { return (option (id).traits & worksAlone) != 0; });
        if (! options.hasAudio() && ! somethingAlone)
            return "nothing to do: give INPUT and OUTPUT, or " + namesWith (worksAlone, "or") + " (" + seeHelp() + ")";

        for (const auto& o : table())
        {
            if ((o.traits & png) == 0 || parsed.given.count (o.id) == 0)
                continue;
            const auto& path = options.*std::get<juce::String RenderOptions::*> (o.sets);
            if (! path.endsWithIgnoreCase (".png"))
                return juce::String (o.name) + ": '" + path + "' must end in .png";
        }

        if (options.spectrumPath.isNotEmpty() && ! options.hasAudio())
            return nameOf (Id::spectrum) + " needs INPUT and OUTPUT: it shows the audio before and after";

        return {};
    }
}

juce::String RenderOptions::usage()
{
    // Options are shown from column 2, their help from column 27.
    constexpr int helpColumn = 25;

    juce::String text;
    text << "Usage: tessaroeq-render [options] INPUT OUTPUT\n"
         << "       tessaroeq-render [options] " << shown (option (Id::outputDir)) << " [" << nameOf (Id::recursive) << "] INPUT...\n"
         << "Equalises a parabolic-dish recording with TessaroEQ.\n"
         << "\n";

    juce::String line;
    for (const auto& o : table())
    {
        line << (line.isEmpty() ? "" : "  ") << shown (o);
        if ((o.traits & sharesLine) != 0)
            continue;

        text << "  " << line;
        if (o.help != nullptr)
        {
            // A line too long for the column keeps its help apart by more than one space.
            text << juce::String::repeatedString (" ", line.length() < helpColumn ? helpColumn - line.length() : 4) << o.help;
            if (o.reads.kind == Kind::choice)
                text << TessaroParameters::choiceNames (o.reads.parameter).joinIntoString (", ");
        }
        text << "\n";
        line.clear();
    }

    text << "\n"
         << "Settings apply in this order: settings file, preset, then each single option.\n"
         << namesWith (worksAlone, "and") << " work without INPUT and OUTPUT.\n"
         << "A batch takes the settings options only; in a folder, files not named as audio\n"
         << "(.wav .bwf .aif .aiff .flac .ogg) and hidden files are skipped.\n"
         << "Exit status: 0 success, 1 file or format error (in a batch: some file failed), 2 usage error.\n";
    return text;
}

RenderOptions::ParseResult RenderOptions::parse (const juce::StringArray& arguments)
{
    ParseResult result;
    Parsed parsed;

    auto fail = [&result] (const juce::String& message) {
        result.error = message;
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--")
        {
            parsed.positional.addArray (arguments, i + 1);
            break;
        }

        if (! argument.startsWith ("-") || argument == "-")
        {
            parsed.positional.add (argument);
            continue;
        }

        if (const auto error = takeOption (arguments, i, parsed); error.isNotEmpty())
            return fail (error);

        if (parsed.helpRequested)
        {
            result.helpRequested = true;
            result.options = parsed.options;
            return result;
        }
    }

    const auto error = parsed.options.isBatch() ? checkBatch (parsed) : checkSingle (parsed);
    if (error.isNotEmpty())
        return fail (error);

    result.options = parsed.options;
    return result;
}
