#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sys/types.h>

namespace test
{
    /** One run of a program in a folder, started as a shell starts one:
        default signal dispositions, no signal blocked. Its standard output
        and error are kept outside the folder (or its error goes to a
        descriptor given), so that what it leaves in the folder is only
        what it wrote. The tests' one way to run the renderer, and the tools
        they check its results with. */
    class ProgramRun
    {
    public:
        struct Result
        {
            /** The exit status; -1 for a death by signal, -2 for a run that
                hung and was killed after a minute. */
            int status = -1;
            juce::String out, err;
        };

        /** Starts argv[0] (a path, or a name looked up in PATH) in the
            folder. inChild runs in the child just before the program
            starts, its output already in place: resource limits,
            environment, descriptors of its own. */
        ProgramRun (const juce::File& folder, const juce::StringArray& argv, int stderrFd = -1,
                    const std::function<void()>& inChild = {});

        /** A run not finished is killed and waited for. */
        ~ProgramRun();

        ProgramRun (ProgramRun&& other) noexcept;
        ProgramRun (const ProgramRun&) = delete;
        ProgramRun& operator= (const ProgramRun&) = delete;
        ProgramRun& operator= (ProgramRun&&) = delete;

        pid_t pid() const noexcept { return child; }

        /** Waits for the program to end and collects what it printed. */
        Result finish();

    private:
        pid_t child = -1;
        int outFd = -1, errFd = -1;
    };
}
