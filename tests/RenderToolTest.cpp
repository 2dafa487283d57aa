/*
 * Runs the tessaroeq-render program end to end through RenderHarness, which starts it in a scratch
 * folder (`dir`, `file`) and collects its exit status, stdout and stderr. Each test builds inputs,
 * runs the program and checks three things: the status, the single "tessaroeq-render: error: "
 * line it prints on failure, and the files it leaves. Audio results are compared sample for sample
 * with a TessaroAudioProcessor driven directly in the same block sizes. The harness's `inChild`
 * hook runs in the child before the renderer starts, to set resource limits, drop privileges or
 * change sanitizer options. Each test resets it to nullptr after use so later runs are unaffected.
 * RenderBatch adds a fixed folder tree for batch runs with --output-dir.
 */
#include "helpers/AiffFile.h"
#include "helpers/Bytes.h"
#include "helpers/FlacFile.h"
#include "helpers/ProcessorHelpers.h"
#include "helpers/RenderHarness.h"
#include "helpers/RiffFile.h"
#include "helpers/TagBytes.h"
#include "helpers/TestSignal.h"
#include "processor/TessaroPresets.h"
#include "render/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using test::AudioFiles;
    using test::Bytes;

    /** Adds to AddressSanitizer's options, in a child about to run the
        renderer. */
    [[maybe_unused]] void addAddressSanitizerOptions (const char* more)
    {
        // Appends after a ':' so that whatever ASAN_OPTIONS the test environment already sets
        // stays in force. Only the child's environment changes, because this runs from `inChild`.
        const auto options = juce::String (std::getenv ("ASAN_OPTIONS")) + ":" + more;
        // Overwrites the variable (third argument 1) with the combined string. The sanitizer reads
        // it when the renderer starts, so the call must come before that start.
        setenv ("ASAN_OPTIONS", options.toRawUTF8(), 1);
    }

    // Fixture for single-file and batch renders. Its only addition to RenderHarness is the
    // direct-processing reference used for comparing outputs.
    class RenderTool : public test::RenderHarness
    {
    protected:
        /** What the plug-in gives for a channel with these settings, in host blocks. */
        static std::vector<float> processDirectly (const float* input, int length, int blockSize,
                                                   const std::function<void (TessaroAudioProcessor&)>& configure)
        {
            // A fresh processor per call, so no filter state carries over from an earlier channel
            // or block size.
            TessaroAudioProcessor p;
            // Settings go in before prepareToPlay, in the same order a render applies them before
            // it processes.
            configure (p);
            // Always 48 kHz. The callers only pass recordings written at that rate, so the
            // reference stays valid.
            p.prepareToPlay (48000.0, blockSize);
            std::vector<float> data (input, input + length);
            juce::MidiBuffer midi;
            // Splits the input into host-sized blocks. The last block holds the remainder: 20000
            // samples in blocks of 4096 make four full blocks and one of 3616.
            for (int start = 0; start < length; start += blockSize)
            {
                // The buffer wraps the copy in place without owning it, so processBlock writes its
                // result straight into `data`, which is returned.
                float* channels[] { data.data() + start };
                // The length of the last block is cut to what remains; a full block size there
                // would process past the end of `data`.
                juce::AudioBuffer<float> block (channels, 1, std::min (blockSize, length - start));
                p.processBlock (block, midi);
            }
            return data;
        }
    };
}

// Each malformed command line must fail with the given status (2 for usage, 1 for a file problem)
// and one error line. It must also leave out.wav uncreated and the input untouched.
TEST_F (RenderTool, CommandLinesAndTheirExitStatus)
{
    // The 4800-sample input that the `in.wav` cases use; it must survive every case unchanged.
    const auto input = writeAudio ("in.wav", 1, 4800);
    file ("notes.txt").replaceWithText ("not audio");
    file ("garbage.bin").replaceWithText ("VC2!garbage that is not a state block");
    ASSERT_TRUE (file ("sub").createDirectory());
    // A symbolic link to the input, so that writing to link.wav would overwrite in.wav; the tool
    // must see through it.
    ASSERT_EQ (symlink (input.getFullPathName().toRawUTF8(), file ("link.wav").getFullPathName().toRawUTF8()), 0);
    // Writes 1 into the fmt chunk where the sample rate sits (12 bytes from its id, counting id
    // and size). That gives the one-channel, 1 Hz file whose refusal is expected below.
    patch (writeRawWav ("one-channel-1hz.wav", 1, 100), "fmt ", 12, 1);

    struct Case
    {
        juce::StringArray args;
        int status;
        const char* message;
    };
    // clang-format off
    const Case cases[] {
        { {},                                                    2, "nothing to do" },
        { { "--frobnicate" },                                    2, "unknown option '--frobnicate'" },
        { { "--distance" },                                      2, "option --distance needs a value" },
        { { "--preset", "Nightingale", "--response", "-" },      2, "unknown preset 'Nightingale'" },
        { { "--microphone", "D", "--response", "-" },            2, "--microphone: 'D' is not one of" },
        { { "--wind-cover", "sock", "--response", "-" },         2, "--wind-cover: 'sock'" },
        { { "--low-cut", "maybe", "--response", "-" },           2, "--low-cut: 'maybe'" },
        { { "--distance", "150", "--response", "-" },            2, "--distance: '150' is not a percentage from 0 to 100" },
        { { "--aim=-1", "--response", "-" },                     2, "--aim: '-1'" },
        { { "--free-field", "50%", "--response", "-" },          2, "--free-field: '50%'" },
        { { "--distance", "nan", "--response", "-" },            2, "--distance: 'nan'" },
        { { "--block-size", "0", "--response", "-" },            2, "--block-size: '0'" },
        { { "--sample-rate", "-5", "--response", "-" },          2, "--sample-rate: '-5'" },
        { { "--plot", "graph.jpg" },                             2, "must end in .png" },
        { { "--spectrum", "s.jpg", "in.wav", "out.wav" },        2, "--spectrum: 's.jpg' must end in .png" },
        { { "--spectrum", "s.png", "--response", "-" },          2, "--spectrum needs INPUT and OUTPUT" },
        { { "--spectrum", "", "in.wav", "out.wav" },             2, "--spectrum needs a file name" },
        { { "in.wav" },                                          2, "an INPUT needs an OUTPUT" },
        { { "in.wav", "out.wav", "extra" },                      2, "unexpected argument 'extra'" },
        { { "missing.wav", "out.wav" },                          1, "input 'missing.wav' does not exist" },
        { { "sub", "out.wav" },                                  1, "input 'sub' is a folder" },
        { { "in.wav", "sub" },                                   1, "OUTPUT 'sub' is a folder" },
        { { "notes.txt", "out.wav" },                            1, "is not an audio file" },
        { { "in.wav", "out.mp4" },                               1, "cannot tell the output format" },
        { { "in.wav", "nowhere/out.wav" },                       1, "does not exist" },
        { { "in.wav", "in.wav" },                                1, "refusing to overwrite" },
        { { "in.wav", "sub/../in.wav" },                         1, "refusing to overwrite" },
        { { "in.wav", "link.wav" },                              1, "refusing to overwrite" },
        { { "--settings", "garbage.bin", "--response", "-" },    1, "is not a TessaroEQ settings file" },
        { { "--settings", "notes.txt", "in.wav", "out.wav" },    1, "is not a TessaroEQ settings file" },
        { { "--settings", "absent.bin", "--response", "-" },     1, "does not exist" },
        { { "--distance", " 50", "--response", "-" },            2, "--distance: ' 50' is not a percentage" },
        { { "--aim", "0x10", "--response", "-" },                2, "--aim: '0x10' is not a percentage" },
        { { "--block-size", "0x10", "--response", "-" },         2, "--block-size: '0x10'" },
        { { "in.wav", "" },                                      2, "OUTPUT is an empty name" },
        { { "", "out.wav" },                                     2, "INPUT is an empty name" },
        { { "one-channel-1hz.wav", "out.wav" },                  1, "has 1 channel at 1 Hz" },
        { { "bad\x1b[0mname\x7f.wav", "out.wav" },               1, "input 'bad\\x1b[0mname\\x7f.wav' does not exist" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        // Shows the failing command line in any assertion message from this iteration.
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto result = run (c.args);
        EXPECT_EQ (result.status, c.status);
        // Every failure message carries the program's prefix, whatever stage found the error.
        EXPECT_TRUE (result.err.startsWith ("tessaroeq-render: error: ")) << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << result.err;
        // trimEnd drops the final newline; a newline left after that would mean a second line of
        // output.
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << "one line only: " << result.err;
        // The last case puts ESC and DEL in a file name. They must reach stderr only in escaped
        // form ("\x1b", "\x7f"), never raw.
        EXPECT_FALSE (result.err.containsAnyOf ("\x1b\x7f")) << "control characters reach the terminal";
        // No case may create the output, including the ones that fail only after the input is
        // opened.
        EXPECT_FALSE (file ("out.wav").exists());
    }

    // Checked once after all cases, including the ones that name in.wav as its own output through
    // a path or a link.
    EXPECT_EQ (AudioFiles::read (input).getNumSamples(), 4800);   // never touched
}

TEST_F (RenderTool, HelpAndPresetList)
{
    // Every option the help lists must appear in its usage form, so a renamed or dropped option is
    // noticed.
    const auto help = run ({ "--help" });
    EXPECT_EQ (help.status, 0);
    for (auto* option : { "--preset NAME", "--microphone A|B|C|0|1|2", "--wind-cover none|windjammer|hwc|0|1|2", "--low-cut on|off",
                          "--settings FILE", "--save-settings FILE", "--response FILE|-", "--plot FILE.png",
                          "--sample-rate R", "--block-size N", "--list-presets", "-q, --quiet" })
        EXPECT_TRUE (help.out.contains (option)) << option;

    // The preset list must name each entry of the processor's own preset table, so it cannot go
    // out of step with it.
    const auto list = run ({ "--list-presets" });
    EXPECT_EQ (list.status, 0);
    for (const auto& preset : TessaroPresets::table())
        EXPECT_TRUE (list.out.contains (preset.name));
}

TEST_F (RenderTool, ResponseCsvIsTheModelInForce)
{
    // Combines a preset with equipment options and a sample rate, and writes only the response,
    // with no audio input.
    const auto result = run ({ "--preset", "animal (close)", "--microphone", "B", "--wind-cover", "windjammer",
                               "--sample-rate", "96000", "--response", "response.csv" });
    ASSERT_EQ (result.status, 0) << result.err;

    juce::StringArray lines;
    lines.addLines (file ("response.csv").loadFileAsString().trimEnd());
    // One header line plus 300 rows, one for each frequency the processor reports.
    ASSERT_EQ (lines.size(), 301);
    EXPECT_EQ (lines[0], "frequency_hz,gain_db");

    // A processor set up the same way, to give the model the CSV should reproduce.
    TessaroAudioProcessor p;
    // The recall has to pick the preset given by name on the command line; if the table's order
    // changes, this index must change with it.
    TessaroPresets::recall (p.getValueTreeState(), 4);
    // The help lists the values as A|B|C|0|1|2 and none|windjammer|hwc|0|1|2, so B and windjammer
    // are both index 1.
    test::set (p, "microphone", 1.0f);
    test::set (p, "windCover", 1.0f);
    // The same 96 kHz as --sample-rate; the frequencies and the combined response depend on the
    // rate.
    p.prepareToPlay (96000.0, 512);
    const auto model = p.getCombinedResponse();

    for (int i = 0; i < 300; ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i + 1], ",", "");
        ASSERT_EQ (fields.size(), 2);
        // The CSV prints frequencies with four decimals (as the "20.0000" below shows), so a
        // tolerance of 1e-4 covers the rounding.
        EXPECT_NEAR (fields[0].getDoubleValue(), p.getFrequencies()[(size_t) i], 1.0e-4);
        // The gain column is the model's magnitude in decibels, printed finely enough to match
        // within 1e-5 dB.
        EXPECT_NEAR (fields[1].getDoubleValue(), test::toDb (model[(size_t) i]), 1.0e-5);
    }

    // With "-" the same CSV goes to stdout; with no options it starts at 20 Hz.
    const auto toStdout = run ({ "--response", "-" });
    EXPECT_EQ (toStdout.status, 0);
    EXPECT_TRUE (toStdout.out.startsWith ("frequency_hz,gain_db\n20.0000,"));
}

TEST_F (RenderTool, SettingsRoundTripAndOrderOfApplication)
{
    // A preset overrides the settings file; single options override the preset.
    ASSERT_EQ (run ({ "--microphone", "C", "--distance", "10", "--aim", "70", "--save-settings", "first.bin" }).status, 0);
    // Loads first.bin (microphone C, distance 10, aim 70), then applies a preset and then a single
    // option. The saved second.bin records the outcome.
    const auto second = run ({ "--settings", "first.bin", "--preset", "Speech (Far)", "--free-field", "65",
                               "--save-settings", "second.bin" });
    ASSERT_EQ (second.status, 0) << second.err;

    juce::MemoryBlock block;
    ASSERT_TRUE (file ("second.bin").loadFileAsData (block));
    TessaroAudioProcessor p;
    // Restores the saved bytes into a processor, to read back each parameter it holds.
    test::restore (p, block);
    EXPECT_EQ (test::get (p, "microphone"), 2.0f);   // from the file; presets leave the equipment
    // 80 and 0 below come from the Speech (Far) preset, which replaced the file's 10 and 70; 65
    // comes from --free-field, applied after the preset.
    EXPECT_FLOAT_EQ (test::get (p, "distance"), 80.0f);
    EXPECT_EQ (test::get (p, "aimingAccurancy"), 0.0f);
    EXPECT_FLOAT_EQ (test::get (p, "freeField"), 65.0f);
    // Serializing the restored processor again gives the same bytes, so the file holds the whole
    // state and nothing else.
    EXPECT_EQ (test::state (p), block);

    // Loading and saving with no changes must reproduce the file byte for byte.
    ASSERT_EQ (run ({ "--settings", "second.bin", "--save-settings", "third.bin" }).status, 0);
    EXPECT_TRUE (file ("second.bin").hasIdenticalContentTo (file ("third.bin")));
}

