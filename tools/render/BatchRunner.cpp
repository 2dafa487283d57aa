#include "render/BatchRunner.h"
#include "render/AtomicFile.h"
#include "render/BufferedInput.h"
#include "render/ChildProcess.h"
#include "render/FileDescriptor.h"
#include "render/FileIdentity.h"
#include "render/Folders.h"
#include "render/GuardedReader.h"
#include "render/InputFile.h"
#include "render/ProcessInfo.h"
#include "render/RunReport.h"
#include "render/RunSignals.h"
#include "render/SafeText.h"
#include "render/Terminal.h"
#include "render/TerminalSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace
{
    constexpr const char* prefix = "tessaroeq-render: ";

    // A child's stderr is kept only to report why it failed; a child that
    // talks endlessly must not make the batch's memory grow.
    constexpr size_t maxChildOutput = 16384;

    double now()
    {
        return juce::Time::getMillisecondCounterHiRes() / 1000.0;
    }

    std::string shown (const std::string& path)
    {
        return SafeText::printable (SafeText::textOfBytes (path.c_str())).toStdString();
    }

    std::string duration (double seconds)
    {
        const auto s = (long) std::lround (seconds);
        char text[64];
        if (s < 60)
            std::snprintf (text, sizeof (text), "%ld s", s);
        else if (s < 3600)
            std::snprintf (text, sizeof (text), "%ld min %02ld s", s / 60, s % 60);
        else
            std::snprintf (text, sizeof (text), "%ld h %02ld min", s / 3600, s / 60 % 60);
        return text;
    }

    std::string audioLength (double seconds)
    {
        // Takes of a few minutes add up to archives of thousands of hours.
        char text[32];
        if (seconds < 3600.0)
            std::snprintf (text, sizeof (text), "%.1f min", seconds / 60.0);
        else
            std::snprintf (text, sizeof (text), "%.2f h", seconds / 3600.0);
        return text;
    }

    /** "take.wav" with suffix "-eq" is "take-eq.wav". */
    std::string withSuffix (const fs::path& name, const std::string& suffix)
    {
        if (suffix.empty())
            return name.u8string();
        return (name.stem().u8string() + suffix + name.extension().u8string());
    }

    /** On Windows, "\\?\C:\takes" as "C:\takes" and "\\?\UNC\server\share"
        as "\\server\share": the batch's paths go
        through the library's normal forms, which take the "?" of the
        literal form for a folder. */
    void takeInPlainForm ([[maybe_unused]] juce::String& path)
    {
#if defined(_WIN32)
        if (path.startsWithIgnoreCase ("\\\\?\\UNC\\"))
            path = "\\\\" + path.substring (8);
        else if (path.startsWith ("\\\\?\\") && path.substring (5, 6) == ":")
            path = path.substring (4);
#endif
    }

    /** True when path lies in folder or is folder (both absolute and normal). */
    bool isWithin (const fs::path& path, const fs::path& folder)
    {
        auto p = path.begin();
        for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        {
            if (f->empty())   // a trailing separator
                continue;
            if (p == path.end() || *p != *f)
                return false;
        }
        return true;
    }

    /** The same for any spelling (letter case, short names, links): the
        folders along the path that exist are compared with the folder. */
    bool isWithinAsFiles (const fs::path& path, const fs::path& folder)
    {
        const auto target = FileIdentity::ofPath (folder.u8string());
        for (auto p = path; ! p.empty(); p = p.parent_path())
        {
            if (FileIdentity::ofPath (p.u8string()).sameFileAs (target))
                return true;
            if (p == p.parent_path())
                break;
        }
        return false;
    }

    /** The absolute, normal form of a path that may not exist yet: the part
        that exists with its links resolved, the rest as written. */
    fs::path placeOf (const std::string& path)
    {
        std::error_code error;
        auto result = fs::weakly_canonical (fs::absolute (fs::u8path (path), error), error);
        return error ? fs::absolute (fs::u8path (path)).lexically_normal() : result;
    }
}

struct BatchRunner::Child
{
    std::unique_ptr<ChildProcess> process = std::make_unique<ChildProcess> (maxChildOutput);
    Item* item = nullptr;
};

BatchRunner::BatchRunner (RenderOptions optionsToRun) : options (std::move (optionsToRun)) {}

