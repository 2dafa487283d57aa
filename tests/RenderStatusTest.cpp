// The status line a render writes for the batch that started it: on the
// descriptor the batch names in the environment, and nowhere else.

#include "render/RunReport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    struct Ended
    {
        int status = -1;   // 128 + n after signal n, as a shell has it
        std::string statusLine;
    };

    /** Runs the renderer in `folder` with `descriptor` as its descriptor 3,
        named in the environment; `whileRunning` gets its process id. */
    Ended runWithStatusOn (int descriptor, const juce::File& folder, const std::vector<std::string>& arguments,
                           const std::function<void (pid_t)>& whileRunning = {})
    {
        std::vector<std::string> args { TESSARO_RENDER_PATH }, environment;
        args.insert (args.end(), arguments.begin(), arguments.end());
        for (auto** e = environ; *e != nullptr; ++e)
            environment.emplace_back (*e);
        environment.push_back (std::string (RunReport::statusVariable) + "=3");

        auto pointers = [] (std::vector<std::string>& strings) {
            std::vector<char*> p;
            for (auto& s : strings)
                p.push_back (s.data());
            p.push_back (nullptr);
            return p;
        };
        auto argv = pointers (args), envp = pointers (environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, descriptor, 3);
        posix_spawn_file_actions_addchdir_np (&actions, folder.getFullPathName().toRawUTF8());

        pid_t pid = -1;
        Ended ended;
        const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        if (spawned != 0)
            return ended;

        if (whileRunning)
            whileRunning (pid);

        int status = 0;
        waitpid (pid, &status, 0);
        ended.status = WIFSIGNALED (status) ? 128 + WTERMSIG (status) : WEXITSTATUS (status);
        return ended;
    }

    Ended runWithStatusPipe (const juce::File& folder, const std::vector<std::string>& arguments,
                             const std::function<void (pid_t)>& whileRunning = {})
    {
        int fds[2];
        if (pipe2 (fds, O_CLOEXEC) != 0)
            return {};
        auto ended = runWithStatusOn (fds[1], folder, arguments, whileRunning);
        close (fds[1]);

        char buffer[4096];
        ssize_t n = 0;
        while ((n = read (fds[0], buffer, sizeof (buffer))) > 0)
            ended.statusLine.append (buffer, (size_t) n);
        close (fds[0]);
        return ended;
    }

    /** A folder of its own for one test, removed with everything in it. */
    struct Folder
    {
        const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getNonexistentChildFile ("tessaro-render-status", "", false);
        Folder() { file.createDirectory(); }
        ~Folder() { file.deleteRecursively(); }
    };

    void writeSilentWav (const juce::File& file, int frames)
    {
        juce::WavAudioFormat wav;
        auto writer = std::unique_ptr<juce::AudioFormatWriter> (
            wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> silence (1, 48000);
        silence.clear();
        for (int done = 0; done < frames; done += silence.getNumSamples())
            writer->writeFromAudioSampleBuffer (silence, 0, juce::jmin (silence.getNumSamples(), frames - done));
    }
}

// The line as the batch reads it back: only whole lines count, and a line
// written after another (a signal after the end) takes its place.
TEST (RenderStatus, LinesAreReadBackWholeOrNotAtAll)
{
    struct Case
    {
        std::string written;
        std::optional<int> status;
        std::string reason;
    };
    // clang-format off
    const Case cases[] {
        { "0\n",                                        0,   "" },
        { "1 input 'a b.wav' does not exist\n",         1,   "input 'a b.wav' does not exist" },
        { "0\n143 interrupted by SIGTERM\n",            143, "interrupted by SIGTERM" },
        { "2 \n",                                       2,   "" },
        { "",                                           {},  "" },
        { "1 cut short",                                {},  "" },
        { "0\n1 cut short",                             {},  "" },
        { "\n",                                         {},  "" },
        { "x 1\n",                                      {},  "" },
        { "1x\n",                                       {},  "" },
        { "99999999999 too long a status\n",            {},  "" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.written);
        const auto parsed = RunReport::parse (c.written);
        ASSERT_EQ (parsed.has_value(), c.status.has_value());
        if (parsed)
        {
            EXPECT_EQ (parsed->exitStatus, *c.status);
            EXPECT_EQ (parsed->reason, c.reason);
        }
    }
}

// What a render writes there at its end: its exit status and the reason
// its error line gives, in one line whatever the reason holds.
TEST (RenderStatus, ARenderEndsWithItsStatusLine)
{
    const Folder scratch;
    const auto& folder = scratch.file;

    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        std::string line;
    };
    // clang-format off
    const Case cases[] {
        { { "--response", "-" },                      0, "0\n" },
        { { "--help" },                               0, "0\n" },
        { { "--frobnicate" },                         2, "2 unknown option '--frobnicate' (see --help)\n" },
        { { "--distance", "1\n\x1b", "--response", "-" }, 2, "2 --distance: '1\\x0a\\x1b' is not a percentage from 0 to 100\n" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE (shown);
        const auto ended = runWithStatusPipe (folder, c.arguments);
        EXPECT_EQ (ended.status, c.status);
        EXPECT_EQ (ended.statusLine, c.line);
    }

    // A signal: its own line, after the partial file is gone.
    writeSilentWav (folder.getChildFile ("long.wav"), 48000 * 60);
    const auto stopped = runWithStatusPipe (folder, { "--block-size", "1", "long.wav", "out.wav" }, [&] (pid_t pid) {
        for (int i = 0; i < 2000 && folder.findChildFiles (juce::File::findFiles, false, "*.tessaroeq-partial-*").isEmpty(); ++i)
            juce::Thread::sleep (5);
        kill (pid, SIGTERM);
    });
    EXPECT_EQ (stopped.status, 128 + SIGTERM);
    EXPECT_EQ (stopped.statusLine, "143 interrupted by SIGTERM; '" + folder.getChildFile ("out.wav").getFullPathName().toStdString() + "' was left as it was\n");
}

// A variable left in a person's environment may name a descriptor that is
// no pipe: nothing is written to it.
TEST (RenderStatus, OnlyAPipeGetsTheLine)
{
    const Folder scratch;
    const auto statusFile = scratch.file.getChildFile ("status");
    ASSERT_TRUE (statusFile.create());

    const auto fd = open (statusFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    const auto ended = runWithStatusOn (fd, scratch.file, { "--frobnicate" });
    close (fd);

    EXPECT_EQ (ended.status, 2);
    EXPECT_EQ (statusFile.getSize(), 0);
}
