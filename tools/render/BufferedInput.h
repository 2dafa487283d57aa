#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <vector>

/** A stream over a descriptor opened by InputFile::openRegularFile (which
    it owns and closes). It remembers the offset at which the file ran out
    and whether the disk failed, so that a reader cannot quietly turn a cut
    or lying file into silence. */
class BufferedInput final : public juce::InputStream
{
public:
    explicit BufferedInput (int fd, juce::int64 length);
    ~BufferedInput() override;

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
