#include "helpers/AiffFile.h"
#include "helpers/AudioFiles.h"
#include "helpers/Bytes.h"
#include "helpers/FlacFile.h"
#include "helpers/RenderHarness.h"
#include "helpers/RiffFile.h"
#include "helpers/TagBytes.h"
#include "helpers/TestSignal.h"
#include "render/FlacMetadata.h"
#include "render/WavChunks.h"

#include <TessaroIdentity.h>
#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>

namespace
{
    using test::AiffFile;
    using test::AudioFiles;
    using test::Bytes;
    using test::Chunk;
    using test::FlacFile;
    using test::RiffFile;

    /** The samples of a recording: a tone in each channel. */
    std::string samples (int channels, int frames, int bits, bool floating)
    {
        return RiffFile::samples (test::TestSignal::sine (channels, frames, 0.25f, 0.013f), bits, floating);
    }

    /** What a field recorder stores with a take: the bext time reference and
        originator, an iXML track list, cue points with labels, a sampler
        chunk, a chunk nobody knows, and INFO text after the audio. */
    std::vector<Chunk> recorderChunks (int channels, int frames, int bits, bool floating)
    {
        std::string bext (602, '\0');
        auto set = [&bext] (size_t at, const std::string& text) { bext.replace (at, text.size(), text); };
        set (0, "Scene 4 dish");                                   // description
        set (256, "FieldRec 700");                                 // originator
        set (320, "2024-05-17");                                   // origination date
        set (330, "05:12:40");                                     // origination time
        const juce::uint64 timeReference = 901920000ull + 12345;   // 05:13:20 at 48 kHz, and a few samples
        Bytes::setLe (bext, 338, timeReference, 8);
        bext[346] = 1;                                        // version
        bext += "A=PCM,F=48000,W=24,M=mono,T=FieldRec\r\n";   // coding history, odd total length

        const std::string ixml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><PROJECT>Marsh</PROJECT><SCENE>4</SCENE>"
                                 "<TAKE>7</TAKE><TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX>"
                                 "<NAME>Dish</NAME></TRACK></TRACK_LIST><UBITS>0012</UBITS></BWFXML>\n";

        auto cue = Bytes::le (2, 4);
        for (juce::uint32 id = 1; id <= 2; ++id)
        {
            cue += Bytes::le (id, 4);
            cue += Bytes::le (id * 100, 4);   // position
            cue += "data" + Bytes::le (0, 4) + Bytes::le (0, 4);
            cue += Bytes::le (id * 100, 4);   // sample offset
        }

        std::string labels = "adtl";
        for (juce::uint32 id = 1; id <= 2; ++id)
        {
            const auto text = id == 1 ? std::string ("wren", 5) : std::string ("heron", 6);
            labels += "labl" + Bytes::le (4 + text.size(), 4) + Bytes::le (id, 4) + text;
            if (text.size() % 2 != 0)
                labels += '\0';
        }

        std::string smpl (36, '\0');
        smpl[12] = 60;

        const auto info = "INFOICMT" + Bytes::le (9, 4) + std::string ("windy day", 10);

        return { { "JUNK", std::string (28, '\0') },
                 { "bext", bext },
                 { "fmt ", RiffFile::fmt (channels, bits, floating) },
                 { "iXML", ixml },
                 { "fact", Bytes::le ((juce::uint32) frames, 4) },
                 { "cue ", cue },
                 { "LIST", labels },
                 { "smpl", smpl },
                 { "Xtr1", "odd" },
                 { "data", samples (channels, frames, bits, floating) },
                 { "LIST", info },
                 { "zzzz", std::string ("\x01\x02\x03", 3) } };
    }

    /** The bext body a render writes for `input`: the same, with one line
        of coding history for the processing after the history there. */
    ::testing::AssertionResult gainsOneHistoryLine (const std::string& input, const std::string& output, int bits, int channels)
    {
        const auto prefix = "A=PCM,F=48000,W=" + std::to_string (bits) + ",M=" + (channels == 1 ? "mono" : "stereo") + ",T="
            + tessaro::identity::productName + " " + tessaro::identity::versionString + "; ";
        if (output.size() <= input.size() || output.compare (0, input.size(), input) != 0)
            return ::testing::AssertionFailure() << "the recording's bext is not kept as it was before the new line";
        const auto line = output.substr (input.size());
        if (line.rfind (prefix, 0) != 0 || line.size() < 2 || line.compare (line.size() - 2, 2, "\r\n") != 0
            || line.find ('\n') != line.size() - 1 || line.find (',', prefix.size()) != std::string::npos)
            return ::testing::AssertionFailure() << "not one line for this processing: " << line;
        return ::testing::AssertionSuccess();
    }

    /** Runs the renderer on files in a folder of its own. */
    class Metadata : public test::RenderHarness
    {
    protected:
        /** Exit status and everything printed. */
        std::pair<int, juce::String> render (const juce::String& input, const juce::String& output) const
        {
            const auto result = run ({ input, output });
            return { result.status, result.out + result.err };
        }
    };
}

//==============================================================================
TEST_F (Metadata, RecorderChunksReachTheOutputUnchangedAndInOrder)
{
    struct Case
    {
        int channels, frames, bits;
        bool floating;
    };
    const Case cases[] {
        { 1, 4800, 32, true },    // the usual dish take
        { 1, 4801, 24, false },   // odd-sized audio: its pad byte comes before the chunks after it
        { 2, 3000, 16, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch, " + juce::String (c.bits) + " bit, " + juce::String (c.frames) + " frames");
        const auto chunks = recorderChunks (c.channels, c.frames, c.bits, c.floating);
        const auto input = RiffFile::build (chunks);
        write ("take.wav", input);

        // The same audio with no metadata, for the samples the renderer writes.
        write ("plain.wav", RiffFile::build ({ Chunk::find (chunks, "fmt "), Chunk::find (chunks, "data") }));

        const auto [status, text] = render ("take.wav", "take-eq.wav");
        ASSERT_EQ (status, 0) << text;
        ASSERT_EQ (render ("plain.wav", "plain-eq.wav").first, 0);

        EXPECT_EQ (load ("take.wav"), input) << "the input was changed";

        const auto out = load ("take-eq.wav");
        const auto parsed = RiffFile::parse (out);
        const auto plain = RiffFile::parse (load ("plain-eq.wav"));
        ASSERT_TRUE (parsed.wellFormed);
        EXPECT_EQ (parsed.tag, "RIFF");
        EXPECT_EQ (parsed.riffSize, out.size() - 8);

        // Every chunk but the input's format bookkeeping (its leading JUNK,
        // fact), in order; fmt and data where they were, holding the output's.
        // The bext gains a line of coding history for this processing.
        std::vector<Chunk> expected;
        expected.push_back (plain.chunks[0]);   // the room for an RF64 header
        for (const auto& chunk : chunks)
        {
            if (chunk.id == "JUNK" || chunk.id == "fact")
                continue;
            expected.push_back (chunk.id == "fmt " || chunk.id == "data" ? Chunk::find (plain.chunks, chunk.id) : chunk);
            if (chunk.id == "bext")
            {
                const auto written = Chunk::find (parsed.chunks, "bext").body;
                EXPECT_TRUE (gainsOneHistoryLine (chunk.body, written, c.bits, c.channels));
                expected.back().body = written;
            }
        }
        EXPECT_EQ (parsed.chunks, expected);

        // The framework reads the take's time reference and cue points back.
        const auto reader = AudioFiles::open (dir.getChildFile ("take-eq.wav"));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.frames);
        EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::bwavTimeReference], "901932345");
        EXPECT_EQ (reader->metadataValues["Cue1Offset"], "200");
    }
}

TEST_F (Metadata, LoudnessFiguresOfTheRecordingAreNotCarriedOver)
{
    // The five loudness figures of a version 2 bext describe the audio before
    // equalising; nothing else of the chunk may change. A whole chunk gets
    // the result's figures (a tenth of a second is too short for any but the
    // true peak: the others are unknown); one cut short inside them becomes
    // version 1, where those bytes are reserved and zero.
    enum Figures
    {
        asTheyWere,
        unknown,
        zero
    };
    struct Case
    {
        int version;
        size_t bytes;   // of the chunk's body; a full one holds 602 and its coding history
        int versionAfter;
        Figures figures;
    };
    // clang-format off
    const Case cases[] {
        { 0, 0,   0, asTheyWere },   // no loudness fields: the bytes are reserved and kept as they are
        { 1, 0,   1, asTheyWere },
        { 2, 0,   2, unknown },
        { 3, 0,   3, unknown },      // a later version keeps the fields where version 2 put them
        { 2, 420, 1, zero },         // cut short inside the figures
        { 2, 348, 1, zero },         // cut short after the version
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bext version " + juce::String (c.version) + ", " + juce::String ((int) c.bytes) + " bytes");
        auto chunks = recorderChunks (1, 4800, 24, false);
        auto& bext = chunks[1].body;
        ASSERT_EQ (chunks[1].id, "bext");
        bext[346] = (char) c.version;
        const juce::int16 loudness[] { -2310, 840, -120, -1500, -1850 };   // LUFS, LU, dBTP, LUFS, LUFS, times 100
        for (size_t i = 0; i < 5; ++i)
            Bytes::setLe (bext, 412 + 2 * i, (juce::uint16) loudness[i], 2);
        if (c.bytes > 0)
            bext.resize (c.bytes);
        write ("take.wav", RiffFile::build (chunks));

        const auto [status, text] = render ("take.wav", "take-eq.wav");
        ASSERT_EQ (status, 0) << text;
        EXPECT_EQ (text.contains ("loudness"), c.figures == zero) << text;

        const auto out = Chunk::find (RiffFile::parse (load ("take-eq.wav")).chunks, "bext").body;
        auto expected = bext;
        expected[346] = (char) c.versionAfter;
        for (size_t at = 412; at < std::min<size_t> (422, expected.size()); at += 2)
            if (c.figures != asTheyWere)
                Bytes::setLe (expected, at, c.figures == zero ? 0u : 0x7fffu, (int) std::min<size_t> (2, expected.size() - at));
        if (c.figures == unknown)
        {
            // The true peak needs no window: it is the result's.
            const auto truePeak = Bytes::getLe (out, 416, 2);
            EXPECT_NE (truePeak, 0x7fffu);
            EXPECT_NE (truePeak, (juce::uint16) loudness[2]);
            Bytes::setLe (expected, 416, truePeak, 2);
        }
        if (expected.size() >= 602)   // a whole chunk: the history gains a line
            EXPECT_TRUE (gainsOneHistoryLine (expected, out, 24, 1));
        else
            EXPECT_EQ (out, expected);
    }
}

namespace
{
    /** The level, in dB of full scale, of a steady sine in a channel
        between two times: its RMS times the square root of two. */
    double sineLevel (const juce::AudioBuffer<float>& audio, double from, double to, double rate = 48000.0)
    {
        const auto start = (int) (from * rate);
        const auto rms = audio.getRMSLevel (0, start, (int) (to * rate) - start);
        return juce::Decibels::gainToDecibels ((double) rms * std::sqrt (2.0), -200.0);
    }

    /** A stretch of stereo sine, the same in both channels. */
    struct Tone
    {
        double seconds, frequency, dbfs, phase = 0;
    };

