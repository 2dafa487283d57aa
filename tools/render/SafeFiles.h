#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

/** The file handling of tessaroeq-render, written so that a run can never
    cost the user a recording: inputs are opened without blocking and only
    when they are regular files, outputs are written to a visible partial
    file beside their destination, synced, and renamed into place. Nothing
    here throws or prints; failures come back as one-line messages. */
namespace SafeFiles
{
    /** Text safe to show on a terminal: control characters (which an
        argument can carry) are shown as \xNN instead of being sent raw. */
    juce::String printable (const juce::String& text);

    /** Bytes from the system (an argument, a name found in a folder) as
        text. They are UTF-8 on any current system, but a name from an older
        one can hold bytes that are not (Latin-1, say); the framework's
        strings read such bytes past their end. Those are given as \xNN
        instead, so the text is always whole, if not always the name. */
    juce::String textOfBytes (const char* bytes);

    /** True when the bytes are UTF-8 text that textOfBytes keeps as it is. */
    bool isUtf8 (const char* bytes);

    /** Where writing to this argument really lands: symbolic links are
        followed to the file they name (which may not exist yet), and the
        folder is made canonical, so that two spellings of one place compare
        equal. */
    std::string resolveTarget (const juce::String& argument);

    /** True when both paths (resolved as above) name one file: the same
        path, or, when both exist, the same file through hard links or mounts. */
    bool sameFile (const std::string& a, const std::string& b);

    /** Opens an existing regular file for reading without ever waiting on a
        FIFO or device. Returns the descriptor, or -1 with a message that
        follows "'<argument>' ..." (e.g. "is a folder"). A file larger than
        maxSize (when not negative) is refused. */
    int openRegularFile (const juce::String& argument, juce::int64 maxSize, juce::String& whyNot, juce::int64* size = nullptr);

    /** A stream over a descriptor opened by openRegularFile. It remembers
        the offset at which the file ran out and whether the disk failed, so
        that a reader cannot quietly turn a cut or lying file into silence. */
    class InputStream final : public juce::InputStream
    {
    public:
        explicit InputStream (int fd, juce::int64 length);
        ~InputStream() override;

        juce::int64 getTotalLength() override { return visibleLength(); }
        bool isExhausted() override { return position >= visibleLength(); }
        int read (void* destBuffer, int maxBytesToRead) override;
        juce::int64 getPosition() override { return position; }
        bool setPosition (juce::int64 newPosition) override;

        /** The offset given by the last setPosition(). */
        juce::int64 lastSeek() const noexcept { return lastSeekPosition; }
        /** Offset where a read first came up short (the real end of the
            data), or -1 while every read got all it asked for. */
        juce::int64 endReachedAt() const noexcept { return shortReadAt.load(); }
        bool failed() const noexcept { return ioError.load(); }
        /** Forgets a short read seen so far (while probing the file). */
        void rearm() noexcept { shortReadAt = -1; }

        /** What the framework's readers see of the file until this is
            called again with none and -1. They trust every size and count
            in a header: the chunks at these offsets read as JUNK chunks of
            the same size, so that they are skipped rather than allocated
            whole or walked through thousands of entries that are not there;
            and with `end` at 0 or more the file seems to end there (where
            damage begins after the audio: nothing there is theirs to read). */
        void limitFrameworkView (std::vector<juce::int64> offsets, juce::int64 end)
        {
            disguised = std::move (offsets);
            std::sort (disguised.begin(), disguised.end());
            viewEnd = end;
        }

    private:
        static constexpr int readAheadBytes = 1 << 19;

        /** Up to `size` bytes from `offset`; `failed` when a read failed
            (rather than met the end of the file). */
        int readAt (char* dest, int size, juce::int64 offset, bool& failed);

        int fd;
        juce::int64 length, position = 0, lastSeekPosition = 0;
        std::atomic<juce::int64> shortReadAt { -1 };
        std::atomic<bool> ioError { false };

        juce::int64 visibleLength() const noexcept { return viewEnd >= 0 ? juce::jmin (viewEnd, length) : length; }

        std::vector<juce::int64> disguised;
        juce::int64 viewEnd = -1;
        std::vector<char> buffer;   // the file from bufferStart on
        juce::int64 bufferStart = 0;
        int bufferFill = 0;
    };

    /** A new file written beside its destination under the visible name
        "<destination>.tessaroeq-partial-<pid>" and moved into place by
        commit(). Until then the destination is untouched; destroying an
        uncommitted file removes it. While one exists, its name is known to
        removeAllPartials(), so a signal never leaves it behind. */
    class AtomicFile
    {
    public:
        AtomicFile() = default;
        ~AtomicFile();

        /** Creates the partial file for this destination argument (resolved
            with resolveTarget). Partial files of the same destination whose
            process no longer exists are removed first. */
        bool open (const juce::String& argument, juce::String& error);

        /** Writes the data, then syncs and moves it into place. */
        bool writeAll (const void* data, size_t size, juce::String& error);

        /** Syncs the file, gives it the permission bits and owner of the
            file it replaces, renames it over the destination and syncs the
            folder. */
        bool commit (juce::String& error);

        int descriptor() const noexcept { return fd; }
        int stalePartialsRemoved() const noexcept { return staleRemoved; }

        /** A descriptor reading the partial file as it stands (for a check
            of what was written), or -1. */
        int openForReading() const;

        static constexpr const char* partialMarker = ".tessaroeq-partial-";

    private:
        void discard();

        int fd = -1;
        std::string target, partial;
        int staleRemoved = 0;
        bool committed = false;

        JUCE_DECLARE_NON_COPYABLE (AtomicFile)
    };

    /** An output stream over an AtomicFile's descriptor (which it does not
        own): buffered, seekable (encoders rewrite their headers), and it
        remembers any failed write, including those made from destructors. */
    class OutputStream final : public juce::OutputStream
    {
    public:
        explicit OutputStream (int fd);
        ~OutputStream() override;

        void flush() override;
        bool setPosition (juce::int64 newPosition) override;
        juce::int64 getPosition() override { return position; }
        bool write (const void* data, size_t numBytes) override;

        /** Shared with the job so that failures after the stream is gone
            (the writer deletes it) are still seen. */
        std::shared_ptr<std::atomic<bool>> failure = std::make_shared<std::atomic<bool>> (false);

    private:
        bool drain();
        bool writeAt (const char* data, size_t size, juce::int64 offset);
        void startWriteback (juce::int64 writtenTo);

        int fd;
        juce::int64 position = 0;        // logical position, buffer included
        juce::int64 bufferStart = 0;     // file offset of buffer[0]
        juce::int64 writebackFrom = 0;   // start of the written bytes not yet sent to the disk
        std::vector<char> buffer;
    };

    /** Removes every partial file this process has open. Takes a lock that
        it never gives back, so no partial file is created or renamed after
        it: call it only on the way to _Exit(). Returns the destination of
        the last partial file removed, or an empty string. */
    std::string removeAllPartialsForExit();

    /** The same from a signal handler, after a crash: async-signal-safe,
        no lock. */
    void removeAllPartialsFromSignalHandler() noexcept;
}