bool BatchRunner::hasAudioName (const std::string& fileName)
{
    static const char* const extensions[] { ".wav", ".bwf", ".aif", ".aiff", ".flac", ".ogg" };
    const auto name = SafeText::textOfBytes (fileName.c_str());
    for (auto* extension : extensions)
        if (name.endsWithIgnoreCase (extension) && name.length() > (int) std::strlen (extension))
            return true;
    return false;
}

int BatchRunner::usageError (const juce::String& message)
{
    RunReport::error (message);
    return RenderOptions::usageError;
}

void BatchRunner::print (const std::string& line)
{
    // Clear the progress line first, so that a message never runs into it;
    // it is drawn again on the next update.
    if (progressShown)
        std::fputs ("\r\x1b[K", stderr);
    std::fputs ((line + "\n").c_str(), stderr);
    std::fflush (stderr);
    progressShown = false;
}

int BatchRunner::run()
{
    RunSignals::recordForBatch();
    startTime = now();

    if (! plan())
        return RenderOptions::usageError;

    // A result is never written over a file that appeared after the plan
    // was made (a second batch into the same folder, a file put there by
    // hand): only --overwrite replaces.
    if (! options.overwrite)
        RunReport::tellRendersToKeepExisting();

    jobs = options.jobs.value_or (ProcessInfo::coresAvailable());
    showProgress = ! options.quiet && Terminal::stderrIsTerminal();

    for (const auto& note : notes)
        print (note);

    if (! options.quiet)
        for (const auto& [input, output] : skippedExisting)
            print (std::string (prefix) + "skipped '" + shown (input) + "': '" + shown (output)
                   + "' exists (--overwrite replaces it)");

    for (auto& item : items)
        measure (item);
    for (const auto& item : items)
        totalSeconds += item.seconds;

    std::vector<Child> running;
    size_t next = 0;
    int stoppedBy = 0;

    // On a signal no new render starts and each one running gets the same
    // signal: it removes its own partial file and ends; the batch waits.
    auto checkForSignal = [&] {
        if (stoppedBy == 0 && (stoppedBy = RunSignals::pending()) != 0)
            for (const auto& child : running)
                child.process->signal (stoppedBy);
    };

    for (;;)
    {
        checkForSignal();

        if (stoppedBy == 0)
            launchWhileThereIsRoom (running, next);

        if (running.empty())
            break;

        std::vector<ChildProcess*> processes;
        for (const auto& child : running)
            processes.push_back (child.process.get());

        if (! ChildProcess::waitForAny (processes, RunSignals::wakeUpHandle(), showProgress ? 250 : -1))
            break;

        checkForSignal();

        for (auto& child : running)
            if (child.process->hasEnded())
                finished (child);

        running.erase (std::remove_if (running.begin(), running.end(), [] (const Child& c) { return c.process->hasEnded(); }),
                       running.end());
        drawProgress (false);
    }

    removeFoldersMadeIfEmpty();

    if (stoppedBy != 0)
    {
        print (std::string (prefix) + "error: " + RunSignals::interruptedBy (stoppedBy) + " after " + std::to_string (filesDone) + " of "
               + std::to_string (items.size()) + " files; the files in flight were left as they were");
        RunSignals::exitFor (stoppedBy);
    }

    return summarise();
}

int BatchRunner::summarise()
{
    for (const auto& item : items)
        if (! item.failure.empty())
            print (std::string (prefix) + "error: " + shown (item.input) + ": " + item.failure);
    for (const auto& line : unreadableFolders)
        print (std::string (prefix) + "error: " + line);

    const auto filesInBatch = items.size() + skippedExisting.size();
    auto summary = std::string (prefix) + "rendered " + std::to_string (filesDone) + " of " + std::to_string (filesInBatch)
        + (filesInBatch == 1 ? " file" : " files") + " (" + audioLength (secondsDone) + " of audio) in "
        + duration (now() - startTime);
    if (! skippedExisting.empty())
        summary += "; " + std::to_string (skippedExisting.size()) + " skipped (result exists)";
    if (filesFailed > 0)
        summary += "; " + std::to_string (filesFailed) + " failed";
    if (! unreadableFolders.empty())
        summary += "; " + std::to_string (unreadableFolders.size()) + (unreadableFolders.size() == 1 ? " folder" : " folders") + " could not be read";
    print (summary);

    return filesFailed > 0 || ! unreadableFolders.empty() ? 1 : 0;
}