    /** Tones one after the other, each faded in and out over 50 ms so that
        the equaliser rings no overshoot at their edges. */
    juce::AudioBuffer<float> tones (std::initializer_list<Tone> stretches, double rate = 48000.0)
    {
        int total = 0;
        for (const auto& t : stretches)
            total += (int) (t.seconds * rate);
        juce::AudioBuffer<float> audio (2, total);
        int at = 0;
        for (const auto& t : stretches)
        {
            const auto frames = (int) (t.seconds * rate), fade = (int) (0.05 * rate);
            const auto amplitude = juce::Decibels::decibelsToGain (t.dbfs);
            for (int i = 0; i < frames; ++i)
            {
                const auto envelope = std::min ({ 1.0, (double) i / fade, (double) (frames - 1 - i) / fade });
                const auto value = (float) (amplitude * envelope * std::sin (juce::MathConstants<double>::twoPi * t.frequency * i / rate + t.phase));
                audio.setSample (0, at + i, value);
                audio.setSample (1, at + i, value);
            }
            at += frames;
        }
        return audio;
    }

    /** Ten seconds of 1 kHz at -20 dBFS in one channel of several, silence
        in the others. */
    juce::AudioBuffer<float> toneInOneChannel (int numChannels, int channel)
    {
        const auto tone = tones ({ { 10.0, 1000.0, -20.0 } });
        juce::AudioBuffer<float> audio (numChannels, tone.getNumSamples());
        audio.clear();
        audio.copyFrom (channel, 0, tone, 0, 0, tone.getNumSamples());
        return audio;
    }

    /** The loudness of that tone in a result, as BS.1770 gives it: its level
        in the channel less 3.01 dB (one channel's mean square), plus the
        weight of the speaker the channel feeds. */
    double loudnessOfToneIn (const juce::AudioBuffer<float>& result, int channel, double weightDb)
    {
        juce::AudioBuffer<float> alone (1, result.getNumSamples());
        alone.copyFrom (0, 0, result, channel, 0, result.getNumSamples());
        return sineLevel (alone, 2, 8) - 3.01 + weightDb;
    }
}

// The loudness figures a recording's version 2 bext carried are measured
// anew on the result, and checked against what the EBU's test signals are
// defined to read: Tech 3341, a 1 kHz sine in both channels reads its level
// in dBFS as LUFS, and a sine's true peak is its amplitude wherever the
// samples fall; Tech 3342, 20 s at -20 dBFS then 20 s at -30 dBFS has a
// loudness range of 10 LU. The equaliser moves a tone by its gain at the
// tone's frequency: the level is read off the result's samples, where the
// loudest tone is steady. A figure the recording left unknown (0x7fff)
// stays unknown.
TEST_F (Metadata, LoudnessFiguresDescribeTheResult)
{
    constexpr int unknown = 0x7fff;
    constexpr double unchecked = -1000.0;
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        double steadyFrom, steadyTo;   // seconds
        std::array<int, 5> carried;
        // Integrated, range, true peak, maximum momentary and short-term
        // loudness, with `level` the equalised loudest tone's in dBFS.
        std::function<std::array<double, 5> (double level)> expected;
    };

    const std::array<int, 5> allCarried { -2310, 840, -120, -1500, -1850 };
    auto steadyTone = [] (double level) { return std::array<double, 5> { level, 0.0, level, level, level }; };
    // clang-format off
    const Case cases[] {
        { "Tech 3341 case 1: 1 kHz at -23 dBFS",   tones ({ { 20.0, 1000.0, -23.0 } }), 5, 15, allCarried, steadyTone },
        { "Tech 3342 case 1: -20 then -30 dBFS",   tones ({ { 20.0, 1000.0, -20.0 }, { 20.0, 1000.0, -30.0 } }), 5, 15, allCarried,
          [] (double level) { return std::array<double, 5> { unchecked, 10.0, level, level, level }; } },
        { "a true peak between the samples: 12 kHz at 45 degrees", tones ({ { 10.0, 12000.0, -12.0, juce::MathConstants<double>::pi / 4 } }), 2, 8, allCarried,
          [] (double level) { return std::array<double, 5> { unchecked, unchecked, level, unchecked, unchecked }; } },
        { "true peak not carried",                 tones ({ { 10.0, 1000.0, -23.0 } }), 2, 8, { -2310, 840, unknown, -1500, -1850 }, steadyTone },
        { "nothing carried",                       tones ({ { 10.0, 1000.0, -23.0 } }), 2, 8, { unknown, unknown, unknown, unknown, unknown }, steadyTone },
    };
    // clang-format on
    // Tech 3341's tolerances for loudness and true peak, Tech 3342's for the range.
    const double below[] { 0.1, 1.0, 0.4, 0.1, 0.1 }, above[] { 0.1, 1.0, 0.2, 0.1, 0.1 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string bext (602, '\0');
        bext[346] = 2;
        for (size_t i = 0; i < 5; ++i)
            Bytes::setLe (bext, 412 + 2 * i, (juce::uint16) c.carried[i], 2);
        write ("take.wav", RiffFile::build ({ { "bext", bext }, { "fmt ", RiffFile::fmt (2, 24, false) }, { "data", RiffFile::samples (c.audio, 24, false) } }));

        const auto [status, text] = render ("take.wav", "take-eq.wav");
        ASSERT_EQ (status, 0) << text;

        const auto out = Chunk::find (RiffFile::parse (load ("take-eq.wav")).chunks, "bext").body;
        EXPECT_EQ (out[346], 2);
        const auto expected = c.expected (sineLevel (AudioFiles::read (file ("take-eq.wav")), c.steadyFrom, c.steadyTo));
        for (size_t f = 0; f < 5; ++f)
        {
            SCOPED_TRACE ("figure " + std::to_string (f + 1) + " of 5");
            const auto figure = (int) (juce::int16) Bytes::getLe (out, 412 + 2 * f, 2);
            if (c.carried[f] == unknown)
                EXPECT_EQ (figure, unknown);
            else if (expected[f] != unchecked)
            {
                ASSERT_NE (figure, unknown);
                EXPECT_GE (figure / 100.0, expected[f] - below[f]);
                EXPECT_LE (figure / 100.0, expected[f] + above[f]);
            }
        }
    }
}

// A file with two version 2 bext chunks (two tools that each wrote one)
// gets the result's figures in each where that chunk carried one: a figure
// a chunk left unknown stays so, and one it carried is not lost because
// the other chunk left it unknown.
TEST_F (Metadata, EachBextGetsBackTheFiguresItCarried)
{
    constexpr juce::uint16 unknown = 0x7fff;
    // Figures no render of the tone below can give back.
    constexpr auto far = (juce::uint16) -4000;
    const std::array<juce::uint16, 5> firstCarried { far, unknown, unknown, unknown, unknown }, secondCarried { unknown, 3000, far, far, far };
    auto bextCarrying = [] (const std::array<juce::uint16, 5>& figures) {
        std::string bext (602, '\0');
        bext[346] = 2;
        for (size_t i = 0; i < 5; ++i)
            Bytes::setLe (bext, 412 + 2 * i, figures[i], 2);
        return bext;
    };
    const auto audio = tones ({ { 10.0, 1000.0, -23.0 } });
    write ("take.wav", RiffFile::build ({ { "bext", bextCarrying (firstCarried) }, { "fmt ", RiffFile::fmt (2, 24, false) }, { "bext", bextCarrying (secondCarried) }, { "data", RiffFile::samples (audio, 24, false) } }));

    const auto [status, text] = render ("take.wav", "take-eq.wav");
    ASSERT_EQ (status, 0) << text;

    std::vector<std::string> written;
    for (const auto& chunk : RiffFile::parse (load ("take-eq.wav")).chunks)
        if (chunk.id == "bext")
            written.push_back (chunk.body);
    ASSERT_EQ (written.size(), 2u);
    const std::array<juce::uint16, 5>* carried[] { &firstCarried, &secondCarried };
    for (size_t b = 0; b < 2; ++b)
        for (size_t f = 0; f < 5; ++f)
        {
            SCOPED_TRACE ("bext " + std::to_string (b + 1) + ", figure " + std::to_string (f + 1));
            const auto was = (*carried[b])[f];
            const auto figure = (juce::uint16) Bytes::getLe (written[b], 412 + 2 * f, 2);
            if (was == unknown)
                EXPECT_EQ (figure, unknown);
            else
                EXPECT_TRUE (figure != unknown && figure != was) << figure;
        }
}

// The speakers a recording's channels feed survive a change of container:
// a FLAC recording's (FLAC's own order, or its channel-mask comment) are
// the WAV result's mask; a WAV recording's, where they are not FLAC's order
// for the channel count, are named in the FLAC result's comments.
TEST_F (Metadata, SpeakersSurviveAChangeOfContainer)
{
    constexpr juce::int64 plainFormat = -1, saysNothing = -2;
    struct Case
    {
        const char* name;
        bool fromFlac;
        int channels;
        juce::int64 declared;   // the recording's mask (a FLAC's comment), plainFormat, or saysNothing
        juce::int64 wavMask;    // the WAV result's mask
        std::string comment;    // the FLAC result's channel-mask comment, or none
    };
    // clang-format off
    const Case cases[] {
        { "FLAC, 8 channels",                    true,  8, saysNothing, 0x63f, {} },
        { "FLAC, 7 channels",                    true,  7, saysNothing, 0x70f, {} },
        { "FLAC, 6 channels",                    true,  6, saysNothing, 0x3f,  {} },
        { "FLAC, 4 channels naming no speakers", true,  4, 0,           0,     {} },
        { "WAV, 5.1 with side surrounds",        false, 6, 0x60f,       0,     "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x060F" },
        { "WAV, 4 tracks in the plain form",     false, 4, plainFormat, 0,     "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0000" },
        { "WAV, 5.1 as FLAC orders it",          false, 6, 0x3f,        0,     {} },
        { "WAV, 7.1 as FLAC orders it",          false, 8, 0x63f,       0,     {} },
    };
    // clang-format on

    juce::FlacAudioFormat flacFormat;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> audio (c.channels, 4800);
        for (int ch = 0; ch < c.channels; ++ch)
            audio.copyFrom (ch, 0, test::TestSignal::sine (1, 4800, 0.1f * (float) (ch + 1), 0.01f), 0, 0, 4800);

        if (c.fromFlac)
        {
            const auto encoded = AudioFiles::encode (flacFormat, audio, 48000.0, 24);
            std::vector<FlacFile::Block> blocks;
            if (c.declared != saysNothing)
                blocks.push_back ({ 4, FlacFile::vorbisComments ("field recorder 2.1", { FlacMetadata::channelMaskComment ((juce::uint32) c.declared).toStdString() }) });
            write ("take.flac", FlacFile::withBlocks (encoded, blocks));
            const auto [status, text] = render ("take.flac", "take-eq.wav");
            ASSERT_EQ (status, 0) << text;

            const auto fmt = Chunk::find (RiffFile::parse (load ("take-eq.wav")).chunks, "fmt ").body;
            ASSERT_EQ (fmt.size(), 40u);
            EXPECT_EQ (Bytes::getLe (fmt, 0, 2), 0xfffeu);
            EXPECT_EQ ((juce::int64) Bytes::getLe (fmt, 20, 4), c.wavMask);
            continue;
        }

        const auto fmt = c.declared == plainFormat ? RiffFile::fmt (c.channels, 24, false) : RiffFile::extensibleFmt (c.channels, 24, false, (juce::uint32) c.declared);
        write ("take.wav", RiffFile::build ({ { "fmt ", fmt }, { "data", RiffFile::samples (audio, 24, false) } }));
        const auto [status, text] = render ("take.wav", "take-eq.flac");
        ASSERT_EQ (status, 0) << text;

        const auto layout = FlacFile::parse (load ("take-eq.flac"));
        const auto commentBlock = std::find_if (layout.blocks.begin(), layout.blocks.end(), [] (const FlacFile::Block& b) { return b.type == 4; });
        ASSERT_NE (commentBlock, layout.blocks.end());
        const auto comments = FlacFile::comments (commentBlock->body);
        EXPECT_EQ (comments, c.comment.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.comment });
        EXPECT_EQ (std::count (layout.lastFlags.begin(), layout.lastFlags.end(), true), 1);

        const auto check = test::ProgramRun (dir, { "/usr/bin/flac", "--test", "--silent", "take-eq.flac" }).finish();
        EXPECT_EQ (check.status, 0) << check.out << check.err;
    }
}

