// The status line a render writes for the batch that started it: on the
// descriptor the batch names in the environment, and nowhere else.

#include "helpers/RenderHarness.h"
#include "render/RunReport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    class RenderStatus : public test::RenderHarness
    {
    protected:
        /** Starts the renderer with `descriptor` as its descriptor 3, named
            in the environment. */
        test::ProgramRun startWithStatusOn (int descriptor, const juce::StringArray& args)
        {
            inChild = [descriptor] {
                if (descriptor == 3)
                    fcntl (3, F_SETFD, 0);   // dup2 onto itself would keep close-on-exec
                else
                    dup2 (descriptor, 3);
                setenv (RunReport::statusVariable, "3", 1);
            };
            auto render = start (args);
            inChild = nullptr;
            return render;
        }

        struct Ended
        {
            int status = -1;
            std::string statusLine;
        };

        /** Runs the renderer with a pipe as its status descriptor;
            `whileRunning` gets its process id. */
        Ended runWithStatusPipe (const juce::StringArray& args, const std::function<void (pid_t)>& whileRunning = {})
        {
            int fds[2];
            if (pipe2 (fds, O_CLOEXEC) != 0)
                return {};
            auto render = startWithStatusOn (fds[1], args);
            close (fds[1]);
            if (whileRunning)
                whileRunning (render.pid());
            Ended ended { render.finish().status, {} };

            char buffer[4096];
            ssize_t n = 0;
            while ((n = read (fds[0], buffer, sizeof (buffer))) > 0)
                ended.statusLine.append (buffer, (size_t) n);
            close (fds[0]);
            return ended;
        }
    };
}

// The line as the batch reads it back: only whole lines count, and a line
// written after another (a signal after the end) takes its place.
TEST_F (RenderStatus, LinesAreReadBackWholeOrNotAtAll)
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
TEST_F (RenderStatus, ARenderEndsWithItsStatusLine)
{
    struct Case
    {
        juce::StringArray arguments;
        int status;
        std::string line;
    };
    // clang-format off
    const Case cases[] {
        { { "--response", "-" },                      0, "0\n" },
        { { "--help" },                               0, "0\n" },
        { { "missing.wav", "out.wav" },               1, "1 input 'missing.wav' does not exist\n" },
        { { "--frobnicate" },                         2, "2 unknown option '--frobnicate' (see --help)\n" },
        { { "--distance", "1\n\x1b", "--response", "-" }, 2, "2 --distance: '1\\x0a\\x1b' is not a percentage from 0 to 100\n" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto ended = runWithStatusPipe (c.arguments);
        EXPECT_EQ (ended.status, c.status);
        EXPECT_EQ (ended.statusLine, c.line);
    }

    // A signal: its own line, after the partial file is gone.
    writeLongAudio ("long.wav");
    const auto stopped = runWithStatusPipe ({ "--block-size", "1", "long.wav", "out.wav" }, [&] (pid_t pid) {
        EXPECT_TRUE (waitForPartialFile (pid));
        kill (pid, SIGTERM);
    });
    EXPECT_EQ (stopped.status, 128 + SIGTERM);
    EXPECT_EQ (stopped.statusLine, "143 interrupted by SIGTERM; '" + file ("out.wav").getFullPathName().toStdString() + "' was left as it was\n");
}

// A variable left in a person's environment may name a descriptor that is
// no pipe: nothing is written to it.
TEST_F (RenderStatus, OnlyAPipeGetsTheLine)
{
    const auto statusFile = file ("status");
    ASSERT_TRUE (statusFile.create());

    const auto fd = open (statusFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    auto render = startWithStatusOn (fd, { "--frobnicate" });
    close (fd);

    EXPECT_EQ (render.finish().status, 2);
    EXPECT_EQ (statusFile.getSize(), 0);
}