bool BatchRunner::plan()
{
    takeInPlainForm (options.outputDir);
    for (auto& input : options.inputs)
        takeInPlainForm (input);

    // Every input, by identity, so that no result can land on one; the
    // settings file is read by every render, so it is one too.
    std::set<FileIdentity> inputIdentities;
    auto identify = [&] (const std::string& path) {
        if (const auto identity = FileIdentity::ofPath (path); identity.exists())
            inputIdentities.insert (identity);
    };
    if (options.settingsPath.isNotEmpty())
        identify (options.settingsPath.toStdString());

    const auto outputDir = placeOf (options.outputDir.toStdString());
    {
        const auto info = FileIdentity::ofPath (outputDir.u8string());
        if (info.exists() && info.kind != FileIdentity::Kind::folder)
            return usageError ("--output-dir '" + options.outputDir + "' is not a folder") == 0;
    }

    for (const auto& argument : options.inputs)
    {
        const auto path = argument.toStdString();
        if (FileIdentity::ofPath (path).kind == FileIdentity::Kind::folder)
        {
            if (! options.recursive)
                return usageError ("INPUT '" + argument + "' is a folder; add --recursive to render the audio files in it") == 0;

            const auto folder = placeOf (path);
            if (isWithin (outputDir, folder) || isWithinAsFiles (outputDir, folder))
                return usageError ("--output-dir '" + options.outputDir + "' is inside INPUT folder '" + argument
                                   + "'; results would be mixed with the recordings")
                    == 0;

            if (! addFolder (path))
                return false;
        }
        else
        {
            // A file that is missing or unreadable still gets its render,
            // which says what is wrong with it as a failure of that file.
            Item item;
            item.input = path;
            item.output = withSuffix (fs::u8path (path).filename(), options.suffix.toStdString());
            items.push_back (item);
        }
    }

    for (const auto& item : items)
        identify (item.input);

    return placeResults (inputIdentities);
}

bool BatchRunner::placeResults (const std::set<FileIdentity>& inputIdentities)
{
    // Results are named DIR/<relative path>: two inputs with one result
    // would have the second silently replace the first.
    std::map<std::string, const Item*> byOutput;
    std::vector<Item> planned;
    for (auto& item : items)
    {
        item.output = (fs::u8path (options.outputDir.toStdString()) / fs::u8path (item.output)).lexically_normal().u8string();
        auto place = placeOf (item.output).u8string();
        place = Folders::withoutLetterCase (place);

        if (const auto other = byOutput.find (place); other != byOutput.end())
            return usageError ("'" + juce::String (other->second->input) + "' and '" + juce::String (item.input)
                               + "' would both be written to '" + juce::String (item.output) + "'")
                == 0;
        byOutput[place] = &item;

        if (const auto info = FileIdentity::ofPath (item.output); info.exists())
        {
            if (inputIdentities.count (info) != 0)
                return usageError ("the result for '" + juce::String (item.input) + "' would be written over an input, '"
                                   + juce::String (item.output) + "'; choose another --output-dir or a --suffix")
                    == 0;

            // Only a finished result is skipped; anything else in its place
            // goes to the render, which refuses it with the reason.
            if (info.kind == FileIdentity::Kind::regular && ! options.overwrite)
            {
                skippedExisting.push_back ({ item.input, item.output });
                item.skip = true;
            }
        }
    }

    for (auto& item : items)
        if (! item.skip)
            planned.push_back (item);
    items = std::move (planned);

    // DIR is made now rather than by the first render: one that cannot be
    // made is one line, not a failure for every file. Left empty, it goes
    // again at the end, as the folders under it do.
    std::string error;
    if (! items.empty() && ! makeFoldersFor ((fs::u8path (options.outputDir.toStdString()) / "result").u8string(), error))
    {
        removeFoldersMadeIfEmpty();
        return usageError (juce::String (error)) == 0;
    }
    return true;
}

bool BatchRunner::entersFolder (const fs::directory_entry& entry)
{
    // Hidden folders hold what other programs keep for themselves.
    const auto name = entry.path().filename().u8string();
    const auto path = entry.path().u8string();
    std::error_code typeError;
    if ((name.front() == '.' && ! entry.is_symlink (typeError)) || Folders::isPassedBy (path, true))
        return false;

    // A folder that cannot be read is a failure named at the end, and the
    // walk goes on: the rest is rendered, and the summary does not say all
    // when some were left out. A file system's own lost+found, closed to
    // users, is passed by.
    std::error_code openError;
    if (fs::directory_iterator (entry.path(), openError); openError)
    {
        if (name != "lost+found")
            unreadableFolders.push_back ("cannot read folder '" + shown (path) + "': " + openError.message());
        return false;
    }
    return true;
}

