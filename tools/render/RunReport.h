#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

/** How a run of this program tells how it ended: a person reads its error
    lines on stderr; a batch that started it as one file's render reads one
    status line, written at its end on a descriptor the batch passed to it
    for that alone: its exit status and, when it failed, the reason, as its
    error line gave it. The batch learns each file's result from that line,
    not from the messages meant for a person. */
namespace RunReport
{
    /** The environment variable in which a batch names the descriptor (a
        POSIX file descriptor, a Windows HANDLE) to a render it starts. */
    constexpr const char* statusVariable = "TESSAROEQ_RENDER_STATUS";

    /** Call once at the start: keeps the descriptor passed in the
        environment, if any, and takes the variable out of it; the same for
        keepExistingVariable. */
    void takeStatusDescriptor();

    /** The environment variable by which a batch run without --overwrite
        tells its renders that a result must not replace a file: one that
        appeared after the batch looked (a second batch into the same
        folder, a file put there by hand) is kept. */
    constexpr const char* keepExistingVariable = "TESSAROEQ_RENDER_KEEP_EXISTING";

    /** Sets keepExistingVariable for the renders this process starts. */
    void tellRendersToKeepExisting();

    /** Whether this render was told so. */
    bool keepsExisting();

    /** Writes "tessaroeq-render: error: <message>" to stderr, with control
        characters shown as escapes, and keeps it as the reason the status
        line gives. */
    void error (const juce::String& message);

    /** Writes the status line with `status` and the last error's reason;
        returns `status`. Called on the way out; a signal that ends the run
        after that writes a line of its own, which takes its place. */
    int end (int status);

    /** The same from a signal handler, after a fault: async-signal-safe,
        with a reason of its own. */
    void endFromSignalHandler (int status, const char* reason) noexcept;

    struct Status
    {
        int exitStatus = 0;
        std::string reason;   // empty when it gave none
    };

    /** The status line a render wrote last, as a batch reads it back;
        nothing when the bytes do not end in a whole one. */
    std::optional<Status> parse (const std::string& written);
}