TEST_F (RenderTool, OutputEqualsThePluginForEveryBlockSize)
{
    // 20000 samples, so every block size below ends with a partial block: 20000 mod 7 is 1, for
    // example.
    const auto input = writeAudio ("in.wav", 1, 20000);
    const auto source = AudioFiles::read (input);

    // 1 and 7 test single-sample and odd-sized processing; 4096 is larger than the default the
    // renderer uses.
    for (int blockSize : { 1, 7, 64, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        // -q quiets the notes, and the preset and hwc cover must match what processDirectly
        // applies below.
        const auto result = run ({ "-q", "--preset", "Sport (Close)", "--wind-cover", "hwc", "--block-size",
                                   juce::String (blockSize), "in.wav", "out.wav" });
        ASSERT_EQ (result.status, 0) << result.err;

        bool isFloat = false;
        // The output is expected as 32-bit float, so the exact comparison below is not masked by
        // quantizing.
        const auto rendered = AudioFiles::read (file ("out.wav"), nullptr, nullptr, &isFloat);
        EXPECT_TRUE (isFloat);
        // Same processor code and same block boundaries, so equality is exact, not approximate.
        const auto expected = processDirectly (source.getReadPointer (0), source.getNumSamples(), blockSize, [] (auto& p) {
            // Index 8 must be the preset named "Sport (Close)" above, and windCover 2 is hwc,
            // third in the help's list.
            TessaroPresets::recall (p.getValueTreeState(), 8);
            test::set (p, "windCover", 2.0f);
        });

        // The render must neither pad nor trim the recording.
        ASSERT_EQ (rendered.getNumSamples(), source.getNumSamples());
        // Stops at the first mismatch, so a broken block size reports one sample instead of
        // thousands.
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            ASSERT_EQ (rendered.getSample (0, i), expected[(size_t) i]) << "sample " << i;
        // Removed so the next block size does not meet an existing output.
        file ("out.wav").deleteFile();
    }
}

// Channels are processed on several threads when there are several cores:
// each still gets its own processor, its blocks in order, over many chunks.
TEST_F (RenderTool, EachChannelGetsItsOwnProcessor)
{
    // Three channels over 9000 frames is short; seven channels over 150000 frames spans many
    // chunks, so per-channel state must survive between chunks.
    for (const auto& [channels, frames] : { std::pair { 3, 9000 }, std::pair { 7, 150000 } })
    {
        SCOPED_TRACE (juce::String (channels) + " channels");
        const auto name = "wide" + juce::String (channels);
        // Both file names derive from the channel count, so the two passes do not collide.
        writeAudio (name + ".wav", channels, frames);
        const auto source = AudioFiles::read (file (name + ".wav"));
        // Without --block-size, the renderer's default is used; the reference below assumes it is
        // 512.
        ASSERT_EQ (run ({ "--distance", "5", "--free-field", "90", name + ".wav", name + "-eq.wav" }).status, 0);

        const auto rendered = AudioFiles::read (file (name + "-eq.wav"));
        ASSERT_EQ (rendered.getNumChannels(), channels);

        for (int c = 0; c < channels; ++c)
        {
            // Each channel is compared with a processor that saw only that channel. Shared or
            // reordered state between threads would show as a difference.
            const auto expected = processDirectly (source.getReadPointer (c), source.getNumSamples(), 512, [] (auto& p) {
                test::set (p, "distance", 5.0f);
                test::set (p, "freeField", 90.0f);
            });
            // Every 11th sample keeps the check quick. Because 11 and 512 share no factor, the
            // checked samples fall on every position within a block.
            for (int i = 0; i < source.getNumSamples(); i += 11)
                ASSERT_EQ (rendered.getSample (c, i), expected[(size_t) i]) << "channel " << c << " sample " << i;
        }
    }
}

TEST_F (RenderTool, FormatsKeepRateChannelsAndBitDepth)
{
    struct Case
    {
        const char* in;
        int bits;
        const char* out;
        int expectedBits;
    };
    // Each case writes an input of a given depth and checks which depth the chosen output format
    // keeps.
    const Case cases[] {
        { "a.wav", 16, "a.flac", 16 },
        { "b.wav", 24, "b.aiff", 24 },
        { "c.flac", 24, "c.wav", 24 },
        { "d.aiff", 16, "d.ogg", -1 },   // lossy: bit depth does not apply
        { "e.wav", 32, "e.flac", 24 },   // FLAC has no floating point: the deepest it has
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        // Two channels, one second at 44.1 kHz, at the case's bit depth.
        writeAudio (c.in, 2, 44100, 44100.0, c.bits);
        const auto result = run ({ c.in, c.out });
        ASSERT_EQ (result.status, 0) << result.err;

        double rate = 0;
        int bits = 0;
        // The rate and bit depth come back through the out-parameters; bits stays unchecked for
        // the lossy case.
        const auto rendered = AudioFiles::read (file (c.out), &rate, &bits);
        EXPECT_EQ (rate, 44100.0);
        EXPECT_EQ (rendered.getNumChannels(), 2);
        // A tolerance of 2048 frames leaves room for a lossy output whose decoder returns a
        // slightly different length.
        EXPECT_NEAR (rendered.getNumSamples(), 44100, 2048);
        if (c.expectedBits > 0)
        {
            EXPECT_EQ (bits, c.expectedBits);
        }
        // The first channel must carry audio, which rules out an output that is silent but has the
        // right shape.
        EXPECT_GT (rendered.getRMSLevel (0, 0, rendered.getNumSamples()), 0.01f);
    }
}

// The same recording in every input format comes out as the same audio in
// every output format. Finding an input's metadata reads its first bytes;
// the decoders of compressed formats read on from wherever the file stands,
// so a probe that left the position elsewhere fed them the wrong bytes.
TEST_F (RenderTool, EveryInputFormatGivesTheSameAudioInEveryOutputFormat)
{
    // Long enough for many compressed frames and pages.
    writeAudio ("take.wav", 1, 48000, 48000.0, 16);
    // The 16-bit WAV read back, so the other formats get exactly the same samples.
    const auto recording = AudioFiles::read (file ("take.wav"));
    writeBuffer ("take.flac", recording, 48000.0, 16);
    writeBuffer ("take.aiff", recording, 48000.0, 16);
    writeBuffer ("take.ogg", recording, 48000.0, 16);

    // Lossless inputs are compared with the WAV's result; the lossy one
    // with its own result as WAV.
    ASSERT_EQ (run ({ "take.wav", "reference.wav" }).status, 0);
    // A lossy input decodes to different samples, so it gets a reference of its own.
    ASSERT_EQ (run ({ "take.ogg", "reference-ogg.wav" }).status, 0);
    const auto reference = AudioFiles::read (file ("reference.wav"));
    const auto referenceOgg = AudioFiles::read (file ("reference-ogg.wav"));
    // The WAV result is exactly as long as the recording; every other output is held to the
    // reference's length.
    ASSERT_EQ (reference.getNumSamples(), 48000);

    for (const auto* in : { "take.wav", "take.flac", "take.aiff", "take.ogg" })
    {
        for (const auto* extension : { ".wav", ".aiff", ".flac" })
        {
            // Names each output by input format and output extension, "out-flac.aiff" for
            // take.flac written as AIFF. substring (1) drops the dot.
            const auto out = juce::String ("out-") + juce::File (in).getFileExtension().substring (1) + extension;
            SCOPED_TRACE (out);
            const auto result = run ({ in, out });
            ASSERT_EQ (result.status, 0) << result.err;

            // Picks the reference that matches the input's decoded samples.
            const auto& expected = juce::String (in).endsWith (".ogg") ? referenceOgg : reference;
            const auto rendered = AudioFiles::read (file (out));
            ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());

            float largest = 0.0f;
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (rendered.getSample (0, i) - expected.getSample (0, i)));
            // Output formats differ only by rounding to their own sample size, so one step of 16
            // bits is the bound.
            EXPECT_LE (largest, 1.0f / 32768.0f);   // at most the last bit of a 16-bit result
        }
    }
}

TEST_F (RenderTool, InterruptedRunLeavesNoOutput)
{
    // 120 seconds at 48 kHz, rendered one sample at a time below, so the run lasts long enough to
    // be caught mid-write.
    writeAudio ("long.wav", 1, 48000 * 120);
    // Stands for an earlier result that an interrupted run must leave in place.
    file ("out.wav").replaceWithText ("previous result");

    // start returns at once, leaving the renderer running so it can be signalled.
    auto render = start ({ "--block-size", "1", "long.wav", "out.wav" });

    // Wait until the renderer is writing its temporary file, then stop it.
    for (int i = 0; i < 500; ++i)
    {
        juce::Array<juce::File> temporaries;
        // The temporary file sits next to the output, named after it with "tessaroeq-partial-" and
        // a suffix.
        dir.findChildFiles (temporaries, juce::File::findFiles, false, "out.wav.tessaroeq-partial-*");
        if (! temporaries.isEmpty())
            break;
        juce::Thread::sleep (10);
    }
    // Sent after at most 500 × 10 ms = 5 s of waiting, whether or not a temporary file was seen.
    kill (render.pid(), SIGINT);
    const auto result = render.finish();

    // 130 is 128 plus SIGINT's number 2, the status a shell reports for a process ended by that
    // signal.
    EXPECT_EQ (result.status, 130) << result.err;
    EXPECT_TRUE (result.err.contains ("interrupted")) << result.err;
    // The rename of the temporary over out.wav never happened, so the old contents remain.
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "previous result");

    juce::Array<juce::File> left;
    // Lists every file left; the loop accepts only the two that existed before, so a leftover
    // temporary fails the test.
    dir.findChildFiles (left, juce::File::findFiles, false, "*");
    for (const auto& f : left)
        EXPECT_TRUE (f.getFileName() == "long.wav" || f.getFileName() == "out.wav") << f.getFileName();
}

// A system that will start no thread for the render (a limit of processes
// reached) gets one line and exit 1, nothing written: not an abort.
TEST_F (RenderTool, NoThreadsToBeHadIsAFailureNotACrash)
{
    writeAudio ("in.wav", 1, 4800);
    // The folder must be writable by the unprivileged user the child switches to below.
    ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0777), 0);
    // The hook runs in the child only, so the limits never reach the test process.
    inChild = [] {
        // Root is held to no such limit: the render runs as an ordinary user.
        if (geteuid() == 0 && (setgid (65534) != 0 || setuid (65534) != 0))
            _exit (125);
        // One process for this user. The renderer counts as that one, so any further thread it
        // creates is refused.
        rlimit one { 1, 1 };
        // RLIMIT_NPROC counts threads as processes, which is what makes the renderer's thread
        // start fail.
        setrlimit (RLIMIT_NPROC, &one);
#if defined(__SANITIZE_ADDRESS__)
        addAddressSanitizerOptions ("detect_leaks=0");   // the leak check at exit needs a thread of its own
#endif
    };
    // A one-file render, which starts threads for its work.
    const auto result = run ({ "in.wav", "out.wav" });
    // Cleared so later tests start their children without the limit.
    inChild = nullptr;

    EXPECT_EQ (result.status, 1) << result.err;
    // The message ends with the system's text for EAGAIN, the error a thread creation gets at this
    // limit.
    EXPECT_EQ (result.err.trimEnd(), "tessaroeq-render: error: cannot start the render's threads: Resource temporarily unavailable");
    // No temporary or output may remain; only the input is allowed in the folder.
    EXPECT_EQ (strayFiles ({ "in.wav" }), juce::StringArray());
}