bool BatchRunner::addFolder (const std::string& argument)
{
    // Results keep the folder's own name as their first folder, so that two
    // folders holding the same names ("day1/", "day2/") stay apart.
    std::error_code error;
    const auto folder = fs::u8path (argument);
    auto root = fs::canonical (folder, error);
    const auto folderName = error ? folder.lexically_normal().filename() : root.filename();

    int skipped = 0;
    std::set<std::string> skippedKinds;
    std::vector<Item> found;

    // Links to folders are not followed: a link back up would never end.
    fs::recursive_directory_iterator walk (folder, fs::directory_options::none, error);
    // What else the walk cannot read ends it (the iterator is then at its
    // end, its error the only trace), naming the folder it was in.
    auto walking = argument;
    const auto unreadable = [this, &walking, &error] {
        return usageError ("cannot read folder '" + juce::String (shown (walking)) + "': " + juce::String (error.message())) == 0;
    };
    if (error)
        return unreadable();

    for (; walk != fs::recursive_directory_iterator(); walk.increment (error))
    {
        if (error)
            return unreadable();

        const auto& entry = *walk;
        const auto name = entry.path().filename().u8string();

        std::error_code typeError;
        if (entry.is_directory (typeError))
        {
            if (entersFolder (entry))
                walking = entry.path().u8string();
            else
                walk.disable_recursion_pending();
            continue;
        }

        // Our own unfinished files are no recordings, and need no note.
        if (name.find (AtomicFile::partialMarker) != std::string::npos)
            continue;

        // Hidden files such as "._take.wav" are resource forks a Mac
        // leaves on recorder cards: named as audio, holding none.
        // A file named as audio that is no regular file (a link to nothing,
        // a FIFO) goes to its render as any other, which fails it with the
        // reason: a summary must not leave it out.
        const auto hidden = name.front() == '.' || Folders::isPassedBy (entry.path().u8string(), false);
        if (hidden || ! hasAudioName (name))
        {
            ++skipped;
            skippedKinds.insert (hidden                             ? std::string ("hidden")
                                     : entry.path().has_extension() ? entry.path().extension().u8string()
                                                                    : std::string ("no extension"));
            continue;
        }

        Item item;
        item.input = entry.path().u8string();
        const auto relative = entry.path().lexically_relative (folder);
        item.output = (folderName / relative.parent_path() / fs::u8path (withSuffix (relative.filename(), options.suffix.toStdString()))).u8string();
        found.push_back (item);
    }

    if (error)
        return unreadable();

    std::sort (found.begin(), found.end(), [] (const Item& a, const Item& b) { return a.input < b.input; });
    items.insert (items.end(), found.begin(), found.end());

    if (skipped > 0 && ! options.quiet)
    {
        std::string kinds;
        for (const auto& kind : skippedKinds)
            kinds += (kinds.empty() ? "" : ", ") + kind;
        notes.push_back (std::string (prefix) + "skipped " + std::to_string (skipped) + (skipped == 1 ? " file" : " files") + " in '"
                         + shown (argument) + "' that " + (skipped == 1 ? "is" : "are") + " not audio by name (" + shown (kinds) + ")");
    }
    return true;
}

void BatchRunner::measure (Item& item)
{
    // Only the header is read, for the progress line and the summary; a
    // file that cannot be read here is left for its render to report.
    juce::String whyNot;
    juce::int64 size = 0;
    const auto fd = InputFile::openRegularFile (juce::String (item.input), -1, whyNot, &size);
    if (fd < 0)
        return;

    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();

    // Through the same guard as a render: a file that would mislead the
    // framework's reader must not take the whole batch down here.
    const auto opened = GuardedReader::open (formats, std::make_unique<BufferedInput> (fd, size), size);
    if (opened.reader != nullptr && opened.reader->sampleRate > 0.0)
        item.seconds = juce::jmax (0.0, (double) opened.reader->lengthInSamples / opened.reader->sampleRate);
}

bool BatchRunner::makeFoldersFor (const std::string& output, std::string& error)
{
    std::vector<std::string> missing;
    for (auto folder = fs::u8path (output).parent_path(); ! folder.empty(); folder = folder.parent_path())
    {
        if (FileIdentity::ofPath (folder.u8string()).exists())
            break;
        missing.push_back (folder.u8string());
        if (folder == folder.parent_path())
            break;
    }

    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (! Folders::make (*it))
        {
            error = "cannot create folder '" + shown (*it) + "': " + FileDescriptor::lastError();
            return false;
        }
        foldersMade.push_back (*it);
    }
    return true;
}

