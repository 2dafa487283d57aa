#pragma once

#include "helpers/AudioFiles.h"
#include "helpers/ProgramRun.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

namespace test
{
    /** The renderer's tests: a folder of their own that the renderer runs
        in, and the recordings they give it. */
    class RenderHarness : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (dir.isDirectory()); }

        juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

        /** Starts the renderer in the test folder; its stderr to the
            descriptor given, if one is. */
        ProgramRun start (const juce::StringArray& args, int stderrFd = -1) const;

        ProgramRun::Result run (const juce::StringArray& args) const { return start (args).finish(); }

        /** Replaces a file in the test folder with these bytes; false if it cannot. */
        bool write (const juce::String& name, const std::string& bytes) const;
        std::string load (const juce::String& name) const;

        /** Noise with a few tones (TestSignal::noisyTones), as
            floating-point WAV unless told otherwise. */
        juce::File writeAudio (const juce::String& name, int channels, int length, double rate = 48000.0, int bits = 32) const;

        /** The buffer in the format the name's extension asks for. */
        juce::File writeBuffer (const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate, int bits) const
        {
            return AudioFiles::write (file (name), buffer, rate, bits);
        }

        /** A sine as a WAV file written byte by byte (16-bit, or 32-bit
            floating point or integer), for what the framework's writer
            cannot make: wide files, 32-bit integers, headers to damage. */
        juce::File writeRawWav (const juce::String& name, int channels, int frames, int bits = 16, double rate = 48000.0,
                                bool floating = true) const;

        /** Overwrites bytes (little-endian) of a file's header, at an
            offset from the start of a chunk's tag. */
        static void patch (const juce::File& f, const char* tag, int offsetFromTag, juce::uint32 value, int bytes = 4);

        /** Files in the test folder other than these. */
        juce::StringArray strayFiles (const juce::StringArray& expected) const { return folder.strayFiles (expected); }

        /** A long recording, for the runs that are stopped while writing. */
        void writeLongAudio (const juce::String& name) const;

        /** Waits until the renderer is writing its partial file for out.wav. */
        bool waitForPartialFile (pid_t pid) const;

        TempFolder folder { "tessaro-render-test" };
        const juce::File& dir = folder.path();

        /** Run in the child just before the renderer starts: resource
            limits, environment, descriptors of its own. */
        std::function<void()> inChild;
    };
}