TEST_F (RenderTool, NoWrittenFileReplacesAnotherFileOfTheRun)
{
    writeAudio ("in.wav", 1, 4800);
    // A real settings file, which later cases use both as input and as a forbidden output.
    ASSERT_EQ (run ({ "--save-settings", "s.bin" }).status, 0);
    // take.png is a link to the input, so a plot or spectrum written through it would overwrite
    // in.wav.
    ASSERT_EQ (symlink ("in.wav", file ("take.png").getFullPathName().toRawUTF8()), 0);
    // A hard link shares the input's inode, so the tool must compare files, not names.
    ASSERT_EQ (link (file ("in.wav").getFullPathName().toRawUTF8(), file ("hard.csv").getFullPathName().toRawUTF8()), 0);
    // A FIFO named as audio: writing to it would block, and replacing it would destroy it.
    ASSERT_EQ (mkfifo (file ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);

    // Byte snapshots taken before any case runs, to prove that no case changes them.
    juce::MemoryBlock inputBytes, settingsBytes;
    file ("in.wav").loadFileAsData (inputBytes);
    file ("s.bin").loadFileAsData (settingsBytes);

    struct Case
    {
        juce::StringArray args;
        int status;
        const char* message;
    };
    // clang-format off
    const Case cases[] {
        { { "--response", "in.wav", "in.wav", "out.wav" },               2, "--response 'in.wav' is the INPUT file" },
        { { "--save-settings", "in.wav", "in.wav", "out.wav" },          2, "--save-settings 'in.wav' is the INPUT file" },
        { { "--plot", "take.png", "in.wav", "out.wav" },                 2, "--plot 'take.png' is the INPUT file" },
        { { "--spectrum", "take.png", "in.wav", "out.wav" },             2, "--spectrum 'take.png' is the INPUT file" },
        { { "--plot", "p.png", "--spectrum", "./p.png", "in.wav", "out.wav" }, 2, "--plot 'p.png' and --spectrum './p.png' are the same file" },
        { { "--response", "hard.csv", "in.wav", "out.wav" },             2, "--response 'hard.csv' is the INPUT file" },
        { { "--response", "out.wav", "in.wav", "out.wav" },              2, "OUTPUT 'out.wav' and --response 'out.wav' are the same file" },
        { { "--save-settings", "./x.png", "--plot", "x.png" },           2, "are the same file" },
        { { "--settings", "s.bin", "--response", "s.bin" },              2, "--response 's.bin' is the --settings file" },
        { { "--settings", "s.bin", "in.wav", "s.bin" },                  2, "OUTPUT 's.bin' is the --settings file" },
        { { "in.wav", "pipe.wav" },                                      1, "OUTPUT 'pipe.wav' is not a regular file" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        // Each case names the same file twice, directly or through a link or path, and must be
        // refused before anything is written.
        const auto result = run (c.args);
        EXPECT_EQ (result.status, c.status) << result.err;
        EXPECT_TRUE (result.err.startsWith ("tessaroeq-render: error: ")) << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << result.err;
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << "one line only: " << result.err;
        // Re-read after every case, so the case that damaged a file is the one that reports it.
        juce::MemoryBlock nowInput, nowSettings;
        file ("in.wav").loadFileAsData (nowInput);
        file ("s.bin").loadFileAsData (nowSettings);
        EXPECT_EQ (nowInput, inputBytes);
        EXPECT_EQ (nowSettings, settingsBytes);
        // Lists every name created in setup; anything else in the folder counts as a stray file.
        EXPECT_EQ (strayFiles ({ "in.wav", "s.bin", "take.png", "hard.csv", "pipe.wav" }), juce::StringArray());
        struct stat info = {};
        // The link must still be a link: a replacing rename would have put a regular file in its
        // place.
        EXPECT_TRUE (lstat (file ("take.png").getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode));
        EXPECT_TRUE (lstat (file ("pipe.wav").getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));
    }

    // Saving settings over the file they were loaded from updates it.
    const auto update = run ({ "--settings", "s.bin", "--distance", "33", "--save-settings", "s.bin" });
    // Reading settings and saving them back to the same path is the one overlap that is allowed.
    EXPECT_EQ (update.status, 0) << update.err;
    juce::MemoryBlock updated;
    file ("s.bin").loadFileAsData (updated);
    TessaroAudioProcessor p;
    test::restore (p, updated);
    EXPECT_FLOAT_EQ (test::get (p, "distance"), 33.0f);
}

TEST_F (RenderTool, AnyChannelCountIsRenderedOrRefusedCleanly)
{
    struct Case
    {
        int channels;
        int status;
    };
    // 256 is the last count accepted; 257 and above must be refused with one line naming the
    // limit.
    const Case cases[] { { 2, 0 }, { 255, 0 }, { 256, 0 }, { 257, 1 }, { 300, 1 }, { 1441, 1 }, { 65535, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channels);
        // Very wide files get 8 frames: at 65535 channels, 16-bit, 3000 frames would take about
        // 393 MB, and 8 frames take about 1 MB.
        writeRawWav ("wide.wav", c.channels, c.channels > 1000 ? 8 : 3000);
        const auto result = run ({ "-q", "wide.wav", "out.wav" });
        EXPECT_EQ (result.status, c.status) << result.err;

        if (c.status == 0)
        {
            int bits = 0;
            const auto rendered = AudioFiles::read (file ("out.wav"), nullptr, &bits);
            EXPECT_EQ (rendered.getNumChannels(), c.channels);
            EXPECT_EQ (rendered.getNumSamples(), 3000);
            EXPECT_EQ (bits, 16);
            // The last channel must carry audio, so channels are not dropped or left silent past
            // some count.
            EXPECT_GT (rendered.getRMSLevel (c.channels - 1, 0, 3000), 0.01f);
        }
        else
        {
            // Names the file's own channel count, so a wrong reading of the header would show.
            EXPECT_TRUE (result.err.contains ("has " + juce::String (c.channels) + " channels")) << result.err;
            EXPECT_TRUE (result.err.contains ("1 to 256 channels")) << result.err;
            EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
        }

        EXPECT_EQ (strayFiles ({ "wide.wav", "out.wav" }), juce::StringArray());
        file ("out.wav").deleteFile();
    }
}

TEST_F (RenderTool, OnlyAudioReallyInTheFileIsWritten)
{
    // 1000 frames of 16-bit mono: 44 bytes of header, the data chunk's size at 40.
    enum Damage
    {
        none,
        claims2GB,
        claimsFFFFFFFF,
        cutInData,
        declaresNothing
    };
    struct Case
    {
        const char* name;
        Damage damage;
        int expectedFrames;
        const char* warning;
    };
    // clang-format off
    const Case cases[] {
        { "honest.wav",   none,           1000, nullptr },
        { "2gb.wav",      claims2GB,      1000, "read 1000 frames of 1073741824" },
        { "ffff.wav",     claimsFFFFFFFF, 1000, "read 1000 frames of 2147483647" },
        { "cut.wav",      cutInData,      600,  "read 600 frames of 1000" },
        { "cut.aiff",     cutInData,      600,  "read 600 frames of 1000" },
        { "unfinished.wav", declaresNothing, 0, "declares no audio, yet 2000 bytes follow" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = juce::String (c.name).endsWith (".aiff") ? writeAudio (c.name, 1, 1000, 48000.0, 16)
                                                                    : writeRawWav (c.name, 1, 1000);
        // The input's audio is 1000 frames of 16-bit mono, 2000 bytes, so whatever else the file
        // holds is header.
        const auto headerBytes = input.getSize() - 2000;

        // A size field of 0x80000000 bytes claims 1073741824 frames at two bytes each, far more
        // than the file holds.
        if (c.damage == claims2GB)
            patch (input, "data", 4, 0x80000000u);
        if (c.damage == claimsFFFFFFFF)
            patch (input, "data", 4, 0xffffffffu);
        if (c.damage == declaresNothing)
            patch (input, "data", 4, 0);
        if (c.damage == cutInData)
        {
            // Keeps 1200 bytes of audio, which is 600 frames, matching the warning expected for
            // the cut cases.
            ASSERT_EQ (truncate (input.getFullPathName().toRawUTF8(), headerBytes + 1200), 0);
        }

        const auto result = run ({ c.name, "out.wav" });
        EXPECT_EQ (result.status, 0) << result.err;
        const auto size = file ("out.wav").getSize();
        // The output must be written only from audio that exists. A render that trusted a size
        // claiming gigabytes would produce far more than 10000 bytes.
        EXPECT_LT (size, 10000);
        // Reading back an oversized output could take gigabytes, so the frame count is checked
        // only when the size is plausible.
        if (size < 10000)
        {
            // An honest file keeps 1000 frames, a cut one keeps the 600 that remain, and one
            // declaring no audio keeps none.
            EXPECT_EQ (AudioFiles::read (file ("out.wav")).getNumSamples(), c.expectedFrames);
        }

        // An undamaged input must produce no warning at all.
        if (c.warning != nullptr)
            EXPECT_TRUE (result.err.contains (c.warning)) << result.err;
        else
            EXPECT_FALSE (result.err.contains ("warning")) << result.err;

        file ("out.wav").deleteFile();
    }
}

TEST_F (RenderTool, OnlyFramesReallyInAFlacFileAreWritten)
{
    // The reference decoder says where each frame starts. The encoder writes
    // frames of 4096 samples: 48000 make twelve, the last one short, and
    // 600000 make 147, numbered past 127 (where a frame number takes two
    // bytes).
    enum Damage
    {
        none,
        cut,
        claimsTwice,
        appended
    };
    struct Case
    {
        const char* name;
        int channels, length;
        Damage damage;
        int frame, bytesIntoFrame;   // where a cut falls
        const char* bytesAppended;
        int expectedFrames;
        bool warns;
    };
    // clang-format off
    const Case cases[] {
        { "honest",                   1, 48000,  none,        0,   0,   nullptr,     48000,  false },
        { "honest stereo",            2, 48000,  none,        0,   0,   nullptr,     48000,  false },
        { "honest, 147 frames",       1, 600000, none,        0,   0,   nullptr,     600000, false },
        { "ID3v1 tag at the end",     1, 48000,  appended,    0,   0,   "id3v1",     48000,  false },
        { "APEv2 tag at the end",     1, 48000,  appended,    0,   0,   "ape",       48000,  false },
        { "a stray line feed",        1, 48000,  appended,    0,   0,   "\n",        48000,  false },
        { "stream info claims twice", 1, 48000,  claimsTwice, 0,   0,   nullptr,     48000,  true },
        { "cut between frames",       1, 48000,  cut,         5,   0,   nullptr,     20480,  true },
        { "cut in a header",          1, 48000,  cut,         5,   3,   nullptr,     20480,  true },
        { "cut in a frame",           1, 48000,  cut,         5,   100, nullptr,     20480,  true },
        { "cut in the last frame",    1, 48000,  cut,         11,  100, nullptr,     45056,  true },
        { "cut in a frame, stereo",   2, 48000,  cut,         5,   100, nullptr,     20480,  true },
        { "cut in frame 140",         1, 600000, cut,         140, 100, nullptr,     573440, true },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto stem = "take-" + juce::String (c.channels) + "-" + juce::String (c.length);
        const auto name = stem + ".flac", plain = stem + "-eq.wav";
        // Each stem is made once and reused by later cases with the same channels and length.
        if (! file (name).existsAsFile())
        {
            writeAudio (stem + ".wav", c.channels, c.length, 48000.0, 16);
            writeBuffer (name, AudioFiles::read (file (stem + ".wav")), 48000.0, 16);
            // Renders the undamaged FLAC once, as the reference every damaged version of it is
            // compared with.
            ASSERT_EQ (run ({ name, plain }).status, 0);
        }

        auto bytes = load (name);
        ASSERT_FALSE (bytes.empty());

        if (c.damage == cut)
        {
            // The reference decoder lists each frame with its byte offset; the test relies on it
            // to cut at a frame boundary.
            const auto analyse = test::ProgramRun (dir, { "/usr/bin/flac", "--analyze", "--silent", "--stdout", name }).finish();
            ASSERT_EQ (analyse.status, 0) << "the reference decoder 'flac' is missing: scripts/install-deps.sh test installs it";
            const auto& analysis = analyse.out;
            // Finds the line for the chosen frame; the tab after the number prevents frame 5 from
            // matching frame 50.
            const auto line = analysis.fromFirstOccurrenceOf ("frame=" + juce::String (c.frame) + "\t", false, false);
            ASSERT_TRUE (line.startsWith ("offset=")) << analysis.substring (0, 200);
            // Cuts the file at the frame's start plus the case's bytes: 0 cuts between frames, 3
            // inside a header, 100 inside the audio.
            bytes.resize ((size_t) line.fromFirstOccurrenceOf ("offset=", false, false).getLargeIntValue() + (size_t) c.bytesIntoFrame);
        }
        // Doubles the stream information's sample count, so it claims 96000 frames while 48000 are
        // there.
        if (c.damage == claimsTwice)
            test::FlacFile::setTotalSamples (bytes, (juce::uint64) c.length * 2);
        if (c.damage == appended)
        {
            const std::string what (c.bytesAppended);
            // Tags appended after the last frame are ordinary in FLAC files and must not count as
            // damage.
            if (what == "id3v1")
                bytes += test::TagBytes::id3v1 ("Marsh, dawn", '\0');
            else if (what == "ape")
                bytes += test::TagBytes::apeV2 ("Title", "Marsh");
            else
                bytes += what;
        }
        // Every case renders a file of the same name, overwriting the previous case's file.
        ASSERT_TRUE (write ("damaged.flac", bytes));

        const auto result = run ({ "damaged.flac", "out.wav" });
        ASSERT_EQ (result.status, 0) << result.err;
        // Only damaged cases warn, and each warning names the number of frames actually read.
        // Cutting in frame 5 leaves frames 0 to 4: 5 × 4096 = 20480.
        EXPECT_EQ (result.err.contains ("holds less audio than its header claims: read " + juce::String (c.expectedFrames) + " frames"), c.warns)
            << result.err;

        // What is written is the audio of the whole file, up to where it ends.
        const auto rendered = AudioFiles::read (file ("out.wav"));
        const auto whole = AudioFiles::read (file (plain));
        EXPECT_EQ (rendered.getNumSamples(), c.expectedFrames);
        // A length mismatch has already failed; comparing samples past it would read out of range.
        if (rendered.getNumSamples() != c.expectedFrames)
            continue;
        float largest = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.expectedFrames; ++i)
                largest = std::max (largest, std::abs (rendered.getSample (ch, i) - whole.getSample (ch, i)));
        // Frames read in full decode exactly as in the intact file, so they must match exactly.
        EXPECT_EQ (largest, 0.0f);
    }
}

// A frame damaged in the middle of a FLAC file (its checksum fails) is
// dropped by the decoder, which puts silence of its length in its place
// when the next frame shows where it was: the audio after it stays where it
// was in the recording, and the file keeps its length.
// The sample count in a FLAC file's stream information may be 0 (unknown:
// an encoder writing to a pipe cannot go back to fill it in) or need all
// of its 36 bits (a day at 48 kHz passes 2^32): the frames are read to the
// last one either way, and a count larger than the frames is said.
TEST_F (RenderTool, AFlacFileIsReadToItsLastFrameWhateverItsHeaderCounts)
{
    // A one-second 16-bit FLAC whose intact render is the reference for every count below.
    writeAudio ("take.wav", 1, 48000, 48000.0, 16);
    writeBuffer ("take.flac", AudioFiles::read (file ("take.wav")), 48000.0, 16);
    // whole.wav is the intact file's render, compared with each re-counted version.
    ASSERT_EQ (run ({ "take.flac", "whole.wav" }).status, 0);
    const auto whole = AudioFiles::read (file ("whole.wav"));

    struct Case
    {
        const char* what;
        juce::uint64 count;
        const char* warning;
    };
    // clang-format off
    const Case cases[] {
        { "no count",       0,                        nullptr },
        { "exactly 2^32",   1ull << 32,               "read 48000 frames of 4294967296" },
        { "past 2^32",      (1ull << 32) + 48000,     "read 48000 frames of 4295015296" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = load ("take.flac");
        // Rewrites only the count in the stream information; the frames stay as they were.
        test::FlacFile::setTotalSamples (bytes, c.count);
        ASSERT_TRUE (write ("counted.flac", bytes));

        const auto result = run ({ "counted.flac", "out.wav" });
        ASSERT_EQ (result.status, 0) << result.err;
        // A count of 0 means unknown and must not warn. The two 2^32 cases must warn and print the
        // full 36-bit count: 4294967296, and 4294967296 + 48000 = 4295015296.
        if (c.warning != nullptr)
            EXPECT_TRUE (result.err.contains (c.warning)) << result.err;
        else
            EXPECT_FALSE (result.err.contains ("warning")) << result.err;

        const auto rendered = AudioFiles::read (file ("out.wav"));
        // However large or absent the count, all 48000 frames are read.
        ASSERT_EQ (rendered.getNumSamples(), 48000);
        float largest = 0.0f;
        for (int i = 0; i < 48000; ++i)
            largest = std::max (largest, std::abs (rendered.getSample (0, i) - whole.getSample (0, i)));
        // The count only affects the warning; the audio must match the intact render exactly.
        EXPECT_EQ (largest, 0.0f);
    }
}

TEST_F (RenderTool, AFlacFrameLostInTheMiddleKeepsItsPlace)
{
    writeAudio ("take.wav", 1, 48000, 48000.0, 16);
    writeBuffer ("take.flac", AudioFiles::read (file ("take.wav")), 48000.0, 16);
    ASSERT_EQ (run ({ "take.flac", "whole.wav" }).status, 0);

    // Finds where frame 5 starts in the file, so damage can be placed inside it.
    const auto analyse = test::ProgramRun (dir, { "/usr/bin/flac", "--analyze", "--silent", "--stdout", "take.flac" }).finish();
    ASSERT_EQ (analyse.status, 0) << "the reference decoder 'flac' is missing: scripts/install-deps.sh test installs it";
    // The tab keeps frame=5 from matching frame=50 and the like.
    const auto line = analyse.out.fromFirstOccurrenceOf ("frame=5\t", false, false);
    ASSERT_TRUE (line.startsWith ("offset=")) << analyse.out.substring (0, 200);
    auto bytes = load ("take.flac");
    // A byte 100 bytes into frame 5, inside its coded audio.
    auto& damaged = bytes[(size_t) line.fromFirstOccurrenceOf ("offset=", false, false).getLargeIntValue() + 100];
    // Flips bits of that one byte, so the frame's checksum fails while the file keeps its length.
    damaged = (char) (damaged ^ 0x5a);
    ASSERT_TRUE (write ("damaged.flac", bytes));

    const auto result = run ({ "damaged.flac", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    const auto rendered = AudioFiles::read (file ("out.wav"));
    const auto whole = AudioFiles::read (file ("whole.wav"));
    ASSERT_EQ (rendered.getNumSamples(), 48000);

    // Frames 0 to 4 as they were; long after the gap (frame 5 is samples
    // 20480 to 24575) the filters have forgotten it, and the audio lines up
    // to a few steps of the 16-bit result (out of place, it would differ
    // by the signal itself).
    float before = 0.0f, after = 0.0f;
    // 20480 = 5 × 4096 samples: frames 0 to 4, before the damage.
    for (int i = 0; i < 20480; ++i)
        before = std::max (before, std::abs (rendered.getSample (0, i) - whole.getSample (0, i)));
    // From sample 40000 on, more than 15000 samples after frame 5 ends, the filters no longer
    // reflect the gap.
    for (int i = 40000; i < 48000; ++i)
        after = std::max (after, std::abs (rendered.getSample (0, i) - whole.getSample (0, i)));
    EXPECT_EQ (before, 0.0f);
    // A tolerance of 1e-3 allows a few 16-bit steps; audio placed out of position would differ by
    // the signal's own size.
    EXPECT_LT (after, 1.0e-3f);
}

TEST_F (RenderTool, HostileFilesAreAnsweredPromptly)
{
    // Files shaped as a mutation campaign found them: sizes that wrap or
    // outrun the file, counts and sample sizes no file holds, runs of zeros.
    // Each is rendered with a warning or refused with one line, within a few
    // seconds of processor time, leaving the input as it was and no stray file.
    using test::AiffFile;
    using test::FlacFile;
    using test::RiffFile;

    struct Case
    {
        const char* name;
        const char* input;
        const char* output;
        std::function<void()> make;
        int status;
        const char* message;
    };
    // clang-format off
    const Case cases[] {
        { "an RF64 data size that wraps the chunk walk", "wrap.wav", "out.wav", [&] {
              // ds64: RIFF size, a data size of 2^64 - 68, no samples, no table.
              std::string out = "RF64\xff\xff\xff\xffWAVEds64";
              // The fields after the chunk size of 28: a RIFF size of 200, a data size of 2^64 −
              // 68 (~0 − 67), a sample count of 0 and a table count of 0.
              out += Bytes::le (28, 4) + Bytes::le (200, 8) + Bytes::le (~0ull - 67, 8) + Bytes::le (0, 8) + Bytes::le (0, 4);
              // A plain 16-bit mono format chunk, so only the sizes are hostile.
              out += "fmt " + Bytes::le (16, 4) + RiffFile::fmt (1, 16, false);
              // 0xFFFFFFFF in the data chunk's size field means "see ds64" in RF64.
              out += "data\xff\xff\xff\xff";
              // 64 two-byte samples actually present, which become the 64 frames the warning
              // reports.
              for (int i = 0; i < 64; ++i) out += Bytes::le ((juce::uint64) (i * 300), 2);
              write ("wrap.wav", out); },
          0, "read 64 frames of more than any file holds" },
        { "a FLAC frame followed by 2 MB of zeros", "zeros.flac", "out.wav", [&] {
              // Frame 0's header (CRC-8 0x28) and two bytes that close a
              // CRC-16, then zeros. No frame to the reference decoder (the
              // first subframe's padding bit is set): the file holds no audio.
              auto block = FlacFile::streamInfoOnly (1, 16384);
              block += Bytes::of ({ 0xff, 0xf8, 0xca, 0x08, 0x00, 0x28, 0x89, 0xc2 });
              // 2 MiB of zeros after the frame header, enough to make a slow resync visible.
              std::string zeros (2 << 20, '\0');
              zeros.back() = 1;
              write ("zeros.flac", block + zeros); },
          0, "read 0 frames of 16384" },
        { "FLAC stream information alone, claiming 2^36 samples", "empty.flac", "out.wav", [&] {
              // A stream information block alone, its 36-bit sample count at its maximum: the file
              // ends where the frames would begin.
              write ("empty.flac", FlacFile::streamInfoOnly (1, 0xfffffffffull)); },
          0, "read 0 frames of" },
        { "FLAC frames of two channels in a stream of one", "mismatch.flac", "out.wav", [&] {
              writeAudio ("stereo.wav", 2, 48000, 48000.0, 16);
              writeBuffer ("stereo.flac", AudioFiles::read (file ("stereo.wav")), 48000.0, 16);
              // In the stream information, the first 10 bytes are block and frame sizes. The 8
              // bytes from offset 18 (4 of "fLaC", 4 of block header, then 10) hold rate,
              // channels, sample size and count, which the replace overwrites.
              auto block = load ("stereo.flac");
              // The rate, channels, sample size and count of one channel's stream.
              block.replace (18, 8, FlacFile::streamInfoOnly (1, 1000000000).substr (18, 8));
              write ("mismatch.flac", block);
              // The helper files are removed so the stray-file check sees only this case's input
              // and output.
              file ("stereo.wav").deleteFile();
              file ("stereo.flac").deleteFile(); },
          0, "read 0 frames of 1000000000" },
        { "AIFF with 32767-bit samples", "wide.aiff", "out.wav", [&] {
              writeAudio ("wide.aiff", 2, 5000, 48000.0, 16);
              auto block = load ("wide.aiff");
              // A sample size no reader supports; the render must refuse it with one line.
              AiffFile::setSampleSize (block, 32767);
              write ("wide.aiff", block); },
          1, "has 32767-bit samples, which cannot be read" },
        { "AIFF with 4-bit samples", "nibble.aiff", "out.wav", [&] {
              writeAudio ("nibble.aiff", 1, 1000, 48000.0, 16);
              auto block = load ("nibble.aiff");
              // 4 bits is below any supported size, so the refusal must also come at the low end.
              AiffFile::setSampleSize (block, 4);
              write ("nibble.aiff", block); },
          1, "has 4-bit samples, which cannot be read" },
        { "AIFF comment chunk of 12 bytes claiming 65535 comments", "comments.aiff", "out.aiff", [&] {
              writeAudio ("comments.aiff", 1, 4000, 48000.0, 16);
              auto block = load ("comments.aiff");
              // The length 20 is given explicitly because the literal holds NUL bytes that would
              // end it as a C string.
              block.append ("COMT\0\0\0\x0c\xff\xff\0\0\0\0\0\0\0\x02" "ab", 20);
              // Recomputes the FORM size, so the only inconsistency is inside the comment chunk.
              AiffFile::fixFormSize (block);
              write ("comments.aiff", block); },
          0, "chunk 'COMT' at byte" },
        { "a FLAC comment that ends inside a UTF-8 sequence", "cut-comment.flac", "out.flac", [&] {
              writeAudio ("sine.wav", 1, 8000, 48000.0, 16);
              writeBuffer ("sine.flac", AudioFiles::read (file ("sine.wav")), 48000.0, 16);
              auto block = load ("sine.flac");
              // A comment block right after STREAMINFO, taking over its
              // last-block flag: no vendor, one comment "A" and a lead byte.
              const auto lastFlag = block[4] & 0x80;
              // Clears the last-block flag of STREAMINFO, since the inserted block now comes after
              // it.
              block[4] = (char) (block[4] & 0x7f);
              // Offset 42 is just after STREAMINFO: 4 bytes of "fLaC", 4 of block header, 34 of
              // stream information. The inserted header's length, 14, counts the bytes that follow
              // it.
              block.insert (42, Bytes::of ({ lastFlag | 4, 0, 0, 14, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'A', 0xe2 }));
              write ("cut-comment.flac", block);
              file ("sine.wav").deleteFile();
              file ("sine.flac").deleteFile(); },
          0, "wrote 'out.flac'" },
        { "a bext chunk after the audio declaring 4 GiB", "huge-bext.wav", "out.wav", [&] {
              writeRawWav ("huge-bext.wav", 1, 100);
              auto block = load ("huge-bext.wav");
              // Declares 0xFFFFFFFF (4294967295) bytes while 64 follow. The chunk starts at byte
              // 244, after the 44-byte header and 100 frames × 2 bytes.
              block += "bext\xff\xff\xff\xff" + std::string (64, '\0');
              // Corrects the RIFF size, so only the bext chunk's own size is a lie.
              RiffFile::fixRiffSize (block);
              write ("huge-bext.wav", block); },
          0, "chunk 'bext' at byte 244 declares 4294967295 bytes" },
        { "bytes that are no chunk before the audio, then a bext declaring 4 GiB", "hidden-bext.wav", "out.wav", [&] {
              writeRawWav ("hidden-bext.wav", 1, 100);
              auto block = load ("hidden-bext.wav");
              // With the fmt chunk's id overwritten, no format can be found, and the file must be
              // refused as not audio.
              block.replace (12, 4, Bytes::of ({ 0, 0, 0, 2 }));   // the fmt chunk's id
              block += "bext\xff\xff\xff\xff" + std::string (64, '\0');
              RiffFile::fixRiffSize (block);
              write ("hidden-bext.wav", block); },
          1, "is not an audio file this program reads" },
        { "a WAV stating 100-bit samples, a rate of -1 and a byte rate of INT_MIN", "int-min.wav", "out.wav", [&] {
              std::string out = "RIFF" + Bytes::le (40, 4) + "WAVEfmt ";
              // Format 1, one channel, a rate of 0xFFFFFFFF, a byte rate of 0x80000000, block
              // align 2 and 100 bits. The RIFF size of 40 is "WAVE" (4), the fmt chunk (8 + 16)
              // and the data chunk (8 + 4).
              out += Bytes::le (16, 4) + Bytes::le (1, 2) + Bytes::le (1, 2) + Bytes::le (0xffffffffu, 4) + Bytes::le (0x80000000u, 4) + Bytes::le (2, 2) + Bytes::le (100, 2);
              // Four bytes of data, so the file is complete, and only the format's numbers are
              // impossible.
              out += "data" + Bytes::le (4, 4) + Bytes::le (0, 4);
              write ("int-min.wav", out); },
          1, "has 100-bit samples, which cannot be read" },
        { "an iXML chunk of 30000 nested elements", "nested.wav", "out.aiff", [&] {
              writeRawWav ("nested.wav", 1, 1000);
              auto block = load ("nested.wav");
              // 90000 is exactly the 30000 × 3 bytes of "<a>" that follow, so the chunk's size is
              // honest and only its nesting is hostile.
              std::string chunk = "iXML" + Bytes::le (90000, 4);
              // Opens 30000 elements and closes none, a depth that a recursive parser could not
              // survive.
              for (int i = 0; i < 30000; ++i) chunk += "<a>";
              // Byte 36 is where the data chunk starts in the 44-byte header writeRawWav makes, so
              // the chunk comes before the audio.
              block.insert (36, chunk);
              RiffFile::fixRiffSize (block);
              write ("nested.wav", block); },
          0, "wrote 'out.aiff'" },
        { "damage after the audio, then a bext chunk of 4 GiB", "behind.wav", "out.aiff", [&] {
              writeRawWav ("behind.wav", 1, 1000);
              auto block = load ("behind.wav");
              // 18 bytes, counted explicitly because of the embedded NULs: ten bytes that are no
              // chunk, then a bext header whose size is nearly 4 GiB.
              block.append ("\x01\x02\x03\x04\x02\0\0\0xx" "bext\xf0\xff\xff\xff", 18);
              block += std::string (64, '\0');
              RiffFile::fixRiffSize (block);
              write ("behind.wav", block); },
          0, "wrote 'out.aiff'" },
        { "AIFF: damage after the sound, then a comment chunk claiming 65535", "behind.aiff", "out.aiff", [&] {
              writeAudio ("behind.aiff", 1, 1000, 48000.0, 16);
              auto block = load ("behind.aiff");
              // 30 bytes, counted explicitly past the NULs: junk, then a comment chunk with a
              // count no 12 bytes can hold.
              block.append ("\x01\x02\x03\x04\0\0\0\x02xx" "COMT\0\0\0\x0c\xff\xff\0\0\0\0\0\0\0\x02" "ab", 30);
              AiffFile::fixFormSize (block);
              write ("behind.aiff", block); },
          0, "is not a chunk" },
        { "a cue chunk of four bytes claiming 2^31 points, written as AIFF", "cues.wav", "out.aiff", [&] {
              writeRawWav ("cues.wav", 1, 1000);
              auto block = load ("cues.wav");
              // A cue chunk whose 4-byte body claims 0x7FFFFFFF points, counted explicitly past
              // its NULs.
              block.append ("cue \x04\0\0\0\xff\xff\xff\x7f", 12);
              RiffFile::fixRiffSize (block);
              write ("cues.wav", block); },
          0, "wrote 'out.aiff'" },
        { "20000 empty labels before four megabytes of audio", "labels.wav", "out.flac", [&] {
              writeRawWav ("labels.wav", 1, 2000000);
              auto block = load ("labels.wav");
              // The size covers "adtl" (4 bytes) and 20000 empty labl chunks of 8 bytes each: an
              // id and a size of 0.
              std::string chunk = "LIST" + Bytes::le (4 + 20000 * 8, 4) + "adtl";
              // Each empty label is a complete chunk, so the reader must walk all 20000 of them.
              for (int i = 0; i < 20000; ++i) chunk += "labl" + Bytes::le (0, 4);
              // Inserted where the data chunk began, so the labels come before 4 MB of audio
              // (2000000 16-bit frames).
              block.insert (36, chunk);
              RiffFile::fixRiffSize (block);
              write ("labels.wav", block); },
          0, "wrote 'out.flac'" },
        { "20000 empty category chunks before four megabytes of sound", "categories.aiff", "out.wav", [&] {
              writeAudio ("categories.aiff", 1, 2000000, 48000.0, 16);
              auto block = load ("categories.aiff");
              // Past the COMM chunk's 8-byte header and 18-byte body, so the inserts land between
              // COMM and the sound.
              const auto sound = block.find ("COMM") + 26;   // after COMM
              for (int i = 0; i < 20000; ++i)
                  block.insert (sound, "cate\0\0\0\0", 8);
              AiffFile::fixFormSize (block);
              write ("categories.aiff", block); },
          0, "wrote 'out.wav'" },
        { "AIFF sound placed outside its chunk", "offset.aiff", "out.wav", [&] {
              writeAudio ("offset.aiff", 1, 1000, 48000.0, 16);
              auto block = load ("offset.aiff");
              const auto sound = block.find ("SSND");
              // Sets the top byte of the SSND chunk's big-endian offset field (8 bytes after the
              // id), pointing the sound far past its chunk.
              block[sound + 8] = (char) 0x80;
              // Sets the offset field's low byte as well, so the value is odd as well as huge.
              block[sound + 11] = 1;
              write ("offset.aiff", block); },
          1, "is damaged: its sound chunk at byte" },
    };
    // clang-format on

    // Processor time, not wall time, so that a loaded machine does not fail
    // a run that is merely slow; and memory far below what a size of 4 GiB
    // would make a reader ask for (the address sanitizer reserves too much
    // address space for that limit, and is given its own).
    inChild = [] {
        // 5 seconds of processor time, then SIGXCPU, and SIGKILL at the hard limit of 6, so a
        // runaway parse ends the run rather than hanging the suite.
        rlimit cpu { 5, 6 };
        setrlimit (RLIMIT_CPU, &cpu);
#if defined(__SANITIZE_ADDRESS__)
        // Caps any single allocation at 1 GiB and makes a larger request abort instead of
        // returning null, so an allocation sized from a lying header shows as a crash.
        addAddressSanitizerOptions ("max_allocation_size_mb=1024:allocator_may_return_null=0");
#else
        // 3 GiB of address space, below the 4 GiB that a size field taken at face value would
        // request.
        rlimit memory { (rlim_t) 3 << 30, (rlim_t) 3 << 30 };
        setrlimit (RLIMIT_AS, &memory);
#endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case builds its own input just before it runs, so cases do not share files.
        c.make();
        // Snapshot of the input, to prove the render only reads it.
        const auto before = load (c.input);
        const auto result = run ({ c.input, c.output });

        EXPECT_EQ (result.status, c.status) << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << result.err;
        if (c.status != 0)
        {
            EXPECT_TRUE (result.err.startsWith ("tessaroeq-render: error: ")) << result.err;
            EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << "one line only: " << result.err;
        }
        EXPECT_TRUE (load (c.input) == before) << "the input was changed";
        // On failure the input is named twice; the repeat is harmless for the stray-file check.
        const juce::StringArray expected { c.input, c.status == 0 ? c.output : c.input };
        EXPECT_EQ (strayFiles (expected), juce::StringArray());
        if (c.status == 0)
        {
            EXPECT_GT (file (c.output).getSize(), 0);
        }
        // Both files are removed so the next case's stray-file check starts from an empty folder.
        file (c.input).deleteFile();
        file (c.output).deleteFile();
    }
}

TEST_F (RenderTool, NonFiniteInputNeverReachesTheOutput)
{
    // Values a 32-bit float WAV can hold but that no filter should pass on.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> samples;
        // How many of the samples are NaN or infinite, which the warning's count must match.
        int nonFinite;
    };
    // clang-format off
    const Case cases[] {
        { "nan.wav",   { { 100, nan } },                                       1 },
        { "inf.wav",   { { 10, inf }, { 4000, -inf } },                        2 },
        { "mixed.wav", { { 0, nan }, { 1, inf }, { 2, -inf }, { 4799, nan } }, 4 },
        { "huge.wav",  { { 50, 3.0e38f }, { 51, -3.0e38f }, { 52, 3.0e38f } }, 0 },   // finite, but overflows filters
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto buffer = test::TestSignal::sine (1, 4800, 0.2f, 0.05f);
        for (const auto& [index, value] : c.samples)
            buffer.setSample (0, index, value);
        // 32-bit float, so NaN, infinity and 3.0e38 survive into the file unchanged.
        writeBuffer (c.name, buffer, 48000.0, 32);

        const auto result = run ({ c.name, "out.wav" });
        ASSERT_EQ (result.status, 0) << result.err;

        const auto rendered = AudioFiles::read (file ("out.wav"));
        ASSERT_EQ (rendered.getNumSamples(), 4800);
        int nonFiniteOut = 0;
        // Counts non-finite samples; any one of them would reach a listener or a later tool as
        // damage.
        for (int i = 0; i < 4800; ++i)
            nonFiniteOut += std::isfinite (rendered.getSample (0, i)) ? 0 : 1;
        EXPECT_EQ (nonFiniteOut, 0);

        // Checks the count and the singular or plural form, "1 input sample was" against "2 input
        // samples were".
        if (c.nonFinite > 0)
            EXPECT_TRUE (result.err.contains (juce::String (c.nonFinite) + (c.nonFinite == 1 ? " input sample was not finite" : " input samples were not finite")))
                << result.err;
        else
            EXPECT_FALSE (result.err.contains ("not finite")) << result.err;

        // Finite input that overflows the filters is said too.
        EXPECT_EQ (result.err.contains ("overflowed and were written as silence"), juce::String (c.name) == "huge.wav") << result.err;
    }
}

TEST_F (RenderTool, OnlyRegularFilesOfSensibleSizeAreRead)
{
    writeAudio ("in.wav", 1, 4800);
    ASSERT_TRUE (file ("folder").createDirectory());
    // A FIFO would block a reader that tried to read it as a file.
    ASSERT_EQ (mkfifo (file ("fifo").getFullPathName().toRawUTF8(), 0644), 0);
    {
        // 64 GB that take no room on the disk.
        const auto fd = open (file ("sparse.bin").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        // Extends the empty file to 64 GiB without writing, so it takes no disk space yet reports
        // that size.
        ASSERT_EQ (ftruncate (fd, (off_t) 64 << 30), 0);
        close (fd);
    }

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    // clang-format off
    const Case cases[] {
        { { "--settings", "/dev/zero", "--response", "-" },     "settings file '/dev/zero' is not a regular file" },
        { { "--settings", "fifo", "--response", "-" },          "settings file 'fifo' is not a regular file" },
        { { "--settings", "sparse.bin", "--response", "-" },    "settings file 'sparse.bin' is too large" },
        { { "--settings", "folder", "--response", "-" },        "settings file 'folder' is a folder" },
        { { "fifo", "out.wav" },                                "input 'fifo' is not a regular file" },
        { { "/dev/zero", "out.wav" },                           "input '/dev/zero' is not a regular file" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto result = run (c.args);
        EXPECT_EQ (result.status, 1) << result.err;
        EXPECT_TRUE (result.err.startsWith ("tessaroeq-render: error: ")) << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << result.err;
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
        // The failure stops the run before the response CSV is written to stdout.
        EXPECT_TRUE (result.out.isEmpty());
        // The input cases fail before any output is created.
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// An AIFF file's sizes are 32-bit: a result of 4 GiB or more cannot be one.
// That is said before anything is written, not after hours of rendering as
// a failed write. The recording is an RF64 file of 4.5 GiB that takes no
// room on the disk.
TEST_F (RenderTool, AResultTooLargeForAiffIsRefusedAtOnce)
{
    // 4608 × 2^20 bytes = 4608 MiB = 4.5 GiB. At 2 bytes per 16-bit mono frame, that is 2415919104
    // frames.
    constexpr juce::uint64 dataBytes = 4608ull << 20;   // 4.5 GiB of 16-bit mono
    const auto fmt = test::RiffFile::fmt (1, 16, false);
    std::string head = "RF64" + Bytes::le (0xffffffffu, 4) + "WAVE";
    head += "ds64" + Bytes::le (28, 4);
    // The RIFF size counts "WAVE" (4), the ds64 chunk (8 + 28 = 36), the fmt header (8), fmt, the
    // data header (8) and the audio. The sample count is dataBytes / 2, and the table count is 0.
    head += Bytes::le (4 + 36 + 8 + fmt.size() + 8 + dataBytes, 8) + Bytes::le (dataBytes, 8) + Bytes::le (dataBytes / 2, 8) + Bytes::le (0, 4);
    head += "fmt " + Bytes::le (fmt.size(), 4) + fmt;
    head += "data" + Bytes::le (0xffffffffu, 4);
    ASSERT_TRUE (write ("huge.wav", head));
    // Extends the file to its declared length as a hole, so it claims 4.5 GiB of real audio while
    // taking no disk space.
    ASSERT_EQ (truncate (file ("huge.wav").getFullPathName().toRawUTF8(), (off_t) (head.size() + dataBytes)), 0);

    const auto result = run ({ "huge.wav", "huge.aiff" });
    EXPECT_EQ (result.status, 1) << result.err;
    EXPECT_TRUE (result.err.startsWith ("tessaroeq-render: error: cannot write 'huge.aiff': an AIFF file holds less than 4095 MiB of audio, "
                                        "and this result would take 4608 MiB"))
        << result.err;
    EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
    // Only huge.wav may be in the folder, so refusing before writing means no partial file was
    // ever created.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "a partial or stray file was left";

    // A FLAC header's length is only a claim (here 2^35 frames, and none
    // there): it is no reason to refuse.
    ASSERT_TRUE (write ("claims.flac", test::FlacFile::streamInfoOnly (1, 1ull << 35)));
    // The FLAC holds no frames, so the AIFF is written with whatever is actually read.
    const auto claimed = run ({ "claims.flac", "claims.aiff" });
    EXPECT_EQ (claimed.status, 0) << claimed.err;
    EXPECT_TRUE (file ("claims.aiff").existsAsFile());
}

TEST_F (RenderTool, EveryCatchableSignalRemovesThePartialFile)
{
    writeLongAudio ("long.wav");

    struct Case
    {
        int signo;
        const char* name;
    };
    // clang-format off
    const Case cases[] { { SIGTERM, "SIGTERM" }, { SIGHUP, "SIGHUP" }, { SIGQUIT, "SIGQUIT" }, { SIGPIPE, "SIGPIPE" },
                         { SIGUSR1, "SIGUSR1" }, { SIGALRM, "SIGALRM" } };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Restored before each signal, since every case checks it was not replaced.
        file ("out.wav").replaceWithText ("previous result");
        auto render = start ({ "--block-size", "1", "long.wav", "out.wav" });
        // The signal must arrive while the temporary file exists, or the cleanup being tested
        // would have nothing to remove.
        ASSERT_TRUE (waitForPartialFile (render.pid()));
        kill (render.pid(), c.signo);
        const auto result = render.finish();

        // 128 plus the signal number, the status of a process ended by the signal. The renderer
        // removes its file and then ends itself with the same signal.
        EXPECT_EQ (result.status, 128 + c.signo) << result.err;
        EXPECT_TRUE (result.err.contains (juce::String ("interrupted by ") + c.name)) << result.err;
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
        EXPECT_EQ (file ("out.wav").loadFileAsString(), "previous result");
        // No temporary may remain for any of the catchable signals.
        EXPECT_EQ (strayFiles ({ "long.wav", "out.wav" }), juce::StringArray());
    }

    // stderr a pipe nobody reads: the note on the 32-bit conversion comes
    // once the partial file exists, and raises SIGPIPE.
    writeRawWav ("int32.wav", 1, 4800, 32, 48000.0, false);
    file ("out.wav").replaceWithText ("previous result");
    int pipeEnds[2];
    // A pipe whose read end is closed at once, so any write to the other end raises SIGPIPE.
    ASSERT_EQ (pipe (pipeEnds), 0);
    close (pipeEnds[0]);
    // The write end becomes the renderer's stderr, as the comment above describes.
    auto render = start ({ "int32.wav", "out.wav" }, pipeEnds[1]);
    close (pipeEnds[1]);
    // The note on stderr triggers SIGPIPE, and the status shows the signal ended the run after its
    // cleanup.
    EXPECT_EQ (render.finish().status, 128 + SIGPIPE);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "previous result");
    EXPECT_EQ (strayFiles ({ "long.wav", "out.wav", "int32.wav" }), juce::StringArray());
}

TEST_F (RenderTool, ARunThatCannotCleanUpLeavesANamedFileTheNextRunRemoves)
{
    writeLongAudio ("long.wav");
    file ("out.wav").replaceWithText ("previous result");

    auto render = start ({ "--block-size", "1", "long.wav", "out.wav" });
    const auto killed = render.pid();
    ASSERT_TRUE (waitForPartialFile (killed));
    // SIGKILL cannot be caught, so the renderer gets no chance to remove its temporary.
    kill (killed, SIGKILL);
    // The harness reports −1 for a process ended by a signal it could not catch.
    EXPECT_EQ (render.finish().status, -1);
    // The temporary's name ends with the process id of the run that wrote it; that is how a later
    // run can tell it was abandoned.
    const auto leftover = "out.wav.tessaroeq-partial-" + juce::String (killed);
    EXPECT_TRUE (file (leftover).existsAsFile());
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "previous result");

    // A partial file of a process that is still running is not touched.
    const auto running = "out.wav.tessaroeq-partial-" + juce::String (getpid());
    // Uses the test process's own id, which is running, so the next run must leave this file
    // alone.
    file (running).replaceWithText ("still being written");

    writeAudio ("short.wav", 1, 4800);
    const auto next = run ({ "short.wav", "out.wav" });
    ASSERT_EQ (next.status, 0) << next.err;
    // The next run into out.wav removes the dead run's temporary and says so.
    EXPECT_TRUE (next.err.contains ("removed 1 unfinished file of 'out.wav' left by a run that was stopped")) << next.err;
    EXPECT_FALSE (file (leftover).exists());
    // A temporary whose process is still alive is kept.
    EXPECT_TRUE (file (running).existsAsFile());
    EXPECT_EQ (AudioFiles::read (file ("out.wav")).getNumSamples(), 4800);
}

// A name as long as a file system takes (255 bytes) is written, though the
// partial file's name would be longer: that name is cut short, and the
// next run still finds what a stopped one left under it.
TEST_F (RenderTool, TheLongestNameIsWritten)
{
    writeAudio ("in.wav", 1, 4800);
    // 251 x's plus ".wav" make 255 bytes, the longest name a typical file system accepts.
    const auto name = juce::String::repeatedString ("x", 251) + ".wav";

    // Forks a child that exits at once and is reaped, giving a process id that surely no longer
    // runs.
    const auto gone = fork();
    if (gone == 0)
        _exit (0);
    waitpid (gone, nullptr, 0);
    // 226 x's (255 − 19 − 10), then the 19-character ".tessaroeq-partial-": this leaves 10
    // characters for the id, so the leftover name fits 255 bytes as the renderer must shorten it.
    const auto stem = juce::String::repeatedString ("x", 255 - 19 - 10) + ".tessaroeq-partial-";
    // A leftover under the shortened name, from the dead process, which the run must find and
    // remove.
    ASSERT_TRUE (file (stem + juce::String (gone)).create());

    const auto result = run ({ "in.wav", name });
    EXPECT_EQ (result.status, 0) << result.err;
    // The message names the full output name, not the shortened stem.
    EXPECT_TRUE (result.err.contains ("removed 1 unfinished file of '" + name + "'")) << result.err;
    EXPECT_EQ (AudioFiles::read (file (name)).getNumSamples(), 4800);
    EXPECT_EQ (strayFiles ({ "in.wav", name }), juce::StringArray());
}

TEST_F (RenderTool, ReplacingAFileKeepsItsModeOwnerAndLinks)
{
    writeAudio ("in.wav", 1, 4800);
    ASSERT_TRUE (file ("takes").createDirectory());

    struct Case
    {
        const char* name;
        bool viaLink;
        mode_t mode;
    };
    // One file replaced in place, one with group write, and one reached through a symbolic link
    // whose target has mode 0600.
    const Case cases[] { { "out.wav", false, 0640 }, { "shared.wav", false, 0664 }, { "link.wav", true, 0600 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A link points at the real file in another folder, as a library
        // of takes often does.
        const auto real = c.viaLink ? file ("takes/real.wav") : file (c.name);
        real.replaceWithText ("old");
        if (c.viaLink)
        {
            // A relative link target resolves from the link's own folder, the scratch folder.
            ASSERT_EQ (symlink ("takes/real.wav", file (c.name).getFullPathName().toRawUTF8()), 0);
        }
        ASSERT_EQ (chmod (real.getFullPathName().toRawUTF8(), c.mode), 0);
        // Changing a file's owner needs root, so the ownership checks run only then.
        const bool root = geteuid() == 0;
        if (root)
        {
            // An owner and group different from the test's own user, so keeping them cannot happen
            // by chance.
            ASSERT_EQ (chown (real.getFullPathName().toRawUTF8(), 4321, 4321), 0);
        }

        const auto result = run ({ "in.wav", c.name });
        ASSERT_EQ (result.status, 0) << result.err;

        struct stat info = {};
        ASSERT_EQ (stat (real.getFullPathName().toRawUTF8(), &info), 0);
        // 07777 keeps the permission and special bits and drops the file type.
        EXPECT_EQ (info.st_mode & 07777, c.mode);
        if (root)
        {
            EXPECT_EQ (info.st_uid, 4321u);
            EXPECT_EQ (info.st_gid, 4321u);
        }
        EXPECT_EQ (AudioFiles::read (real).getNumSamples(), 4800);

        struct stat linkInfo = {};
        // lstat looks at the name itself: a link must still be a link, its target replaced through
        // it.
        ASSERT_EQ (lstat (file (c.name).getFullPathName().toRawUTF8(), &linkInfo), 0);
        EXPECT_EQ (S_ISLNK (linkInfo.st_mode), c.viaLink);
        EXPECT_EQ (strayFiles ({ "in.wav", "takes", c.name, "out.wav", "shared.wav", "link.wav" }), juce::StringArray());
    }
}

TEST_F (RenderTool, EveryFileIsOnDiskBeforeItTakesTheNameAndTheFolderAfter)
{
    // strace is needed to see the order of system calls; without it the test is skipped.
    if (test::ProgramRun (dir, { "strace", "-V" }).finish().status != 0)
        GTEST_SKIP() << "strace is not installed";

    writeAudio ("in.wav", 1, 4800);
    // An existing output, so a real replacement happens for the rename to be traced.
    file ("out.wav").replaceWithText ("old");

    // The renderer under strace, each of its files in turn. (A sanitizer
    // build's leak check cannot run under a tracer; it is switched off here.)
    for (const auto* args : { "in.wav out.wav", "--response r.csv", "--save-settings s.bin", "--plot p.png" })
    {
        SCOPED_TRACE (args);
        // -f follows threads, -qq drops strace's own notes, and the trace covers only the calls
        // that open, sync, rename and close files.
        juce::StringArray command { "strace", "-f", "-qq", "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2,close", "-o", "trace.txt",
                                    TESSARO_RENDER_PATH, "-q" };
        command.addTokens (args, " ", "");
        // The leak check is turned off in the traced child only, as the comment above explains.
        const auto traced = test::ProgramRun (dir, command, -1, [] { setenv ("ASAN_OPTIONS", "detect_leaks=0", 1); }).finish();
        ASSERT_EQ (traced.status, 0) << traced.err;

        juce::StringArray lines;
        lines.addLines (file ("trace.txt").loadFileAsString());
        // Indexes into the trace; −1 means the call was never seen.
        int renameLine = -1, fileSync = -1, folderSync = -1;
        juce::String partialFd, folderFd;
        for (int i = 0; i < lines.size(); ++i)
        {
            const auto& line = lines[i];
            // The return value of a call, the text after "= ". For openat it is the new
            // descriptor.
            const auto result = line.fromLastOccurrenceOf ("= ", false, false).upToFirstOccurrenceOf (" ", false, false);
            // The branches are tested in this order. An openat of the temporary records its
            // descriptor, and an O_DIRECTORY openat after the rename records the folder. A rename
            // of the temporary marks the rename. An fsync on the temporary before the rename, or
            // on the folder afterwards, marks the syncs.
            if (line.contains ("openat(") && line.contains (".tessaroeq-partial-") && ! line.contains ("= -1"))
                partialFd = result;
            else if (line.contains ("openat(") && line.contains ("O_DIRECTORY") && renameLine >= 0 && ! line.contains ("= -1"))
                folderFd = result;
            else if (line.contains ("rename") && line.contains (".tessaroeq-partial-"))
                renameLine = i;
            else if (partialFd.isNotEmpty() && line.contains ("fsync(" + partialFd + ")") && renameLine < 0)
                fileSync = i;
            else if (folderFd.isNotEmpty() && line.contains ("fsync(" + folderFd + ")"))
                folderSync = i;
        }
        // The temporary must be renamed into place, not written directly.
        EXPECT_GE (renameLine, 0);
        EXPECT_GE (fileSync, 0) << "the file is synced before the rename";
        // Syncing the folder after the rename makes the new name itself durable.
        EXPECT_GT (folderSync, renameLine) << "the folder is synced after it";
        file ("trace.txt").deleteFile();
    }
}

TEST_F (RenderTool, ConversionsAreAnnounced)
{
    writeRawWav ("int32.wav", 1, 4800, 32, 48000.0, false);
    writeAudio ("float.wav", 1, 4800, 48000.0, 32);

    struct Case
    {
        const char* in;
        const char* out;
        const char* note;
    };
    const Case cases[] {
        { "int32.wav", "a.wav", "stores 32-bit samples as floating point; writing 32-bit float" },
        { "int32.wav", "b.aiff", "AIFF file cannot store 32-bit samples; writing 24-bit" },
        { "float.wav", "c.flac", "cannot store 32-bit samples; writing 24-bit" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto result = run ({ c.in, c.out });
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_TRUE (result.err.contains (c.note)) << result.err;
        EXPECT_EQ (AudioFiles::read (file (c.out)).getNumSamples(), 4800);
    }
}

TEST_F (RenderTool, SpectrumDrawsInputAndOutputOnceTheAudioIsInPlace)
{
    writeAudio ("in.wav", 2, 48000);

    // A stereo render with a spectrum of input and output written as a PNG.
    const auto result = run ({ "--preset", "Singbird (Far)", "--spectrum", "s.png", "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (file ("out.wav").existsAsFile());

    juce::FileInputStream png (file ("s.png"));
    ASSERT_TRUE (png.openedOk());
    // The decoder must recognize the bytes as PNG, not just find a file with the .png extension.
    EXPECT_TRUE (juce::PNGImageFormat().canUnderstand (png));
    // canUnderstand reads from the stream, so it is rewound before decoding.
    png.setPosition (0);
    const auto image = juce::PNGImageFormat().decodeImage (png);
    EXPECT_EQ (image.getWidth(), 1000);
    EXPECT_EQ (image.getHeight(), 318);
    EXPECT_EQ (strayFiles ({ "in.wav", "out.wav", "s.png" }), juce::StringArray());

    // A spectrum that cannot be written fails the render while the file the
    // result would replace is still as it was.
    ASSERT_TRUE (file ("previous.wav").replaceWithText ("previous result"));
    // A folder where the spectrum PNG should go, one of the two ways the spectrum write fails.
    ASSERT_TRUE (file ("folder.png").createDirectory());
    for (const auto& [spectrum, message] : { std::pair { "missing/s.png", "cannot write spectrum 'missing/s.png': " },
                                             std::pair { "folder.png", "--spectrum 'folder.png' is a folder" } })
    {
        // Each failing spectrum name is paired with an existing output, to check the failure comes
        // before replacing it.
        const auto failed = run ({ "--spectrum", spectrum, "in.wav", "previous.wav" });
        EXPECT_EQ (failed.status, 1) << failed.err;
        EXPECT_TRUE (failed.err.startsWith (juce::String ("tessaroeq-render: error: ") + message)) << failed.err;
        EXPECT_EQ (failed.err.trimEnd().indexOfChar ('\n'), -1) << "one line only: " << failed.err;
        // The old output is unchanged, so the spectrum was attempted before the rename into
        // previous.wav.
        EXPECT_EQ (file ("previous.wav").loadFileAsString(), "previous result");
        EXPECT_EQ (strayFiles ({ "in.wav", "out.wav", "s.png", "previous.wav", "folder.png" }), juce::StringArray());
    }
}

TEST (LongTermSpectrum, LevelsAndIndependenceFromBlockSizes)
{
    constexpr double rate = 48000.0;
    constexpr int length = 40000;
    // A frequency exactly on a bin leaves no leakage into its neighbours, which makes the checks
    // below exact.
    const auto sineBin = 100;   // exactly on a bin: its whole power in one
    std::vector<float> signal ((size_t) length);
    // 40000 samples of a sine at bin 100's frequency, amplitude 0.5.
    for (int i = 0; i < length; ++i)
        signal[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * LongTermSpectrum::binFrequency (sineBin, rate) * i / rate);

    struct Case
    {
        const char* name;
        int blockSize;
    };
    // From the whole signal in one push to one sample per push: the average must not depend on how
    // input is split.
    const Case cases[] { { "one block", length }, { "host blocks", 512 }, { "odd blocks", 7 }, { "single samples", 1 } };

    // The first case's spectrum, which the later cases must match bin for bin.
    std::vector<double> first;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LongTermSpectrum spectrum (1);
        // The last push takes the remainder: 40000 in blocks of 7 end with a push of 3.
        for (int start = 0; start < length; start += c.blockSize)
            spectrum.push (0, signal.data() + start, std::min (c.blockSize, length - start));
        // One power per bin, averaged over all frames the pushes filled.
        const auto power = spectrum.averagePower();

        ASSERT_EQ ((int) power.size(), LongTermSpectrum::numBins);
        // The power is the amplitude squared: 0.5² = 0.25, and 10 × log10(0.25) = −6.02 dB.
        EXPECT_NEAR (10.0 * std::log10 (power[(size_t) sineBin]), -6.02, 0.05);   // amplitude 0.5
        // Bin 200, twice the sine's frequency, must hold essentially nothing.
        EXPECT_LT (power[(size_t) sineBin * 2], 1.0e-8);                          // nothing far from it

        // The single-block case becomes the reference.
        if (first.empty())
            first = power;
        // Allows an absolute 1e-9 for near-empty bins and a relative 1e-6 for loud ones.
        for (size_t k = 0; k < power.size(); ++k)
            ASSERT_NEAR (power[k], first[k], 1.0e-9 + 1.0e-6 * first[k]) << "bin " << k;
    }

    // Shorter than one frame: padded with silence, still a spectrum; two
    // channels are averaged.
    LongTermSpectrum shortStream (2);
    // 1000 samples per channel, fewer than one analysis frame.
    shortStream.push (0, signal.data(), 1000);
    shortStream.push (1, signal.data(), 1000);
    const auto power = shortStream.averagePower();
    // The index of the loudest bin; padding spreads the peak, so the check allows two bins of
    // slack.
    const auto loudest = std::max_element (power.begin(), power.end()) - power.begin();
    // The peak stays near bin 100 even though the padding spreads it.
    EXPECT_NEAR ((double) loudest, (double) sineBin, 2.0);
    EXPECT_GT (power[(size_t) loudest], 0.0);
    EXPECT_TRUE (std::all_of (power.begin(), power.end(), [] (double p) { return std::isfinite (p); }));

    LongTermSpectrum silent (1);
    // With nothing pushed, every bin must read 0, with no NaN from dividing by zero frames.
    const auto nothing = silent.averagePower();
    EXPECT_TRUE (std::all_of (nothing.begin(), nothing.end(), [] (double p) { return p == 0.0; }));
}

namespace
{
    /** A small archive made by the test: nested folders, a note, a Mac
        resource fork named as audio, a corrupt WAV and a loose file. */
    class RenderBatch : public RenderTool
    {
    protected:
        // Builds the tree under the scratch folder before each batch test. Five files are named as
        // audio (one of them corrupt), and two are skipped by name.
        void SetUp() override
        {
            // The harness creates the scratch folder first; everything below depends on it.
            RenderTool::SetUp();
            ASSERT_TRUE (file ("takes/day2/deeper").createDirectory());
            writeAudio ("takes/a.wav", 1, 9000);
            writeAudio ("takes/day2/b.wav", 2, 7000);
            writeAudio ("takes/day2/deeper/c.flac", 1, 5000, 44100.0, 24);
            writeAudio ("loose.wav", 1, 3000);
            file ("takes/notes.txt").replaceWithText ("wind from the north");
            // A Mac resource fork: named .wav, but hidden, so the batch skips it by name.
            file ("takes/._a.wav").replaceWithText ("resource fork");
            // Named as audio but unreadable, so every recursive batch over takes reports exactly
            // this failure.
            file ("takes/day2/bad.wav").replaceWithText ("RIFF, then junk where the format chunk belongs");
        }

        // A map from each file's relative path to its bytes. Comparing two maps shows any file
        // added, removed or changed.
        std::map<juce::String, juce::MemoryBlock> tree (const juce::String& under = {}) const { return folder.tree (under); }

        // Looks for temporary files anywhere under the scratch folder, since batch outputs are
        // written in subfolders.
        juce::StringArray partialFiles() const
        {
            juce::StringArray found;
            // Recursive, matching any output name followed by the partial-file marker.
            for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*.tessaroeq-partial-*", juce::File::findFiles))
                found.add (entry.getFile().getRelativePathFrom (dir));
            return found;
        }

        // Counts error lines only, so warnings and the summary do not affect the count.
        static int errorLines (const juce::String& err)
        {
            juce::StringArray lines;
            lines.addLines (err);
            int count = 0;
            for (const auto& line : lines)
                count += line.startsWith ("tessaroeq-render: error: ") ? 1 : 0;
            return count;
        }
    };
}

TEST_F (RenderBatch, EachFileIsItsSingleRenderUnderItsRelativePath)
{
    const auto inputsBefore = tree();

    // Two folders and a file as inputs, two jobs in parallel, with output under eq/archive.
    const auto result = run ({ "--preset", "singbird (far)", "--aim", "40", "--output-dir", "eq/archive", "--recursive",
                               "-j", "2", "takes", "loose.wav" });

    // The corrupt file fails with one line naming it; the others are written.
    EXPECT_EQ (result.status, 1) << result.err;
    // One error line, for the corrupt file only: the other files render.
    EXPECT_EQ (errorLines (result.err), 1) << result.err;
    EXPECT_TRUE (result.err.contains ("tessaroeq-render: error: takes/day2/bad.wav: input 'takes/day2/bad.wav' is not an audio file"))
        << result.err;
    // The two skipped files are notes.txt and ._a.wav, skipped by name, neither counted as a
    // failure.
    EXPECT_TRUE (result.err.contains ("skipped 2 files in 'takes' that are not audio by name (.txt, hidden)")) << result.err;
    // Five files are named as audio, and four render.
    EXPECT_TRUE (result.err.contains ("rendered 4 of 5 files")) << result.err;
    EXPECT_TRUE (result.err.contains ("; 1 failed")) << result.err;

    // Each output keeps its input's relative path under the output folder, and its format and
    // extension.
    const std::map<juce::String, juce::String> expected {
        { "takes/a.wav", "eq/archive/takes/a.wav" },
        { "takes/day2/b.wav", "eq/archive/takes/day2/b.wav" },
        { "takes/day2/deeper/c.flac", "eq/archive/takes/day2/deeper/c.flac" },
        { "loose.wav", "eq/archive/loose.wav" },
    };
    juce::StringArray written;
    for (const auto& [name, data] : tree ("eq"))
        written.add (name);
    // Case-sensitive sort, so the joined list has a fixed order.
    written.sort (false);
    EXPECT_EQ (written.joinIntoString (" "), "archive/loose.wav archive/takes/a.wav archive/takes/day2/b.wav archive/takes/day2/deeper/c.flac");

    // Byte for byte what a single render of the same file gives.
    for (const auto& [input, output] : expected)
    {
        SCOPED_TRACE (input);
        // A single render with the same settings; "single" keeps the input's extension so the
        // format matches.
        const auto single = run ({ "--preset", "singbird (far)", "--aim", "40", input, "single" + file (input).getFileExtension() });
        ASSERT_EQ (single.status, 0) << single.err;
        EXPECT_TRUE (file (output).hasIdenticalContentTo (file ("single" + file (input).getFileExtension())));
        file ("single" + file (input).getFileExtension()).deleteFile();
    }

    // No input in the tree may have changed.
    for (const auto& [name, data] : inputsBefore)
        EXPECT_EQ (tree()[name], data) << name << " was touched";
    EXPECT_EQ (partialFiles(), juce::StringArray());

    // Quiet: the failure and the summary only.
    ASSERT_TRUE (file ("eq").deleteRecursively());
    // Only the takes folder this time, so four files are named as audio and three render.
    const auto quiet = run ({ "-q", "--output-dir", "eq", "--recursive", "takes" });
    EXPECT_EQ (quiet.status, 1);
    juce::StringArray lines;
    lines.addLines (quiet.err.trimEnd());
    // Under -q, only the error and the summary are printed.
    ASSERT_EQ (lines.size(), 2) << quiet.err;
    EXPECT_TRUE (lines[0].startsWith ("tessaroeq-render: error: takes/day2/bad.wav: "));
    // The summary must be the last line.
    EXPECT_TRUE (lines[1].startsWith ("tessaroeq-render: rendered 3 of 4 files"));
}

// A render's warnings and notes reach the batch's output, each naming its
// file: renders run side by side, and the line that named the file
// ("wrote ...") is left out of a batch.
TEST_F (RenderBatch, EachWarningNamesItsFile)
{
    // A full-scale 50 Hz square: the low cut's ringing at each edge takes
    // the result past full scale, which a 16-bit file cannot hold.
    juce::AudioBuffer<float> square (1, 48000);
    // 480 samples high and 480 low, a period of 960 samples: 50 Hz at 48 kHz.
    for (int i = 0; i < square.getNumSamples(); ++i)
        square.setSample (0, i, (i / 480) % 2 == 0 ? 0.99f : -0.99f);
    // Stored as 16-bit, so a peak above full scale would have to be clipped.
    writeBuffer ("takes/day2/hot.wav", square, 48000.0, 16);

    // Two jobs run side by side, so warnings from different files interleave.
    const auto result = run ({ "-j", "2", "--output-dir", "eq", "--recursive", "takes" });
    EXPECT_EQ (result.status, 1) << result.err;   // takes/day2/bad.wav
    juce::StringArray lines;
    lines.addLines (result.err);
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (const juce::String& line) {
        return line.startsWith ("tessaroeq-render: warning: takes/day2/hot.wav: the result peaks at") && line.contains ("was clipped");
    })) << result.err;
    // Every warning names a file under takes/, so none appears without its source.
    for (const auto& line : lines)
    {
        if (line.startsWith ("tessaroeq-render: warning: "))
            EXPECT_TRUE (line.startsWith ("tessaroeq-render: warning: takes/")) << line;
    }
}

TEST_F (RenderBatch, ExistingResultsAreSkippedUnlessOverwriteIsGiven)
{
    // Removed so every file renders and the batch exits 0.
    file ("takes/day2/bad.wav").deleteFile();
    // --suffix inserts "-eq" before the extension, as the expected name c-eq.flac shows.
    ASSERT_EQ (run ({ "--output-dir", "eq", "--suffix", "-eq", "--recursive", "takes" }).status, 0);
    const auto rendered = tree ("eq");
    ASSERT_EQ (rendered.size(), 3u);
    // The suffix keeps the .flac extension.
    EXPECT_EQ (rendered.count ("takes/day2/deeper/c-eq.flac"), 1u);

    // An existing result with contents of its own, which the next batch must skip and keep.
    file ("eq/takes/a-eq.wav").replaceWithText ("earlier result");
    // A missing result, which the next batch must render again.
    file ("eq/takes/day2/b-eq.wav").deleteFile();

    // The same batch repeated, without --overwrite.
    const auto again = run ({ "--output-dir", "eq", "--suffix", "-eq", "--recursive", "takes" });
    EXPECT_EQ (again.status, 0) << again.err;
    EXPECT_TRUE (again.err.contains ("skipped 'takes/a.wav': 'eq/takes/a-eq.wav' exists (--overwrite replaces it)")) << again.err;
    // Of three files only b is rendered; a and c already have results.
    EXPECT_TRUE (again.err.contains ("rendered 1 of 3 files")) << again.err;
    EXPECT_TRUE (again.err.contains ("2 skipped (result exists)")) << again.err;
    EXPECT_EQ (file ("eq/takes/a-eq.wav").loadFileAsString(), "earlier result");
    // The re-rendered b-eq.wav matches the first batch's byte for byte.
    EXPECT_EQ (tree ("eq")["takes/day2/b-eq.wav"], rendered.at ("takes/day2/b-eq.wav"));

    // With --overwrite nothing is skipped, and the earlier result is replaced.
    const auto overwritten = run ({ "--overwrite", "--output-dir", "eq", "--suffix", "-eq", "--recursive", "takes" });
    EXPECT_EQ (overwritten.status, 0) << overwritten.err;
    EXPECT_FALSE (overwritten.err.contains ("skipped 'takes")) << overwritten.err;
    // With every result rendered again, the tree is identical to the first run's.
    EXPECT_EQ (tree ("eq"), rendered);
}

TEST_F (RenderBatch, CommandLinesThatCannotWorkAreRefusedBeforeAnyWork)
{
    ASSERT_TRUE (file ("other").createDirectory());
    writeAudio ("other/a.wav", 1, 1000);
    file ("plain-file").replaceWithText ("x");

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    // clang-format off
    const Case cases[] {
        { { "loose.wav", "takes/a.wav", "out.wav" },                                   "several inputs need --output-dir" },
        { { "--output-dir", "eq", "takes" },                                           "'takes' is a folder; add --recursive" },
        { { "--output-dir", "eq", "takes/a.wav", "other/a.wav" },                      "would both be written to 'eq/a.wav'" },
        { { "--output-dir", "eq", "loose.wav", "loose.wav" },                          "would both be written to 'eq/loose.wav'" },
        { { "--output-dir", "eq", "--recursive", "takes", "other/../takes" },          "would both be written to" },
        { { "--output-dir", "takes", "--recursive", "takes" },                         "is inside INPUT folder 'takes'" },
        { { "--output-dir", "takes/day2/new", "--recursive", "takes" },                "is inside INPUT folder 'takes'" },
        { { "--output-dir", ".", "loose.wav" },                                        "would be written over an input, 'loose.wav'" },
        { { "--output-dir", "..", "--recursive", "../" + dir.getFileName() },          "would be written over an input" },
        { { "--output-dir", "plain-file", "loose.wav" },                               "is not a folder" },
        { { "--output-dir", "plain-file/eq", "loose.wav" },                            "cannot create folder 'plain-file/eq'" },
        { { "--output-dir", "eq" },                                                    "needs at least one INPUT" },
        { { "--output-dir", "" , "loose.wav" },                                        "--output-dir needs a folder name" },
        { { "--output-dir", "eq", "--response", "r.csv", "loose.wav" },                "--response writes one file" },
        { { "--output-dir", "eq", "--plot", "p.png", "loose.wav" },                    "--plot writes one file" },
        { { "--output-dir", "eq", "--spectrum", "s.png", "loose.wav" },                "--spectrum writes one file" },
        { { "--output-dir", "eq", "--save-settings", "s.bin", "loose.wav" },           "--save-settings writes one file" },
        { { "--output-dir", "eq", "--sample-rate", "48000", "loose.wav" },             "--sample-rate applies only without INPUT" },
        { { "--recursive", "loose.wav", "out.wav" },                                   "--recursive applies only to a batch" },
        { { "--overwrite", "loose.wav", "out.wav" },                                   "--overwrite applies only to a batch" },
        { { "-j4", "loose.wav", "out.wav" },                                           "--jobs applies only to a batch" },
        { { "--output-dir", "eq", "-j", "0", "loose.wav" },                            "-j: '0' is not a whole number" },
        { { "--output-dir", "eq", "--jobs=many", "loose.wav" },                        "--jobs: 'many'" },
        { { "--output-dir", "eq", "--suffix", "a/b", "loose.wav" },                    "--suffix: 'a/b' must not contain '/'" },
        { { "--output-dir", "eq", "--suffix", "\\..\\..\\x", "loose.wav" },          "--suffix: '\\..\\..\\x' must not contain '\\'" },
        { { "--output-dir", "eq", "--suffix", ":eq", "loose.wav" },                    "--suffix: ':eq' must not contain ':'" },
    };
    // clang-format on

    const auto before = tree();
    // Every case is a usage error (status 2) and must be refused before any file or folder is
    // made.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto result = run (c.args);
        EXPECT_EQ (result.status, 2) << result.err;
        EXPECT_TRUE (result.err.startsWith ("tessaroeq-render: error: ")) << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << result.err;
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << "one line only: " << result.err;
        // Compared with the tree from before any case; an extra or changed file fails the case
        // that wrote it.
        EXPECT_EQ (tree(), before) << "something was written";
        // The output folder must not be created, even for the cases that name it.
        EXPECT_FALSE (file ("eq").exists());
    }
}

// A folder of the tree that cannot be read would leave its recordings out
// of a batch that reports every file rendered: it is named as a failure,
// and the rest is rendered. A file system's own lost+found, closed to
// users, is passed by. (Run as an ordinary user: root reads every folder.)
TEST_F (RenderBatch, AFolderThatCannotBeReadIsAFailureNamedAtTheEnd)
{
    // A readable folder, one to be locked, and one named lost+found, which is passed over.
    for (const auto* path : { "card/ok", "card/locked", "card/lost+found" })
        ASSERT_TRUE (file (path).createDirectory());
    writeAudio ("card/ok/a.wav", 1, 4800);
    writeAudio ("card/locked/b.wav", 1, 4800);
    // The scratch folder, card and card/ok are opened up so that an unprivileged child can read
    // them and create eq.
    for (const auto* path : { "", "card", "card/ok" })
        ASSERT_EQ (chmod (file (path).getFullPathName().toRawUTF8(), 0777), 0);
    // Mode 0 denies reading both folders to anyone but root.
    for (const auto* path : { "card/locked", "card/lost+found" })
        ASSERT_EQ (chmod (file (path).getFullPathName().toRawUTF8(), 0), 0);

    // Root reads any folder, so a child running as root drops to an ordinary user first, or exits
    // with 125.
    if (geteuid() == 0)
        inChild = [] {
            if (setgid (65534) != 0 || setuid (65534) != 0)
                _exit (125);
        };
    // One batch over card, which holds one readable file and two unreadable folders.
    const auto result = run ({ "--output-dir", "eq", "--recursive", "card" });
    inChild = nullptr;
    // Modes restored so the harness can remove the tree; the checks come after.
    for (const auto* path : { "card/locked", "card/lost+found" })
        chmod (file (path).getFullPathName().toRawUTF8(), 0755);

    EXPECT_EQ (result.status, 1) << result.err;
    EXPECT_TRUE (result.err.contains ("tessaroeq-render: error: cannot read folder 'card/locked': Permission denied\n")) << result.err;
    EXPECT_FALSE (result.err.contains ("lost+found")) << result.err;
    // Only the readable file counts. b.wav is unseen, so it is neither rendered nor counted as
    // failed.
    EXPECT_TRUE (result.err.contains ("rendered 1 of 1 file (")) << result.err;
    // The summary ends with the folder failure, and its count uses the singular.
    EXPECT_TRUE (result.err.trimEnd().endsWith ("; 1 folder could not be read")) << result.err;
    EXPECT_TRUE (file ("eq/card/ok/a.wav").existsAsFile());
}

TEST_F (RenderBatch, ASignalStopsEveryRenderInFlightAndLeavesNoPartialFile)
{
    ASSERT_TRUE (file ("long").createDirectory());
    // Three long files and two jobs, so that one file waits while two render.
    for (auto* name : { "long/one.wav", "long/two.wav", "long/three.wav" })
        writeLongAudio (name);
    // Makes eq/long with an existing result in it, which --overwrite would replace if the run
    // finished.
    file ("eq/long/one.wav").create();
    file ("eq/long/one.wav").replaceWithText ("earlier result");
    // The whole tree, including eq, before the batch starts.
    const auto before = tree();

    // The batch is stopped only after both of its renders are writing.
    auto render = start ({ "--overwrite", "--block-size", "1", "--output-dir", "eq", "--recursive", "-j", "2", "long" });

    // Wait until both renders are writing, then stop the batch alone: it
    // must pass the signal on.
    for (int i = 0; i < 3000 && partialFiles().size() < 2; ++i)
        juce::Thread::sleep (5);
    // Two temporaries at once means two renders are writing in parallel; the loop waits up to 3000
    // × 5 ms = 15 s.
    ASSERT_EQ (partialFiles().size(), 2) << "the renders never got going";
    // Sent to the batch alone; the renders only stop if it passes the signal on.
    kill (render.pid(), SIGTERM);
    const auto result = render.finish();

    EXPECT_EQ (result.status, 128 + SIGTERM) << result.err;
    // The batch's last line names the signal.
    EXPECT_TRUE (result.err.trimEnd().fromLastOccurrenceOf ("\n", false, false).contains ("interrupted by SIGTERM")) << result.err;
    EXPECT_EQ (partialFiles(), juce::StringArray());
    // The earlier result is kept, and no folder or temporary is left.
    EXPECT_EQ (tree(), before);   // results as they were; no folder or file left over
}

// A file named as audio in a walked folder that is no regular file (a link
// to nothing, a FIFO) is a failure of the batch, with its reason, as when
// it is given by name: a summary must not leave it out.
TEST_F (RenderBatch, FilesNamedAsAudioThatAreNoFilesAreFailures)
{
    ASSERT_TRUE (file ("odd").createDirectory());
    writeAudio ("odd/good.wav", 1, 4800);
    ASSERT_EQ (symlink ("gone.wav", file ("odd/dangling.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (mkfifo (file ("odd/pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);

    // Three names end in .wav: a file, a dangling link and a FIFO.
    const auto result = run ({ "--output-dir", "eq", "--recursive", "odd" });
    EXPECT_EQ (result.status, 1) << result.err;
    EXPECT_TRUE (result.err.contains ("error: odd/dangling.wav: input 'odd/dangling.wav' does not exist")) << result.err;
    EXPECT_TRUE (result.err.contains ("error: odd/pipe.wav: input 'odd/pipe.wav' is not a regular file")) << result.err;
    // The link and the FIFO are counted as failures among three files, not left out of the
    // summary.
    EXPECT_TRUE (result.err.contains ("rendered 1 of 3 files")) << result.err;
    EXPECT_TRUE (result.err.contains ("; 2 failed")) << result.err;
    // They are named as audio, so they are not skipped by name.
    EXPECT_FALSE (result.err.contains ("not audio by name")) << result.err;
    EXPECT_TRUE (file ("eq/odd/good.wav").existsAsFile());
}

// Without --overwrite a result is never written over a file that appeared
// after the batch looked (a second batch into the same folder, a file put
// there by hand): the render fails, saying so, and the file is kept. A
// single render replaces its OUTPUT, as asked.
TEST_F (RenderBatch, AFileThatAppearsWhileABatchRunsIsKept)
{
    ASSERT_TRUE (file ("long").createDirectory());
    writeLongAudio ("long/one.wav");

    // No --overwrite, and eq/long/one.wav does not exist when the batch looks.
    auto render = start ({ "--block-size", "1", "--output-dir", "eq", "--recursive", "long" });
    // Waits up to 15 s for the temporary, which shows the render is writing.
    for (int i = 0; i < 3000 && partialFiles().size() < 1; ++i)
        juce::Thread::sleep (5);
    ASSERT_EQ (partialFiles().size(), 1) << "the render never got going";
    // The file appears after the batch checked and before its rename.
    ASSERT_TRUE (file ("eq/long/one.wav").replaceWithText ("put there by hand"));
    const auto result = render.finish();

    // The collision is a failure of the batch, so the exit status is 1.
    EXPECT_EQ (result.status, 1) << result.err;
    EXPECT_TRUE (result.err.contains ("cannot write 'eq/long/one.wav': a file of that name appeared while it was rendered; it was left as it was"))
        << result.err;
    EXPECT_TRUE (result.err.contains ("rendered 0 of 1 file")) << result.err;
    // The file put there by hand wins.
    EXPECT_EQ (file ("eq/long/one.wav").loadFileAsString(), "put there by hand");
    EXPECT_EQ (partialFiles(), juce::StringArray());
}

// A WAV whose audio comes before its format chunk (which the format does
// not allow, but which a tool rewriting a header can leave) is rendered as
// the same file in the usual order is, not as an empty recording.
TEST_F (RenderTool, AudioBeforeItsFormatChunkIsRead)
{
    using test::Chunk;
    using test::RiffFile;
    // The same chunks, audio and format, used in both orders, so the two files differ only in
    // chunk order.
    const Chunk data { "data", RiffFile::samples (test::TestSignal::sine (1, 4800, 0.3f, 0.01f), 16, false) }, fmt { "fmt ", RiffFile::fmt (1, 16, false) };
    write ("usual.wav", RiffFile::build ({ fmt, data }));
    // The data chunk comes first, before the format that describes it.
    write ("data-first.wav", RiffFile::build ({ data, fmt }));

    // Both files are rendered the same way, to compare the results.
    const auto usual = run ({ "usual.wav", "usual-eq.wav" }), dataFirst = run ({ "data-first.wav", "data-first-eq.wav" });
    ASSERT_EQ (usual.status, 0) << usual.err;
    ASSERT_EQ (dataFirst.status, 0) << dataFirst.err;
    EXPECT_FALSE (dataFirst.err.contains ("warning")) << dataFirst.err;
    // Byte-for-byte equality, so the reordered file is read with the same format and samples.
    EXPECT_TRUE (file ("data-first-eq.wav").hasIdenticalContentTo (file ("usual-eq.wav")));
}

// A name from an older system, in Latin-1: not UTF-8, which is all the
// framework can open. The batch finds it in a folder and reports it as a
// failure, shown with the byte escaped; nothing reads past the name.
TEST_F (RenderTool, NamesThatAreNotUtf8AreRefusedCleanly)
{
    ASSERT_TRUE (file ("latin1").createDirectory());
    writeAudio ("latin1/plain.wav", 1, 2000);
    writeAudio ("latin1/named.wav", 1, 2000);
    // Built as raw bytes, because a juce::String name would be re-encoded as UTF-8.
    const auto raw = file ("latin1").getFullPathName().toStdString() + "/caf\xe9.wav";
    // std::rename takes the bytes unchanged, so the file's name on disk is not valid UTF-8.
    ASSERT_EQ (std::rename (file ("latin1/named.wav").getFullPathName().toRawUTF8(), raw.c_str()), 0);

    // -q leaves only errors and the summary.
    const auto result = run ({ "-q", "--output-dir", "eq", "--recursive", "latin1" });
    EXPECT_EQ (result.status, 1) << result.err;
    juce::StringArray lines;
    lines.addLines (result.err.trimEnd());
    // One error line and one summary.
    ASSERT_EQ (lines.size(), 2) << result.err;
    // The name's single byte is shown escaped as \xE9, and the message asks to rename the file.
    EXPECT_EQ (lines[0], "tessaroeq-render: error: latin1/caf\\xE9.wav: its name is not UTF-8 text; rename it to render it");
    EXPECT_TRUE (file ("eq/latin1/plain.wav").existsAsFile());
    // Only plain.wav was rendered; the file with the Latin-1 name left no output.
    EXPECT_EQ (file ("eq/latin1").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