void BatchRunner::removeFoldersMadeIfEmpty()
{
    // A folder made for a result that never came would be a stray; rmdir
    // removes only empty ones, so nothing written is ever lost here.
    for (auto it = foldersMade.rbegin(); it != foldersMade.rend(); ++it)
        Folders::removeIfEmpty (*it);
}

void BatchRunner::launchWhileThereIsRoom (std::vector<Child>& running, size_t& next)
{
    while (next < items.size() && (int) running.size() < jobs)
    {
        Child child;
        const auto launched = launch (items[next], child);
        // A system that will start no more processes now (a limit
        // reached) gets fewer at a time: the file waits for a render
        // to end rather than fail with the rest of the archive.
        if (launched == Launch::notNow && ! running.empty())
        {
            items[next].failure.clear();
            jobs = (int) running.size();
            break;
        }
        if (launched == Launch::started)
            running.push_back (std::move (child));
        else
            ++filesFailed;
        ++next;
    }
}

BatchRunner::Launch BatchRunner::launch (Item& item, Child& child)
{
    // Names are UTF-8 text from here on: one in another encoding (an old
    // card's, a share's) could not be opened, nor given back to its result.
    if (! SafeText::isUtf8 (item.input.c_str()))
    {
        item.failure = "its name is not UTF-8 text; rename it to render it";
        return Launch::failed;
    }

    std::string error;
    if (! makeFoldersFor (item.output, error))
    {
        item.failure = error;
        return Launch::failed;
    }

    std::vector<std::string> arguments { "tessaroeq-render" };
    for (const auto& a : options.settingsArguments)
        arguments.push_back (a.toStdString());
    arguments.insert (arguments.end(), { "--", item.input, item.output });

    if (! child.process->start (arguments, RunReport::statusVariable, error))
    {
        item.failure = "cannot start its render: " + error;
        return Launch::notNow;
    }

    child.item = &item;
    return Launch::started;
}

void BatchRunner::finished (Child& child)
{
    auto& item = *child.item;
    item.done = true;

    const auto& output = child.process->output();
    const auto ending = child.process->ending();
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (output.data(), (int) output.size()));
    lines.removeEmptyStrings();

    if (! ending.bySignal && ending.number == 0)
    {
        ++filesDone;
        secondsDone += item.seconds;

        // Warnings and notes of a render (a cut file, a conversion) matter
        // in a batch too, each naming its file as a failure does: the
        // render's "wrote" line, which named it, is left out (the summary
        // counts them), and renders run side by side.
        const juce::String head (prefix), warning ("warning: ");
        if (! options.quiet)
            for (const auto& line : lines)
            {
                if (line.startsWith (head + "wrote '"))
                    continue;
                if (! line.startsWith (head))
                {
                    print (line.toStdString());
                    continue;
                }
                const auto kind = line.substring (head.length()).startsWith (warning) ? warning : juce::String();
                print ((head + kind + shown (item.input) + ": " + line.substring (head.length() + kind.length())).toStdString());
            }
        return;
    }

    ++filesFailed;

    // Why it failed, as the render reported it at its end; a render that
    // ended before it could say has only its ending.
    const auto status = RunReport::parse (child.process->status());
    if (status && ! ending.bySignal && status->exitStatus == ending.number)
        item.failure = status->reason;

    if (item.failure.empty())
        item.failure = ending.bySignal ? "its render ended by " + TerminalSignals::name (ending.number)
                                       : "its render failed with status " + std::to_string (ending.number);
}

void BatchRunner::drawProgress (bool force)
{
    if (! showProgress)
        return;

    const auto t = now();
    if (! force && t - lastDraw < 0.25)
        return;
    lastDraw = t;

    const auto elapsed = t - startTime;
    const auto speed = elapsed > 0.0 ? secondsDone / elapsed : 0.0;
    std::string line = "\r" + std::to_string (filesDone + filesFailed) + "/" + std::to_string (items.size()) + " files, "
        + audioLength (secondsDone) + " of " + audioLength (totalSeconds) + " audio";
    if (speed > 0.0)
    {
        char text[64];
        std::snprintf (text, sizeof (text), ", %.0fx real time, %s left", speed,
                       duration ((totalSeconds - secondsDone) / speed).c_str());
        line += text;
    }
    std::fputs ((line + "\x1b[K").c_str(), stderr);
    std::fflush (stderr);
    progressShown = true;
}
