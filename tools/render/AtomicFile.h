#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** A new file written beside its destination under the visible name
    "<destination>.tessaroeq-partial-<pid>", synced, and moved into place by
    commit(), so that a run can never cost the user a recording. Until then
    the destination is untouched; destroying an uncommitted file removes it.
    While one exists, its name is known to removeAllPartialsForExit() and
    removeAllPartialsFromSignalHandler(), so a signal never leaves it behind.
    Nothing here throws or prints; failures come back as one-line messages. */
class AtomicFile
{
public:
    AtomicFile() = default;
    ~AtomicFile();

    /** Creates the partial file for this destination argument (resolved
        with TargetPath::resolve). Partial files of the same destination
        whose process no longer exists are removed first. */
    bool open (const juce::String& argument, juce::String& error);

    /** Writes the data, then syncs and moves it into place. */
    bool writeAll (const void* data, size_t size, juce::String& error);

    /** Writes the data to the partial file, to be moved into place later. */
    bool write (const void* data, size_t size, juce::String& error);

    /** Syncs the file, gives it the permission bits and owner of the
        file it replaces, renames it over the destination and syncs the
        folder. With `keepExisting`, a file at the destination (one made
        since the run began) is left as it is, and the commit fails. */
    bool commit (juce::String& error, bool keepExisting = false);

    int descriptor() const noexcept { return fd; }
    int stalePartialsRemoved() const noexcept { return staleRemoved; }

    /** A descriptor reading the partial file as it stands (for a check
        of what was written), or -1. */
    int openForReading() const;

    static constexpr const char* partialMarker = ".tessaroeq-partial-";

    /** Removes every partial file this process has open. Takes a lock that
        it never gives back, so no partial file is created or renamed after
        it: call it only on the way to _Exit(). Returns the destination of
        the last partial file removed, or an empty string. */
    static std::string removeAllPartialsForExit();

    /** The same from a signal handler, after a crash: async-signal-safe,
        no lock. */
    static void removeAllPartialsFromSignalHandler() noexcept;

private:
    void discard();

    int fd = -1;
    std::string target, partial;
    int staleRemoved = 0;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicFile)
};
