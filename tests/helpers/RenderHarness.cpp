/*
 * Gives each renderer test helpers over its own temporary folder. They start the renderer there
 * and write and load files by name. They also make recordings through the framework's writer or
 * byte by byte, patch header fields, and wait for a run to begin writing its output.
 */
#include "helpers/RenderHarness.h"
#include "helpers/Bytes.h"
#include "helpers/RiffFile.h"
#include "helpers/TestSignal.h"

namespace test
{
    ProgramRun RenderHarness::start (const juce::StringArray& args, int stderrFd) const
    {
        juce::StringArray argv { TESSARO_RENDER_PATH };
        argv.addArray (args);
        return ProgramRun (dir, argv, stderrFd, inChild);
    }

    bool RenderHarness::write (const juce::String& name, const std::string& bytes) const
    {
        return file (name).replaceWithData (bytes.data(), bytes.size());
    }

    std::string RenderHarness::load (const juce::String& name) const
    {
        juce::MemoryBlock block;
        file (name).loadFileAsData (block);
        return { static_cast<const char*> (block.getData()), block.getSize() };
    }

    juce::File RenderHarness::writeAudio (const juce::String& name, int channels, int length, double rate, int bits) const
    {
        return writeBuffer (name, TestSignal::noisyTones (channels, length), rate, bits);
    }

    juce::File RenderHarness::writeRawWav (const juce::String& name, int channels, int frames, int bits, double rate, bool floating) const
    {
        const auto isFloat = bits == 32 && floating;
        write (name, RiffFile::build ({ { "fmt ", RiffFile::fmt (channels, bits, isFloat, rate) }, { "data", RiffFile::samples (TestSignal::sine (channels, frames, 0.3f, 0.001f), bits, isFloat) } }));
        return file (name);
    }

    void RenderHarness::patch (const juce::File& f, const char* tag, int offsetFromTag, juce::uint32 value, int bytes)
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        std::string s (static_cast<const char*> (data.getData()), data.getSize());
        // Only the first 256 bytes are searched, so the tag is found in the header and not in
        // sample data. With RiffFile::fmt, offset 10 from "fmt " is the channel count.
        const auto at = s.substr (0, 256).find (tag);
        // If the tag is missing, the test fails and patch returns without writing.
        ASSERT_NE (at, std::string::npos) << tag;
        Bytes::setLe (s, at + (size_t) offsetFromTag, value, bytes);
        f.replaceWithData (s.data(), s.size());
    }

    void RenderHarness::writeLongAudio (const juce::String& name) const
    {
        // 120 s of mono audio at 48 kHz is 5,760,000 samples, written only when the file is not
        // there yet.
        if (! file (name).exists())
            writeAudio (name, 1, 48000 * 120);
    }

    bool RenderHarness::waitForPartialFile (pid_t pid) const
    {
        const auto partial = file ("out.wav.tessaroeq-partial-" + juce::String (pid));
        // 3000 checks, 5 ms apart, wait up to 15 s for the renderer's partial file, named with its
        // process id, to pass 100000 bytes.
        for (int i = 0; i < 3000; ++i)
        {
            if (partial.getSize() > 100000)
                return true;
            juce::Thread::sleep (5);
        }
        return false;
    }
}