// Ogg Vorbis orders the speakers of three to eight channels its own way
// (front left, centre, front right first, the LFE last), WAV and FLAC by
// their speaker bits: each channel goes to its speaker's place. Channels
// of other speakers, or of none named, keep their order; a sixth one then
// becomes Vorbis's LFE, which its encoder keeps little of, and that is said.
TEST_F (Metadata, ChannelsKeepTheirSpeakersBetweenVorbisAndWavOrders)
{
    struct Case
    {
        const char* name;
        const char* recording;   // "wav" with its mask or "plain", "flac" with its channel-mask comment if any, "ogg", "aiff"
        const char* output;
        std::vector<int> sources;   // for each channel of the result, the recording's channel it carries
        juce::int64 wavMask = 0;    // the WAV result's mask
        bool lfeWarning = false;
    };
    // clang-format off
    const Case cases[] {
        { "L R C to Ogg",                          "wav 0x7",    "ogg",  { 0, 2, 1 } },
        { "quad to Ogg",                           "wav 0x33",   "ogg",  { 0, 1, 2, 3 } },
        { "5.1 to Ogg",                            "wav 0x3f",   "ogg",  { 0, 2, 1, 4, 5, 3 } },
        { "5.1 with side surrounds to Ogg",        "wav 0x60f",  "ogg",  { 0, 2, 1, 4, 5, 3 } },
        { "a mask naming more speakers than six",  "wav 0x63f",  "ogg",  { 0, 2, 1, 4, 5, 3 } },
        { "7.1 to Ogg",                            "wav 0x63f",  "ogg",  { 0, 2, 1, 6, 7, 4, 5, 3 } },
        { "FLAC's 6.1 to Ogg",                     "flac",       "ogg",  { 0, 2, 1, 5, 6, 4, 3 } },
        { "FLAC naming side surrounds to Ogg",     "flac 0x60f", "ogg",  { 0, 2, 1, 4, 5, 3 } },
        { "AIFF of six channels to Ogg",           "aiff",       "ogg",  { 0, 2, 1, 4, 5, 3 } },
        { "7.1 SDDS to Ogg",                       "wav 0xff",   "ogg",  { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { "six tracks naming no speakers",         "wav plain",  "ogg",  { 0, 1, 2, 3, 4, 5 },        0, true },
        { "FLAC naming no speakers to Ogg",        "flac 0x0",   "ogg",  { 0, 1, 2, 3, 4, 5 },        0, true },
        { "Vorbis's 5.1 to Ogg",                   "ogg",        "ogg",  { 0, 1, 2, 3, 4, 5 } },
        { "Vorbis's 5.1 to WAV",                   "ogg",        "wav",  { 0, 2, 1, 5, 3, 4 },        0x3f },
        { "Vorbis's 7.1 to WAV",                   "ogg",        "wav",  { 0, 2, 1, 7, 5, 6, 3, 4 },  0x63f },
        { "Vorbis's 6.1 to FLAC",                  "ogg",        "flac", { 0, 2, 1, 6, 5, 3, 4 } },
        { "Vorbis's 5.0 to AIFF",                  "ogg",        "aiff", { 0, 2, 1, 3, 4 } },
    };
    // clang-format on

    // Each channel a tone of its own, 30 Hz apart and below 250 Hz, where
    // even Vorbis's LFE keeps it; a channel is known by its strongest tone.
    constexpr double spacing = 30.0, rate = 48000.0;
    const auto strongestTone = [&] (const juce::AudioBuffer<float>& audio, int channel, int numTones) {
        std::vector<double> power;
        for (int tone = 0; tone < numTones; ++tone)
        {
            std::complex<double> sum;
            const auto step = juce::MathConstants<double>::twoPi * spacing * (tone + 1) / rate;
            for (int i = 0; i < audio.getNumSamples(); ++i)
                sum += (double) audio.getSample (channel, i) * std::polar (1.0, -step * i);
            power.push_back (std::norm (sum));
        }
        return (int) (std::max_element (power.begin(), power.end()) - power.begin());
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto channels = (int) c.sources.size();
        const auto audio = test::TestSignal::sine (channels, 48000, 0.3f, (float) (juce::MathConstants<double>::twoPi * spacing / rate));

        const auto recording = juce::StringArray::fromTokens (c.recording, false);
        const auto kind = recording[0];
        const auto mask = (juce::uint32) recording[1].getHexValue32();
        const auto input = "take." + kind;
        if (kind == "wav")
        {
            const auto fmt = recording[1] == "plain" ? RiffFile::fmt (channels, 24, false) : RiffFile::extensibleFmt (channels, 24, false, mask);
            write (input, RiffFile::build ({ { "fmt ", fmt }, { "data", RiffFile::samples (audio, 24, false) } }));
        }
        else if (kind == "flac" && recording.size() > 1)
        {
            juce::FlacAudioFormat flacFormat;
            const auto comment = FlacMetadata::channelMaskComment (mask).toStdString();
            write (input, FlacFile::withBlocks (AudioFiles::encode (flacFormat, audio, rate, 24), { { 4, FlacFile::vorbisComments ("field recorder 2.1", { comment }) } }));
        }
        else
        {
            writeBuffer (input, audio, rate, kind == "ogg" ? 16 : 24);
        }

        const auto output = juce::String ("take-eq.") + c.output;
        const auto [status, text] = render (input, output);
        ASSERT_EQ (status, 0) << text;
        EXPECT_EQ (text.contains ("takes the sixth of six channels for a low-frequency effects channel"), c.lfeWarning) << text;

        const auto result = AudioFiles::read (file (output));
        ASSERT_EQ (result.getNumChannels(), channels);
        std::vector<int> sources;
        for (int ch = 0; ch < channels; ++ch)
            sources.push_back (strongestTone (result, ch, channels));
        EXPECT_EQ (sources, c.sources);

        if (juce::String (c.output) == "wav")
            EXPECT_EQ ((juce::int64) Bytes::getLe (Chunk::find (RiffFile::parse (load (output)).chunks, "fmt ").body, 20, 4), c.wavMask);
        if (juce::String (c.output) == "flac")
            EXPECT_EQ (load (output).find ("WAVEFORMATEXTENSIBLE_CHANNEL_MASK"), std::string::npos) << "FLAC's own order needs no comment";
    }
}

// Below 8 kHz there is no room above BS.1770's weighting (it lifts the band
// from 1.7 kHz on): loudness cannot be measured and its figures are
// unknown, while the true peak is the result's.
TEST_F (Metadata, LoudnessNeedsARateOfEightKilohertz)
{
    for (const double rate : { 2000.0, 4000.0, 7999.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        std::string bext (602, '\0');
        bext[346] = 2;
        for (size_t i = 0; i < 5; ++i)
            Bytes::setLe (bext, 412 + 2 * i, 100u, 2);
        const auto tone = tones ({ { 10.0, 200.0, -6.0 } }, rate);
        write ("take.wav", RiffFile::build ({ { "bext", bext }, { "fmt ", RiffFile::fmt (1, 24, false, rate) }, { "data", RiffFile::samples (tone, 24, false) } }));
        const auto [status, text] = render ("take.wav", "take-eq.wav");
        ASSERT_EQ (status, 0) << text;

        const auto out = Chunk::find (RiffFile::parse (load ("take-eq.wav")).chunks, "bext").body;
        for (const size_t at : { 412u, 414u, 418u, 420u })
            EXPECT_EQ (Bytes::getLe (out, at, 2) == 0x7fffu, rate < 8000.0) << "at byte " << at;
        ASSERT_NE (Bytes::getLe (out, 416, 2), 0x7fffu);
        const auto result = AudioFiles::read (file ("take-eq.wav"));
        const auto truePeak = (juce::int16) Bytes::getLe (out, 416, 2) / 100.0;
        EXPECT_GE (truePeak, juce::Decibels::gainToDecibels ((double) result.getMagnitude (0, result.getNumSamples())) - 0.01);
    }
}

// Each channel counts as BS.1770 weights the speaker it feeds in the
// result's layout: surrounds by +1.5 dB (1.41), an LFE not at all, fronts,
// centres and other channels by 1. A sine alone in one channel reads its
// level less 3.01 dB (one channel's mean square), plus that weight.
// A recording of three channels or more keeps the speakers it names (or
// that it names none: separate microphones, or a recorder's tracks in the
// plain form), in its header and in how its loudness is weighed; mono and
// stereo stay in the plain form.
TEST_F (Metadata, LoudnessWeighsEachChannelAsItsSpeaker)
{
    constexpr int unknown = 0x7fff, plainFormat = -1;
    struct Case
    {
        const char* name;
        int channels, withTone;
        juce::int64 mask;   // the recording's speaker mask; plainFormat for a plain fmt chunk
        double weightDb;    // NAN: counts for nothing
        juce::int64 resultMask;
    };
    const auto surround = 10.0 * std::log10 (1.41);
    // clang-format off
    const Case cases[] {
        { "5.1, centre",                               6, 2, 0x3f,        0.0,          0x3f },
        { "5.1, LFE",                                  6, 3, 0x3f,        std::nan (""), 0x3f },
        { "5.1, left surround",                        6, 4, 0x3f,        surround,     0x3f },
        { "7.1, the seventh channel",                  8, 6, 0xff,        0.0,          0xff },
        { "three channels, the third (centre)",        3, 2, 0x7,         0.0,          0x7 },
        { "5.1 with side surrounds, left side",        6, 4, 0x60f,       surround,     0x60f },
        { "four microphones, no speakers, the fourth", 4, 3, 0,           0.0,          0 },
        { "a mask naming two of four, the third",      4, 2, 0x3,         0.0,          0x3 },
        { "left, right and LFE, the LFE",              3, 2, 0xb,         std::nan (""), 0xb },
        { "six tracks in the plain form, the fourth",  6, 3, plainFormat, 0.0,          plainFormat },
        { "stereo naming no speakers",                 2, 1, 0,           0.0,          plainFormat },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = toneInOneChannel (c.channels, c.withTone);

        std::string bext (602, '\0');
        bext[346] = 2;
        for (size_t i = 0; i < 5; ++i)
            Bytes::setLe (bext, 412 + 2 * i, 100u, 2);
        const auto fmt = c.mask == plainFormat ? RiffFile::fmt (c.channels, 24, false) : RiffFile::extensibleFmt (c.channels, 24, false, (juce::uint32) c.mask);
        write ("take.wav", RiffFile::build ({ { "bext", bext }, { "fmt ", fmt }, { "data", RiffFile::samples (audio, 24, false) } }));
        const auto [status, text] = render ("take.wav", "take-eq.wav");
        ASSERT_EQ (status, 0) << text;

        const auto resultChunks = RiffFile::parse (load ("take-eq.wav")).chunks;
        const auto& resultFmt = Chunk::find (resultChunks, "fmt ").body;
        if (c.resultMask == plainFormat)
            EXPECT_EQ (Bytes::getLe (resultFmt, 0, 2), 1u);
        else
        {
            ASSERT_EQ (resultFmt.size(), 40u);
            EXPECT_EQ (Bytes::getLe (resultFmt, 0, 2), 0xfffeu);
            EXPECT_EQ ((juce::int64) Bytes::getLe (resultFmt, 20, 4), c.resultMask);
        }

        const auto result = AudioFiles::read (file ("take-eq.wav"));
        const auto integrated = (int) (juce::int16) Bytes::getLe (Chunk::find (resultChunks, "bext").body, 412, 2);
        if (std::isnan (c.weightDb))
            EXPECT_EQ (integrated, unknown);
        else
            EXPECT_NEAR (integrated / 100.0, loudnessOfToneIn (result, c.withTone, c.weightDb), 0.1);
    }
}

// A Broadcast Wave recording's coding history gains one line for the
// equalising, in EBU R98's form, naming the product, its version and the
// settings in force; the history before it stays, its last line ended and
// its padding dropped. A recording without a bext gets none.
TEST_F (Metadata, CodingHistoryRecordsTheProcessing)
{
    const auto product = juce::String (tessaro::identity::productName) + " " + tessaro::identity::versionString;
    const std::string settingsOfPreset = "Microphone Model A (Cardioid); Wind Cover None; preset Singbird (Far)";
    const std::string settingsOfValues = "Microphone Model B (Wide/Open Cardioid); Wind Cover Windjammer; Low Cut off; Distance 12.5 %; "
                                         "Aim Inaccuracy Compensation 3 %; Free Field 0 %";
    struct Case
    {
        const char* what;
        std::string history;   // after the 602 bytes; "-" for no bext at all, "short" for a bext cut inside its fields
        int channels, bits;
        bool floating;
        juce::StringArray options;
        std::string kept, settings;   // the history kept before the new line, and T='s settings
        std::string note = {};        // said when the line cannot be added
        std::string after = {};       // kept after the new line
    };
    // A history that fills the chunk to the size past which a reading of the
    // result would take it for damage: the line cannot be added.
    const auto fullHistory = "A=PCM,T=" + std::string (WavChunks::maxChunkBytes - 602 - 10 - 16, 'x') + "\r\n";
    const juce::StringArray preset { "--preset", "Singbird (Far)" };
    const juce::StringArray values { "--microphone", "B", "--wind-cover", "windjammer", "--low-cut", "off", "--distance", "12.5", "--aim", "3", "--free-field", "0" };
    // clang-format off
    const Case cases[] {
        { "a recorder's line",      "A=PCM,F=48000,W=24,M=mono,T=FieldRec\r\n", 1, 24, false, preset, "A=PCM,F=48000,W=24,M=mono,T=FieldRec\r\n", settingsOfPreset },
        { "no history yet",         "",                                          1, 16, false, preset, "",                                          settingsOfPreset },
        { "an unended last line",   "A=ANALOGUE,M=mono,T=Reel",                  1, 16, false, values, "A=ANALOGUE,M=mono,T=Reel\r\n",            settingsOfValues },
        { "padding after it",       std::string ("A=PCM,F=48000,W=24,M=mono,T=Rec\r\n\0\0\0\0", 36),
                                                                                 1, 24, false, preset, "A=PCM,F=48000,W=24,M=mono,T=Rec\r\n",     settingsOfPreset },
        { "lines after padding",    std::string ("A=PCM,F=48000,W=24,M=mono,T=Rec\r\n\0\0A=PCM,T=Later\r\n\0", 51),
                                                                                 1, 24, false, preset, "A=PCM,F=48000,W=24,M=mono,T=Rec\r\nA=PCM,T=Later\r\n", settingsOfPreset },
        { "a line ended by padding", std::string ("A=ANALOGUE,M=mono,T=Reel\0\0\0A=PCM,T=Later\r\n", 42),
                                                                                 1, 16, false, values, "A=ANALOGUE,M=mono,T=Reel\r\nA=PCM,T=Later\r\n", settingsOfValues },
        { "no text after a NUL",    std::string ("A=PCM,F=48000,W=24,M=mono,T=Rec\r\n\0\x01\x02junk", 40),
                                                                                 1, 24, false, preset, "A=PCM,F=48000,W=24,M=mono,T=Rec\r\n",     settingsOfPreset,
                                    "", std::string ("\0\x01\x02junk", 7) },
        { "stereo floating point",  "",                                          2, 32, true,  preset, "",                                          settingsOfPreset },
        { "a lone CR at its end",   "A=ANALOGUE,M=mono,T=Reel\r",                1, 16, false, values, "A=ANALOGUE,M=mono,T=Reel\r\n",            settingsOfValues },
        { "a bext cut short",       "short",                                     1, 16, false, preset, "",                                          "",
                                    "the recording's bext is too short to hold a coding history; this processing is not recorded in 'take-eq.wav'" },
        { "no room left",           fullHistory,                                 1, 16, false, preset, "",                                          "",
                                    "the recording's coding history leaves no room for another line; this processing is not recorded in 'take-eq.wav'" },
        { "no bext",                "-",                                         1, 16, false, preset, "",                                          "" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<Chunk> chunks { { "fmt ", RiffFile::fmt (c.channels, c.bits, c.floating) },
                                    { "data", samples (c.channels, 960, c.bits, c.floating) } };
        std::string bext (602, '\0');
        bext.replace (0, 9, "Dish take");
        if (c.history == "short")
            bext.resize (500);
        else if (c.history != "-")
            bext += c.history;
        if (c.history != "-")
            chunks.insert (chunks.begin(), Chunk { "bext", bext });
        write ("take.wav", RiffFile::build (chunks));

        auto args = c.options;
        args.addArray ({ "take.wav", "take-eq.wav" });
        const auto result = run (args);
        ASSERT_EQ (result.status, 0) << result.err;

        const auto written = RiffFile::parse (load ("take-eq.wav")).chunks;
        const auto found = std::find_if (written.begin(), written.end(), [] (const Chunk& chunk) { return chunk.id == "bext"; });
        if (c.history == "-")
        {
            EXPECT_EQ (found, written.end()) << "a bext was made up";
            continue;
        }
        ASSERT_NE (found, written.end());
        if (! c.note.empty())
        {
            EXPECT_EQ (found->body, bext);
            EXPECT_TRUE (result.err.contains (c.note)) << result.err;
            continue;
        }

        const auto line = "A=PCM,F=48000,W=" + std::to_string (c.bits) + ",M=" + (c.channels == 1 ? "mono" : "stereo") + ",T="
            + product.toStdString() + "; " + c.settings + "\r\n";
        EXPECT_EQ (found->body, bext.substr (0, 602) + c.kept + line + c.after);
    }
}

// The file's metadata as a whole has a size past which a reading of the
// result takes the rest for damage: the coding history's line counts the
// MD5 chunk that --md5 adds, and gives way to it.
TEST_F (Metadata, TheCodingHistoryLeavesRoomForTheMd5Chunk)
{
    const auto line = "A=PCM,F=48000,W=16,M=mono,T=" + juce::String (tessaro::identity::productName) + " " + tessaro::identity::versionString
        + "; Microphone Model A (Cardioid); Wind Cover None; preset Singbird (Far)\r\n";
    std::string bext (602, '\0');
    std::vector<Chunk> chunks { { "bext", bext }, { "fmt ", RiffFile::fmt (1, 16, false) }, { "data", samples (1, 960, 16, false) } };
    // Filler chunks that bring the metadata to the line (and its chunk's
    // pad byte) short of the limit: the line alone would fit.
    auto left = WavChunks::maxTotalBytes - bext.size() - (size_t) line.getNumBytesAsUTF8() - 1;
    for (int i = 0; left > 0; ++i)
    {
        const auto size = std::min<juce::uint64> (left, WavChunks::maxChunkBytes);
        chunks.push_back ({ "fil" + std::to_string (i), std::string ((size_t) size, 'f') });
        left -= size;
    }
    write ("take.wav", RiffFile::build (chunks));

    const auto result = run ({ "--md5", "--preset", "Singbird (Far)", "take.wav", "take-eq.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.err.contains ("leaves no room for another line")) << result.err;

    const auto written = RiffFile::parse (load ("take-eq.wav")).chunks;
    EXPECT_EQ (Chunk::find (written, "bext").body, bext);
    EXPECT_EQ (Chunk::find (written, "MD5 ").body.size(), 16u);

    // And the result reads back whole.
    const auto again = run ({ "take-eq.wav", "again.wav" });
    ASSERT_EQ (again.status, 0) << again.err;
    EXPECT_FALSE ((again.out + again.err).contains ("damaged")) << again.err;
}

// An MD5 chunk (BWF MetaEdit's fixity: the MD5 of the data chunk's
// contents, without its header or pad byte) describes the output's own
// audio: a recording's is made anew wherever it stood, one that did not
// match the recording is warned about, and --md5 adds one after the audio.
TEST_F (Metadata, Md5ChunksDescribeTheWrittenAudio)
{
    auto md5Of = [] (const std::string& bytes) {
        const auto sum = juce::MD5 (bytes.data(), bytes.size()).getRawChecksumData();
        return std::string (static_cast<const char*> (sum.getData()), sum.getSize());
    };
    const auto wrongMd5 = std::string (16, '\x5a');

    struct Case
    {
        const char* what;
        int frames;
        const char* md5Where;   // "before", "after" the audio, or "none"
        bool rightInInput, askForOne;
        const char* output;
        bool md5Out, warns;
    };
    // clang-format off
    const Case cases[] {
        { "fixity after the audio",          4800, "after",  true,  false, "eq.wav",  true,  false },
        { "fixity before the audio",         4800, "before", true,  false, "eq.wav",  true,  false },
        { "odd audio: the pad byte is not in it", 4801, "after",  true,  false, "eq.wav",  true,  false },
        { "a recording changed since",       4800, "after",  false, false, "eq.wav",  true,  true },
        { "asked for",                       4800, "none",   true,  true,  "eq.wav",  true,  false },
        { "neither",                         4800, "none",   true,  false, "eq.wav",  false, false },
        { "asked for, FLAC output",          4800, "none",   true,  true,  "eq.flac", false, false },
        { "a fixity chunk of 15 bytes",      4800, "short",  false, false, "eq.wav",  true,  true },
        { "two before the audio, one of 20 bytes", 4800, "two", true, false, "eq.wav",  true,  false },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto data = samples (1, c.frames, 8, false);   // 8-bit mono: an odd frame count gives odd audio
        const auto right = juce::MD5 (data.data(), data.size()).getRawChecksumData();
        const Chunk md5 { "MD5 ", c.rightInInput ? std::string (static_cast<const char*> (right.getData()), right.getSize()) : wrongMd5 };
        std::vector<Chunk> chunks { { "fmt ", RiffFile::fmt (1, 8, false) }, { "data", data } };
        if (juce::String (c.md5Where) == "before")
            chunks.insert (chunks.begin() + 1, md5);
        if (juce::String (c.md5Where) == "after")
            chunks.push_back (md5);
        if (juce::String (c.md5Where) == "short")
            chunks.push_back ({ "MD5 ", std::string (15, '\x11') });
        if (juce::String (c.md5Where) == "two")
            chunks.insert (chunks.begin() + 1, { md5, { "MD5 ", std::string (20, '\x11') } });
        write ("take.wav", RiffFile::build (chunks));

        juce::StringArray args { "take.wav", c.output };
        if (c.askForOne)
            args.insert (0, "--md5");
        const auto result = run (args);
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_EQ (result.err.contains ("does not match its audio"), c.warns) << result.err;
        EXPECT_EQ (result.err.contains ("--md5 adds an MD5 chunk to WAV results only"), c.askForOne && ! c.md5Out) << result.err;
        if (juce::String (c.output).endsWith (".flac"))
            continue;

        const auto written = RiffFile::parse (load (c.output)).chunks;
        const auto found = std::find_if (written.begin(), written.end(), [] (const Chunk& chunk) { return chunk.id == "MD5 "; });
        ASSERT_EQ (found != written.end(), c.md5Out);
        if (! c.md5Out)
            continue;
        for (const auto& chunk : written)
        {
            if (chunk.id == "MD5 ")
                EXPECT_EQ (chunk.body, md5Of (Chunk::find (written, "data").body));
        }
        EXPECT_EQ (AudioFiles::read (file (c.output)).getNumSamples(), c.frames);
        if (juce::String (c.md5Where) != "before" && juce::String (c.md5Where) != "two")
        {
            EXPECT_EQ (written.back().id, "MD5 ") << "an MD5 chunk after the audio stays there";
        }
    }
}

// Chunks larger than metadata usually is (a peak envelope of a night's
// recording passes 16 MiB) are carried when the file's walk goes on
// soundly after them; one that would take the metadata past what a result
// carries is left out, with a warning, and the chunks after it (the MD5
// among them) are still carried and made right.
TEST_F (Metadata, LargeChunksAreCarriedAndTheChunksAfterThemToo)
{
    struct Case
    {
        const char* what;
        std::vector<size_t> largeBytes;   // chunks 'lvl1', 'lvl2', ... before the audio
        int tinyChunks;                   // empty chunks after the audio
        bool appended;                    // the large chunks after the audio, past a RIFF size left behind
        const char* keptIds;              // the result's chunks, or "" for unchecked
        const char* warning;              // part of it, or "" for none
    };
    const auto large = (size_t) WavChunks::maxChunkBytes + 3;   // odd: a pad byte follows
    // clang-format off
    const Case cases[] {
        { "one large chunk",                        { large },                      0, false, "JUNK,bext,fmt ,lvl1,data,MD5 ,iXML", "" },
        { "appended past a RIFF size left behind",  { large },                      0, true,  "JUNK,bext,fmt ,data,lvl1,MD5 ,iXML", "" },
        { "more than a result carries, then more",  { large, large, large, large }, 0, false, "JUNK,bext,fmt ,lvl1,lvl2,lvl3,data,MD5 ,iXML",
          ": its chunk 'lvl4' at byte" },
        { "more chunks than a result carries",      {},                             (int) WavChunks::maxChunks, false, "",
          "5 chunks of 57 bytes were left out, the first its chunk 'tiny' at byte" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto data = samples (1, 4800, 16, false);
        const auto md5 = juce::MD5 (data.data(), data.size()).getRawChecksumData();
        std::vector<Chunk> chunks { { "bext", std::string (602, '\0') }, { "fmt ", RiffFile::fmt (1, 16, false) } };
        const auto atData = c.appended ? chunks.size() : chunks.size() + c.largeBytes.size();
        for (size_t i = 0; i < c.largeBytes.size(); ++i)
            chunks.push_back ({ "lvl" + std::to_string (i + 1), std::string (c.largeBytes[i], (char) ('a' + i)) });
        chunks.insert (chunks.begin() + (std::ptrdiff_t) atData, { "data", data });
        for (int i = 0; i < c.tinyChunks; ++i)
            chunks.push_back ({ "tiny", {} });
        chunks.push_back ({ "MD5 ", std::string (static_cast<const char*> (md5.getData()), md5.getSize()) });
        if (c.tinyChunks > 0)   // a second one is counted as any other chunk
            chunks.push_back ({ "MD5 ", std::string (16, '\x5a') });
        chunks.push_back ({ "iXML", "<BWFXML><PROJECT>night</PROJECT></BWFXML>" });
        auto file = RiffFile::build (chunks);
        if (c.appended)   // as a tool that appends chunks without bringing it up to date
            Bytes::setLe (file, 4, file.find ("lvl1") - 8, 4);
        write ("night.wav", file);

        const auto result = run ({ "night.wav", "night-eq.wav" });
        ASSERT_EQ (result.status, 0) << result.err;
        if (*c.warning == 0)
            EXPECT_FALSE (result.err.contains ("warning")) << result.err;
        else
        {
            EXPECT_TRUE (result.err.contains ("warning: 'night.wav' has more metadata than a result carries (64 MiB or 4096 chunks)")) << result.err;
            EXPECT_TRUE (result.err.contains (c.warning)) << result.err;
            EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), result.err.trimEnd().indexOf ("\ntessaroeq-render: wrote")) << "one warning: " << result.err;
        }

        const auto written = RiffFile::parse (load ("night-eq.wav")).chunks;
        juce::StringArray ids;
        for (const auto& chunk : written)
            ids.add (chunk.id);
        if (*c.keptIds != 0)
            EXPECT_EQ (ids.joinIntoString (","), c.keptIds);
        EXPECT_EQ (std::count (ids.begin(), ids.end(), "MD5 "), 1);
        for (const auto& chunk : written)
        {
            if (chunk.id.rfind ("lvl", 0) == 0)
                EXPECT_EQ (chunk.body, Chunk::find (chunks, chunk.id).body) << chunk.id;
        }
        const auto audio = Chunk::find (written, "data").body;
        const auto renewed = juce::MD5 (audio.data(), audio.size()).getRawChecksumData();
        EXPECT_EQ (Chunk::find (written, "MD5 ").body, std::string (static_cast<const char*> (renewed.getData()), renewed.getSize()));
        // The MD5 chunk is the result's own, made anew: carried whatever else is not.
        EXPECT_EQ (Chunk::find (written, "iXML").body, c.tinyChunks > 0 ? std::string() : Chunk::find (chunks, "iXML").body);
    }
}

TEST_F (Metadata, AFileWithNothingToKeepIsWrittenAsTheFrameworkWritesIt)
{
    // The renderer's samples, written again by the framework's writer, must
    // give the same bytes: the layout of plain files has not changed.
    write ("plain.wav", RiffFile::build ({ { "fmt ", RiffFile::fmt (1, 32, true) }, { "data", samples (1, 5000, 32, true) } }));
    ASSERT_EQ (render ("plain.wav", "plain-eq.wav").first, 0);

    ASSERT_NE (AudioFiles::open (dir.getChildFile ("plain-eq.wav")), nullptr);
    const auto audio = AudioFiles::read (dir.getChildFile ("plain-eq.wav"));

    juce::WavAudioFormat wav;
    EXPECT_EQ (load ("plain-eq.wav"), AudioFiles::encode (wav, audio, 48000.0, 32));
}

TEST_F (Metadata, AnRf64InputKeepsItsChunksInASmallRiffOutput)
{
    auto chunks = recorderChunks (1, 2000, 32, true);
    chunks.erase (chunks.begin());   // an RF64 file has ds64 first, no JUNK
    write ("take.wav", RiffFile::build (chunks, true));

    const auto [status, text] = render ("take.wav", "take-eq.wav");
    ASSERT_EQ (status, 0) << text;

    const auto parsed = RiffFile::parse (load ("take-eq.wav"));
    ASSERT_TRUE (parsed.wellFormed);
    EXPECT_EQ (parsed.tag, "RIFF");
    juce::StringArray ids;
    for (const auto& c : parsed.chunks)
        ids.add (c.id);
    EXPECT_EQ (ids.joinIntoString (","), "JUNK,bext,fmt ,iXML,cue ,LIST,smpl,Xtr1,data,LIST,zzzz");
    EXPECT_EQ (Chunk::find (parsed.chunks, "data").body.size(), 2000u * 4u);
    EXPECT_EQ (Chunk::find (parsed.chunks, "iXML"), Chunk::find (chunks, "iXML"));
}

TEST_F (Metadata, ADamagedInputKeepsTheChunksBeforeTheDamage)
{
    // An iXML chunk after the audio whose size runs past the end of the file
    // (a recording cut while its metadata was written).
    auto chunks = recorderChunks (1, 3000, 16, false);
    auto file = RiffFile::build (chunks);
    file += "iXML";
    file += Bytes::le (5000, 4);
    file += "<BWFXML>";
    write ("cut.wav", file);

    const auto [status, text] = render ("cut.wav", "cut-eq.wav");
    ASSERT_EQ (status, 0) << text;
    EXPECT_TRUE (text.contains ("warning: '") && text.contains ("is damaged: chunk 'iXML' at byte") && text.contains ("runs past the end"))
        << text;

    const auto parsed = RiffFile::parse (load ("cut-eq.wav"));
    ASSERT_TRUE (parsed.wellFormed);
    EXPECT_EQ (parsed.chunks.back(), chunks.back()) << "the intact chunks before the damage are kept";
    EXPECT_EQ (folder.names(), juce::StringArray ({ "cut-eq.wav", "cut.wav" })) << "no stray file";
}

//==============================================================================
TEST (WavChunkReader, LeavesOutBookkeepingAndStopsAtDamage)
{
    const auto fmt = Chunk { "fmt ", RiffFile::fmt (1, 16, false) };
    const auto data = Chunk { "data", samples (1, 10, 16, false) };
    const auto text = Chunk { "LIST", std::string ("INFOICMT\x03\0\0\0hi\0", 15) };

    struct Case
    {
        const char* name;
        std::string file;
        const char* ids;      // the chunks kept, in order
        const char* damage;   // part of the message, or "" for none
    };

    // Bytes after the chunks, inside the size the file declares or not.
    auto withTail = [&] (std::string tail, bool declared = false) {
        auto file = RiffFile::build ({ fmt, data, text }) + tail;
        if (declared)
            for (int i = 0; i < 4; ++i)
                file[4 + (size_t) i] = (char) ((file.size() - 8) >> (8 * i));
        return file;
    };
    std::string huge = "huge";
    huge += Bytes::le (WavChunks::maxChunkBytes + 2, 4);
    huge += std::string (WavChunks::maxChunkBytes + 2, 'x');
    std::string past = "pAst";
    past += Bytes::le (100, 4);
    past += "short";

    const Case cases[] {
        { "bookkeeping", RiffFile::build ({ { "JUNK", std::string (28, '\0') }, fmt, { "fact", std::string ("\x0a\0\0\0", 4) }, text, { "JUNK", "pad!" }, data }),
          "fmt ,LIST,JUNK,data", "" },
        { "fmt after the audio", RiffFile::build ({ text, data, fmt }), "LIST,fmt ,data", "" },
        { "a second fmt and data", RiffFile::build ({ fmt, data, fmt, data, text }), "fmt ,data,LIST", "" },
        { "runs past the end", withTail (past), "fmt ,data,LIST", "chunk 'pAst' at byte" },
        { "large, past the size the file declares", withTail (huge), "fmt ,data,LIST,huge", "" },
        { "large, and another chunk after it", RiffFile::build ({ fmt, data, { "huge", huge.substr (8) }, text }), "fmt ,data,huge,LIST", "" },
        { "large, and the file's end after it", RiffFile::build ({ fmt, data, text, { "huge", huge.substr (8) } }), "fmt ,data,LIST,huge", "" },
        { "a format chunk larger than metadata", RiffFile::build ({ data, { "fmt ", huge.substr (8) } }), "fmt ,data", "more than any metadata" },
        { "large, and no chunk after it", RiffFile::build ({ fmt, data, { "huge", huge.substr (8) + std::string ("\x01\x02\x03\x04\x05\x06\x07\x08", 8) }, text }).replace (44 + 20 + 4, 4, Bytes::le (WavChunks::maxChunkBytes + 2, 4)), "fmt ,data", "more than any metadata" },
        { "not a chunk", withTail (std::string ("\x01\x02\x03\x04\x05\x06\x07\x08", 8), true), "fmt ,data,LIST", "is not a chunk" },
        { "leftovers after the file's end", withTail (std::string ("\x01\x02\x03\x04\x05\x06\x07\x08", 8)), "fmt ,data,LIST", "" },
        { "a stray byte at the end", withTail ("\0"), "fmt ,data,LIST", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream in (c.file.data(), c.file.size(), false);
        const auto list = WavChunks::read (in, (juce::int64) c.file.size());
        juce::StringArray ids;
        for (const auto& chunk : list.chunks)
            ids.add (juce::String (chunk.id, 4));
        EXPECT_EQ (ids.joinIntoString (","), c.ids);
        if (*c.damage == 0)
            EXPECT_TRUE (list.damage.isEmpty()) << list.damage;
        else
            EXPECT_TRUE (list.damage.contains (c.damage)) << list.damage;
    }

    // What is kept is kept byte for byte, and the audio's size comes from ds64 in RF64.
    const auto rf64 = RiffFile::build ({ fmt, data, text }, true);
    juce::MemoryInputStream in (rf64.data(), rf64.size(), false);
    const auto list = WavChunks::read (in, (juce::int64) rf64.size());
    ASSERT_EQ (list.chunks.size(), 3u);
    EXPECT_EQ (std::string (static_cast<const char*> (list.chunks[2].body.getData()), list.chunks[2].body.getSize()), text.body);
}

TEST (WavChunkWriter, SizeFieldsAreRightEitherSideOfTheRiffLimit)
{
    // A list as read from a take: bext before fmt, an odd-sized chunk after the audio.
    WavChunks::ChunkList list;
    for (const auto& [id, size] : { std::pair<const char*, size_t> { "bext", 603 }, { "fmt ", 0 }, { "data", 0 }, { "LIST", 9 } })
    {
        WavChunks::Chunk chunk;
        std::memcpy (chunk.id, id, 4);
        chunk.body.setSize (size, true);
        list.chunks.push_back (std::move (chunk));
    }

    constexpr juce::uint64 limit = 0x100000000ull;
    struct Case
    {
        const char* name;
        size_t fmtBytes;
        juce::uint64 dataBytes;   // chosen from the file size wanted
        bool rf64;
    };

    const auto trailer = [&] (juce::uint64 dataBytes) { return WavChunks::trailer (list, dataBytes).getSize(); };
    const auto header = [&] (size_t fmtBytes) { return WavChunks::headerBytes (list, fmtBytes); };
    const auto dataFor = [&] (juce::uint64 fileSize, size_t fmtBytes) { return fileSize - header (fmtBytes) - trailer (0); };

    const Case cases[] {
        { "small", 16, 96000, false },
        { "odd audio", 16, 96001, false },
        { "largest RIFF", 16, dataFor (limit - 2, 16), false },
        { "largest RIFF, extensible fmt", 40, dataFor (limit - 2, 40), false },
        { "exactly 4 GiB", 16, dataFor (limit, 16), true },
        { "audio just under 4 GiB", 16, 0xffffffffull - 40, true },
        { "audio of exactly 4 GiB", 40, limit, true },
        { "six hours of 8 channels", 16, 6ull * 3600 * 48000 * 8 * 3, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock fmt (c.fmtBytes, true);
        fmt[12] = 4;   // block align
        const auto tail = WavChunks::trailer (list, c.dataBytes);
        const auto headBlock = WavChunks::header (list, fmt, c.dataBytes, tail.getSize());
        const std::string head (static_cast<const char*> (headBlock.getData()), headBlock.getSize());
        const auto fileSize = head.size() + c.dataBytes + tail.getSize();

        ASSERT_EQ (head.size(), header (c.fmtBytes));
        EXPECT_EQ (fileSize % 2, 0u);
        EXPECT_EQ (tail.getSize(), (c.dataBytes & 1) + 8 + 10) << "the audio's pad byte, then LIST padded";
        EXPECT_EQ (head.substr (0, 4), c.rf64 ? "RF64" : "RIFF");
        EXPECT_EQ (c.rf64, fileSize >= limit);

        // The whole header, walked as a reader does, ends at the audio.
        size_t pos = 12;
        juce::uint64 ds64Riff = 0, ds64Data = 0, ds64Frames = 0;
        juce::StringArray ids;
        while (pos + 8 <= head.size())
        {
            const auto id = head.substr (pos, 4);
            const auto size = Bytes::getLe (head, pos + 4, 4);
            ids.add (id);
            if (id == "ds64")
            {
                ds64Riff = Bytes::getLe (head, pos + 8, 8);
                ds64Data = Bytes::getLe (head, pos + 16, 8);
                ds64Frames = Bytes::getLe (head, pos + 24, 8);
            }
            if (id == "data")
            {
                EXPECT_EQ (pos + 8, head.size());
                EXPECT_EQ (size, c.rf64 ? 0xffffffffu : (juce::uint32) c.dataBytes);
            }
            pos += 8 + size + (size & 1);
        }

        if (c.rf64)
        {
            EXPECT_EQ (Bytes::getLe (head, 4, 4), 0xffffffffu);
            EXPECT_EQ (ids.joinIntoString (","), c.fmtBytes == 16 ? "ds64,JUNK,bext,fmt ,data" : "ds64,bext,fmt ,data");
            EXPECT_EQ (ds64Riff, fileSize - 8);
            EXPECT_EQ (ds64Data, c.dataBytes);
            EXPECT_EQ (ds64Frames, c.dataBytes / 4);
        }
        else
        {
            EXPECT_EQ (Bytes::getLe (head, 4, 4), fileSize - 8);
            EXPECT_EQ (ids.joinIntoString (","), "JUNK,bext,fmt ,data");
        }
    }
}

//==============================================================================
// A FLAC recording's comments, pictures, application data and blocks of
// types defined later reach a FLAC result byte for byte and in their order;
// the seek table and padding, which describe the old frames, do not. Where
// the recording has no comments the encoder's own block stays. The result
// decodes to the same number of frames, and the reference decoder accepts
// it (its MD5 of the audio included).
TEST_F (Metadata, FlacRecordingsKeepTheirCommentsAndPictures)
{
    constexpr int frames = 20000;
    juce::FlacAudioFormat flacFormat;
    const auto encoded = AudioFiles::encode (flacFormat, test::TestSignal::sine (1, frames, 0.5f, 0.01f), 48000.0, 24);
    const auto encoderComments = FlacFile::parse (encoded).blocks.at (1);
    ASSERT_EQ (encoderComments.type, 4);

    const FlacFile::Block comments { 4, FlacFile::vorbisComments ("field recorder 2.1", { "TITLE=Blackbird", "COMMENT=dawn chorus\nsecond line, \xc3\xbc"
                                                                                                             "ber",
                                                                                          "TAKE=7" }) };
    // Loudness tags describe the recording before it was equalised: a
    // player would set a wrong level from them. They go; the rest stays.
    // (ReplayGain track figures are made anew: see the next test.)
    const FlacFile::Block commentsWithLoudness { 4, FlacFile::vorbisComments ("field recorder 2.1", { "TITLE=Blackbird", "REPLAYGAIN_ALBUM_GAIN=-0.73 dB", "COMMENT=dawn chorus\nsecond line, \xc3\xbc"
                                                                                                                                                           "ber",
                                                                                                      "replaygain_album_peak=0.20", "R128_TRACK_GAIN=-512", "TAKE=7" }) };
    const FlacFile::Block application { 2, "TsEQsome application data" };
    const FlacFile::Block cover { 6, FlacFile::picture ("image/png", "the dish at dawn", "\x89PNG\r\n\x1a\n not really") };
    const FlacFile::Block future { 9, "a block of a later kind" };
    const FlacFile::Block seekTable { 3, std::string (18, '\0') };
    const FlacFile::Block padding { 1, std::string (1000, '\0') };

    const auto id3 = test::TagBytes::id3v2 (10);

    // Comment blocks whose lengths lie. Copied as they were, one made a
    // result that the reference decoder refuses, the other kept its
    // loudness tags behind a count that ends the list early for a strict
    // reader (libFLAC reads on).
    const std::string vendor = "field recorder 2.1";
    auto countTooLarge = commentsWithLoudness;
    Bytes::setLe (countTooLarge.body, 4 + vendor.size(), 10u, 4);
    auto vendorPastItsEnd = comments;
    Bytes::setLe (vendorPastItsEnd.body, 0, 1000u, 4);
    const FlacFile::Block commentsLeft { 4, FlacFile::vorbisComments (vendor, { "TITLE=Blackbird", "COMMENT=dawn chorus\nsecond line, \xc3\xbc"
                                                                                                   "ber",
                                                                                "TAKE=7" }) };
    const std::string cutWarning = "holds fewer comments than it says; those it holds were copied";
    const std::string malformedWarning = "is malformed (its vendor string runs past its end); it was not copied";

    struct Case
    {
        const char* name;
        std::vector<FlacFile::Block> input, kept;
        std::string prefix, warning;
    };

    // clang-format off
    const Case cases[] {
        { "all kinds",            { seekTable, comments, application, padding, cover, future }, { comments, application, cover, future }, {}, {} },
        { "comments last",        { cover, comments },                                           { cover, comments }, {}, {} },
        { "no comments",          { padding, cover },                                            { encoderComments, cover }, {}, {} },
        { "behind an ID3v2 tag",  { comments },                                                  { comments }, id3, {} },
        { "loudness tags",        { commentsWithLoudness, cover },                               { comments, cover }, {}, {} },
        { "a count past the list", { countTooLarge, cover },                                     { commentsLeft, cover }, {}, cutWarning },
        { "a vendor past the end", { vendorPastItsEnd, cover },                                  { encoderComments, cover }, {}, malformedWarning },
    };
    // clang-format on

    const bool haveFlacTool = juce::File ("/usr/bin/flac").existsAsFile();
    EXPECT_TRUE (haveFlacTool) << "the reference decoder 'flac' is missing: scripts/install-deps.sh test installs it";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write ("take.flac", FlacFile::withBlocks (encoded, c.input, c.prefix));

        const auto [status, text] = render ("take.flac", "take-eq.flac");
        ASSERT_EQ (status, 0) << text;
        if (c.warning.empty())
            EXPECT_FALSE (text.contains ("warning")) << text;
        else
            EXPECT_TRUE (text.contains (c.warning)) << text;

        const auto layout = FlacFile::parse (load ("take-eq.flac"));
        ASSERT_FALSE (layout.blocks.empty());
        EXPECT_EQ (layout.blocks.front().type, 0);
        EXPECT_EQ (std::vector<FlacFile::Block> (layout.blocks.begin() + 1, layout.blocks.end()), c.kept);
        EXPECT_EQ (std::count (layout.lastFlags.begin(), layout.lastFlags.end(), true), 1);
        EXPECT_TRUE (layout.lastFlags.back());

        const auto reader = AudioFiles::open (dir.getChildFile ("take-eq.flac"));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);

        if (haveFlacTool)
        {
            const auto check = test::ProgramRun (dir, { "/usr/bin/flac", "--test", "--silent", "take-eq.flac" }).finish();
            EXPECT_EQ (check.status, 0) << check.out << check.err;
        }
    }

    // With nothing to keep, the result is the encoder's own file.
    write ("plain.flac", encoded);
    ASSERT_EQ (render ("plain.flac", "plain-eq.flac").first, 0);
    const auto plain = FlacFile::parse (load ("plain-eq.flac"));
    EXPECT_EQ (plain.blocks.size(), 2u);
    EXPECT_EQ (plain.blocks.at (1), encoderComments);
}

// The framework's readers and its AIFF writer take time that grows with the
// square or the cube of the number of cue points, labels and markers (3000
// cue points made AIFF markers took 3 s; 1000 with 1000 labels 100 s; the
// 700,000 a 16 MiB cue chunk holds, days). Up to 500 are converted between
// WAV and AIFF as before; more are copied as they are to a result of the
// recording's own format, and left out of the other with a warning. FLAC
// results never carry markers: nothing to warn of.
TEST_F (Metadata, ThousandsOfMarkersAreCopiedButNotConverted)
{
    constexpr int frames = 4800;
    auto wavWithCues = [] (juce::uint32 count, juce::uint32 labels = 0) {
        auto cue = Bytes::le (count, 4);
        for (juce::uint32 id = 1; id <= count; ++id)
            cue += Bytes::le (id, 4) + Bytes::le (id, 4) + "data" + Bytes::le (0, 4) + Bytes::le (0, 4) + Bytes::le (id, 4);
        std::string adtl = "adtl";
        for (juce::uint32 id = 1; id <= labels; ++id)
            adtl += "labl" + Bytes::le (6, 4) + Bytes::le (id, 4) + std::string ("m\0", 2);
        std::vector<Chunk> chunks { { "fmt ", RiffFile::fmt (1, 16, false) }, { "cue ", cue } };
        if (labels > 0)
            chunks.push_back ({ "LIST", adtl });
        chunks.push_back ({ "data", samples (1, frames, 16, false) });
        return chunks;
    };
    juce::AiffAudioFormat aiffFormat;
    const auto plain = AiffFile::parse (AudioFiles::encode (aiffFormat, test::TestSignal::sine (1, frames, 0.5f, 0.01f), 48000.0, 16));
    auto aiffWithMarkers = [&plain] (int count) {
        auto marks = Bytes::be ((juce::uint64) count, 2);
        for (int id = 1; id <= count; ++id)
            marks += Bytes::be ((juce::uint64) id, 2) + Bytes::be ((juce::uint64) id, 4) + std::string ("\x01m", 2);
        return std::vector<Chunk> { Chunk::find (plain.chunks, "COMM"), { "MARK", marks }, Chunk::find (plain.chunks, "SSND") };
    };

    struct Case
    {
        const char* name;
        std::string input, output;
        std::vector<Chunk> chunks;
        const char* chunkId;   // what carries the markers, in the input
        bool warned;
        int markersInResult;   // for a WAV or AIFF result of the other format: what it got
    };
    const Case cases[] {
        { "500 cue points to AIFF: converted", "cues.wav", "cues.aiff", wavWithCues (500), "cue ", false, 500 },
        { "3000 cue points to AIFF: left out", "cues.wav", "cues.aiff", wavWithCues (3000), "cue ", true, 0 },
        { "300 cue points with 300 labels to AIFF: left out", "cues.wav", "cues.aiff", wavWithCues (300, 300), "LIST", true, 0 },
        { "3000 cue points to WAV: copied", "cues.wav", "cues-eq.wav", wavWithCues (3000), "cue ", false, -1 },
        { "300 cue points with 300 labels to WAV: copied", "cues.wav", "cues-eq.wav", wavWithCues (300, 300), "LIST", false, -1 },
        { "3000 cue points to FLAC: nothing to say", "cues.wav", "cues.flac", wavWithCues (3000), "cue ", false, -2 },
        { "1500 markers to WAV: left out", "marks.aiff", "marks.wav", aiffWithMarkers (1500), "MARK", true, 0 },
        { "1500 markers to AIFF: copied", "marks.aiff", "marks-eq.aiff", aiffWithMarkers (1500), "MARK", false, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto inputIsWav = c.input.find (".wav") != std::string::npos, outputIsWav = c.output.find (".wav") != std::string::npos;
        write (c.input, inputIsWav ? RiffFile::build (c.chunks) : AiffFile::build (c.chunks));

        const auto [status, text] = render (c.input, c.output);
        ASSERT_EQ (status, 0) << text;
        EXPECT_EQ (text.contains ("warning: "), c.warned) << text;
        EXPECT_EQ (text.contains ("more than the 500 converted between formats: '" + c.output + "' has none of them"), c.warned) << text;

        const auto result = load (c.output);
        if (c.markersInResult == -1)
        {
            const auto chunks = outputIsWav ? RiffFile::parse (result).chunks : AiffFile::parse (result).chunks;
            EXPECT_EQ (Chunk::find (chunks, c.chunkId), Chunk::find (c.chunks, c.chunkId));
        }
        else if (c.markersInResult >= 0)
        {
            const auto reader = AudioFiles::open (file (c.output));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->metadataValues.getValue ("NumCuePoints", "0").getIntValue(), c.markersInResult);
        }
    }
}

// A recording of another format written as WAV gets a sampler chunk only
// where it had sampler data (an AIFF's instrument chunk), and one whose
// size agrees with its loop count: not one made up because the recording
// had a title or markers.
TEST_F (Metadata, ConvertingToWavMakesUpNoSamplerChunk)
{
    const auto audio = test::TestSignal::sine (1, 4800, 0.5f, 0.01f);
    juce::AiffAudioFormat aiffFormat;
    const auto plain = AiffFile::parse (AudioFiles::encode (aiffFormat, audio, 48000.0, 16));
    const Chunk markers { "MARK", Bytes::be (1, 2) + Bytes::be (1, 2) + Bytes::be (100, 4) + std::string ("\x04wren\0", 6) };
    // Unity note 64, notes 0 to 127, velocities 1 to 127, no gain, and two
    // loops that play nothing.
    const Chunk instrument { "INST", std::string ("\x40\x00\x00\x7f\x01\x7f", 6) + std::string (14, '\0') };
    juce::OggVorbisAudioFormat oggFormat;
    juce::StringPairArray title;
    title.set (juce::OggVorbisAudioFormat::id3title, "Blackbird");

    struct Case
    {
        const char* what;
        const char* input;
        std::string file;
        bool sampler;   // the result has a sampler chunk
    };
    // clang-format off
    const Case cases[] {
        { "AIFF markers",            "take.aiff", AiffFile::build ({ Chunk::find (plain.chunks, "COMM"), markers, Chunk::find (plain.chunks, "SSND") }), false },
        { "an Ogg Vorbis title",     "take.ogg",  AudioFiles::encode (oggFormat, audio, 48000.0, 16, title), false },
        { "an AIFF instrument",      "take.aiff", AiffFile::build ({ Chunk::find (plain.chunks, "COMM"), instrument, Chunk::find (plain.chunks, "SSND") }), true },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_FALSE (c.file.empty());
        write (c.input, c.file);
        const auto [status, text] = render (c.input, "take-eq.wav");
        ASSERT_EQ (status, 0) << text;

        const auto chunks = RiffFile::parse (load ("take-eq.wav")).chunks;
        const auto sampler = std::find_if (chunks.begin(), chunks.end(), [] (const Chunk& chunk) { return chunk.id == "smpl"; });
        ASSERT_EQ (sampler != chunks.end(), c.sampler);
        if (! c.sampler)
            continue;
        EXPECT_EQ (sampler->body.size(), 36u + 24u * (size_t) Bytes::getLe (sampler->body, 28, 4)) << "the size its loop count gives";
        EXPECT_EQ (Bytes::getLe (sampler->body, 12, 4), 64u);   // the unity note
    }
}

// A FLAC recording that carried ReplayGain track figures gets the
// result's (ReplayGain 2.0: the gain brings the track to -18 LUFS; the peak
// is the highest sample), measured as it is encoded: a 1 kHz sine in both
// channels reads its level in dBFS as LUFS (EBU Tech 3341), the level read
// off the result's samples. A result without a loudness (silence, or
// shorter than the 400 ms window) gets its peak alone and a padding block
// where the gain was. The reference decoder accepts every result.
TEST_F (Metadata, FlacReplayGainDescribesTheResult)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        bool commentsFirst;
        bool loudnessKnown;
        int bits;
        bool peakOnly = false;   // the recording carried its peak alone: so does the result
    };
    // The peak is the decoded result's highest sample: for a tone of a step
    // or two of 16 bits, that of the integers stored, not of the audio
    // before it was rounded to them.
    const Case cases[] {
        { "1 kHz at -23 dBFS", tones ({ { 20.0, 1000.0, -23.0 } }), true, true, 24 },
        { "silence", tones ({ { 2.0, 1000.0, -400.0 } }), false, false, 24 },
        { "shorter than the window", tones ({ { 0.2, 1000.0, -23.0 } }), true, false, 24 },
        { "a step or two of 16 bits", tones ({ { 2.0, 1000.0, -88.0 } }), true, false, 16 },
        { "a peak alone carried", tones ({ { 20.0, 1000.0, -23.0 } }), true, false, 24, true },
    };

    juce::FlacAudioFormat flacFormat;
    const FlacFile::Block cover { 6, FlacFile::picture ("image/png", "the dish at dawn", "\x89PNG\r\n\x1a\n not really") };
    const FlacFile::Block commentsWithGain { 4, FlacFile::vorbisComments ("field recorder 2.1", { "TITLE=Blackbird", "REPLAYGAIN_TRACK_GAIN=-0.73 dB", "REPLAYGAIN_ALBUM_GAIN=-0.50 dB", "replaygain_track_peak=0.20", "TAKE=7" }) };
    const FlacFile::Block commentsWithPeak { 4, FlacFile::vorbisComments ("field recorder 2.1", { "TITLE=Blackbird", "REPLAYGAIN_ALBUM_GAIN=-0.50 dB", "replaygain_track_peak=0.20", "TAKE=7" }) };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& comments = c.peakOnly ? commentsWithPeak : commentsWithGain;
        const auto encoded = AudioFiles::encode (flacFormat, c.audio, 48000.0, c.bits);
        write ("take.flac", FlacFile::withBlocks (encoded, c.commentsFirst ? std::vector<FlacFile::Block> { comments, cover } : std::vector<FlacFile::Block> { cover, comments }));

        const auto [status, text] = render ("take.flac", "take-eq.flac");
        ASSERT_EQ (status, 0) << text;

        const auto layout = FlacFile::parse (load ("take-eq.flac"));
        std::vector<int> types;
        for (const auto& b : layout.blocks)
            types.push_back (b.type);
        const std::vector<int> expectedTypes = c.loudnessKnown ? std::vector<int> { 0, 4, 6 } : c.commentsFirst ? std::vector<int> { 0, 4, 1, 6 }
                                                                                                                : std::vector<int> { 0, 6, 4, 1 };
        ASSERT_EQ (types, expectedTypes);
        EXPECT_EQ (std::count (layout.lastFlags.begin(), layout.lastFlags.end(), true), 1);
        EXPECT_TRUE (layout.lastFlags.back());

        const auto kept = FlacFile::comments (std::find_if (layout.blocks.begin(), layout.blocks.end(), [] (const FlacFile::Block& b) { return b.type == 4; })->body);
        ASSERT_EQ (kept.size(), c.loudnessKnown ? 4u : 3u);
        EXPECT_EQ (kept[0], "TITLE=Blackbird");
        EXPECT_EQ (kept[1], "TAKE=7");

        const auto result = AudioFiles::read (file ("take-eq.flac"));
        const auto peakText = kept.back();
        ASSERT_EQ (peakText.rfind ("REPLAYGAIN_TRACK_PEAK=", 0), 0u) << peakText;
        const auto peak = std::stod (peakText.substr (22));
        EXPECT_NEAR (peak, (double) result.getMagnitude (0, result.getNumSamples()), 1.0e-6);

        if (c.loudnessKnown)
        {
            const auto level = sineLevel (result, 5, 15);
            ASSERT_EQ (kept[2].rfind ("REPLAYGAIN_TRACK_GAIN=", 0), 0u) << kept[2];
            ASSERT_EQ (kept[2].substr (kept[2].size() - 3), " dB");
            EXPECT_NEAR (std::stod (kept[2].substr (22)), -18.0 - level, 0.1);
        }

        const auto check = test::ProgramRun (dir, { "/usr/bin/flac", "--test", "--silent", "take-eq.flac" }).finish();
        EXPECT_EQ (check.status, 0) << check.out << check.err;
    }
}

// A FLAC result's ReplayGain weighs each channel as the speaker FLAC's own
// order gives it (from seven channels on, not the order of WAV's layouts),
// or as its WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment says. A tone alone in
// one channel reads its level less 3.01 dB, plus that speaker's weight.
TEST_F (Metadata, FlacLoudnessWeighsEachChannelAsFlacOrdersIt)
{
    struct Case
    {
        const char* name;
        int channels, withTone;
        const char* maskComment;   // nullptr: none
        double weightDb;           // NAN: counts for nothing
    };
    const auto surround = 10.0 * std::log10 (1.41);
    // clang-format off
    const Case cases[] {
        { "7 channels, the LFE",                    7, 3, nullptr,                                     std::nan ("") },
        { "7 channels, back centre",                7, 4, nullptr,                                     0.0 },
        { "7 channels, right side",                 7, 6, nullptr,                                     surround },
        { "8 channels, left side",                  8, 6, nullptr,                                     surround },
        { "4 channels named as no speakers",        4, 3, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0000",  0.0 },
        { "3 channels named as left, right, LFE",   3, 2, "waveformatextensible_channel_mask=0x000B",  std::nan ("") },
        { "stereo, whatever its mask says",         2, 1, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0030",  0.0 },
    };
    // clang-format on

    juce::FlacAudioFormat flacFormat;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = toneInOneChannel (c.channels, c.withTone);

        std::vector<std::string> entries { "TITLE=Blackbird", "REPLAYGAIN_TRACK_GAIN=-0.73 dB", "REPLAYGAIN_TRACK_PEAK=0.2" };
        if (c.maskComment != nullptr)
            entries.push_back (c.maskComment);
        const auto encoded = AudioFiles::encode (flacFormat, audio, 48000.0, 24);
        write ("take.flac", FlacFile::withBlocks (encoded, { { 4, FlacFile::vorbisComments ("field recorder 2.1", entries) } }));
        const auto [status, text] = render ("take.flac", "take-eq.flac");
        ASSERT_EQ (status, 0) << text;

        const auto layout = FlacFile::parse (load ("take-eq.flac"));
        const auto kept = FlacFile::comments (std::find_if (layout.blocks.begin(), layout.blocks.end(), [] (const FlacFile::Block& b) { return b.type == 4; })->body);
        const auto gain = std::find_if (kept.begin(), kept.end(), [] (const std::string& e) { return e.rfind ("REPLAYGAIN_TRACK_GAIN=", 0) == 0; });
        if (std::isnan (c.weightDb))
        {
            EXPECT_EQ (gain, kept.end());   // no loudness: the peak alone
            continue;
        }
        ASSERT_NE (gain, kept.end());

        const auto result = AudioFiles::read (file ("take-eq.flac"));
        EXPECT_NEAR (std::stod (gain->substr (22)), -18.0 - loudnessOfToneIn (result, c.withTone, c.weightDb), 0.1);
    }
}

// A metadata block's size is 24 bits. A comment block of nearly 16 MiB (a
// cover in base64) cannot take the room for the ReplayGain entries: its
// tags are dropped, as other loudness tags are, and the result decodes.
TEST_F (Metadata, AFullCommentBlockHasNoRoomForReplayGain)
{
    juce::FlacAudioFormat flacFormat;
    const auto encoded = AudioFiles::encode (flacFormat, test::TestSignal::sine (1, 4800, 0.5f, 0.01f), 48000.0, 16);
    const std::string vendor = "v", peak = "REPLAYGAIN_TRACK_PEAK=1";
    const auto fixed = 4 + vendor.size() + 4 + 4 + peak.size() + 4;
    const auto cover = "COVERART=" + std::string (0xffffff - fixed - 9, 'A');
    const FlacFile::Block comments { 4, FlacFile::vorbisComments (vendor, { cover, peak }) };
    ASSERT_EQ (comments.body.size(), 0xffffffu);
    write ("big.flac", FlacFile::withBlocks (encoded, { comments }));

    const auto [status, text] = render ("big.flac", "big-eq.flac");
    ASSERT_EQ (status, 0) << text;
    const auto layout = FlacFile::parse (load ("big-eq.flac"));
    ASSERT_EQ (layout.blocks.size(), 2u);
    EXPECT_EQ (FlacFile::comments (layout.blocks[1].body), std::vector<std::string> { cover });
    const auto check = test::ProgramRun (dir, { "/usr/bin/flac", "--test", "--silent", "big-eq.flac" }).finish();
    EXPECT_EQ (check.status, 0) << check.out << check.err;
}

// The room a comment block keeps for the result's ReplayGain entries is
// written once the audio is complete: the entries must fill it exactly
// whatever the figures (one decimal more in the peak makes up for a gain
// of one digit), and the peak alone must leave room for a padding block.
TEST (FlacReplayGain, TheTrackEntriesAlwaysFitTheRoomKeptForThem)
{
    for (const double loudness : { -200.0, -117.99, -70.0, -28.0, -27.995, -23.0, -18.0, -17.995, -13.01, -8.0, 0.0, 3.0, 81.99, 500.0 })
        for (const double peak : { 0.0, 0.5, 1.0, 9.5, 20.0 })
        {
            SCOPED_TRACE (juce::String (loudness) + " LUFS, peak " + juce::String (peak));
            EXPECT_EQ (FlacMetadata::trackGainEntries (loudness, peak).getSize(), FlacMetadata::trackGainBytes);
        }
    EXPECT_GE (FlacMetadata::trackGainBytes - FlacMetadata::trackGainEntries ({}, 1.0).getSize(), 4u);
}

//==============================================================================
// An AIFF recording's markers, comments, instrument data, texts,
// application chunks and unknown chunks reach an AIFF result byte for byte
// and in their order (after the sound, which the format allows), with a
// FORM size that covers them; the result still reads as the same audio.
// Odd but intact files keep them too; a damaged chunk list keeps what the
// framework reads (the markers), with a warning.
TEST_F (Metadata, AiffRecordingsKeepTheirChunks)
{
    constexpr int frames = 3001;   // odd: the sound data needs its pad byte
    juce::AiffAudioFormat aiffFormat;
    const auto plain = AiffFile::parse (AudioFiles::encode (aiffFormat, test::TestSignal::sine (1, frames, 0.5f, 0.01f), 44100.0, 8));
    const auto comm = Chunk::find (plain.chunks, "COMM"), ssnd = Chunk::find (plain.chunks, "SSND");
    ASSERT_FALSE (ssnd.body.empty());

    std::string markers;
    markers += std::string ("\x00\x02", 2);
    for (int id = 1; id <= 2; ++id)
    {
        markers += std::string ("\x00", 1) + (char) id;
        markers += Bytes::be ((juce::uint64) id * 1000, 4);
        const std::string name = id == 1 ? "wren" : "heron";
        markers += (char) name.size();
        markers += name;
        if ((name.size() + 1) % 2 != 0)
            markers += '\0';
    }

    const std::vector<Chunk> before {
        { "NAME", "Dawn at the reed bed" },
        { "AUTH", "A. Recordist" },
        { "(c) ", "2026" },
        { "MARK", markers },
        { "ANNO", "wind from the north" },
        { "APPL", "TsEQ odd" },
    };
    const std::vector<Chunk> after {
        { "ANNO", "second note" },
        { "Xyzw", std::string ("\x01\x02\x03", 3) },
    };

    std::vector<Chunk> input { comm };
    input.insert (input.end(), before.begin(), before.end());
    input.push_back (ssnd);
    input.insert (input.end(), after.begin(), after.end());
    const auto whole = AiffFile::build (input);

    std::vector<Chunk> keptAll = before;
    keptAll.insert (keptAll.end(), after.begin(), after.end());

    // A FORM size that ends inside the sound data, as a recorder that
    // stopped before fixing its header leaves it.
    auto shortForm = whole;
    Bytes::setBe (shortForm, 4, 400, 4);

    // A FORM that ends in zero padding.
    auto padded = whole + std::string (16, '\0');
    AiffFile::fixFormSize (padded);

    // An ID3v1 tag a tagger appended after the FORM: "TAG", then a title
    // that reads like a chunk id and a size far past the end of the file.
    const auto tagged = whole + test::TagBytes::id3v1 ("Sunrise at the dish", ' ');

    // Bytes that are not a chunk in the middle of the FORM: the list is not
    // copied, and the framework keeps what it reads (the markers).
    auto damagedInput = input;
    damagedInput.insert (damagedInput.begin() + 3, Chunk { "\x01\x02\x03\x04", "????" });
    const std::vector<Chunk> frameworkMarkers { { "MARK", {} } };

    auto withLarge = input;
    withLarge.insert (withLarge.begin() + 2, Chunk { "ID3 ", std::string ((16u << 20) + 2, 'i') });

    struct Case
    {
        const char* name;
        std::string file;
        std::vector<Chunk> kept;   // a MARK without body: the framework's own
        const char* warning;
    };
    const Case cases[] {
        { "chunks before and after the sound", whole, keptAll, nullptr },
        { "FORM size too small", shortForm, keptAll, nullptr },
        { "zero padding in the FORM", padded, keptAll, nullptr },
        { "a tag after the FORM", tagged, keptAll, nullptr },
        { "a chunk larger than any metadata", AiffFile::build (withLarge), keptAll, "chunk 'ID3 ' at byte" },
        { "bytes that are not a chunk", AiffFile::build (damagedInput), frameworkMarkers, "is damaged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write ("take.aiff", c.file);

        const auto [status, text] = render ("take.aiff", "take-eq.aiff");
        ASSERT_EQ (status, 0) << text;
        if (c.warning != nullptr)
            EXPECT_TRUE (text.contains (c.warning)) << text;
        else
            EXPECT_FALSE (text.contains ("warning")) << text;

        const auto file = load ("take-eq.aiff");
        const auto layout = AiffFile::parse (file);
        EXPECT_EQ (layout.formSize, file.size() - 8);
        // An odd number of sound bytes: the pad byte is not part of the size.
        EXPECT_EQ (Chunk::find (layout.chunks, "SSND").body.size(), 8u + frames);

        std::vector<Chunk> kept;
        for (const auto& chunk : layout.chunks)
            if (chunk.id != "COMM" && chunk.id != "SSND")
                kept.push_back (c.kept == frameworkMarkers ? Chunk { chunk.id, {} } : chunk);
        EXPECT_EQ (kept, c.kept);

        const auto reader = AudioFiles::open (dir.getChildFile ("take-eq.aiff"));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->metadataValues["NumCuePoints"], "2");
        EXPECT_EQ (reader->metadataValues["CueLabel1Text"], "heron");
    }
}
