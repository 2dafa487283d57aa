#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

/** An output stream over an AtomicFile's descriptor (which it does not
    own): buffered, seekable (encoders rewrite their headers), and it
    remembers any failed write, including those made from destructors. */
class BufferedOutput final : public juce::OutputStream
{
public:
    explicit BufferedOutput (int fd);
    ~BufferedOutput() override;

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
