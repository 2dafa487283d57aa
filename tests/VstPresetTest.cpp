// VST3 preset files (.vstpreset) as settings: read by --settings, written by
// --save-settings FILE.vstpreset.
//
// The fixture is a preset saved from the built VST3 plug-in itself: the
// plug-in is loaded as a host loads it (tests/helpers/Vst3Host), its
// component is given the state block the renderer saves for a set of
// options, and Steinberg's PresetFile::savePreset, the SDK code hosts and
// the framework's own VST3 hosting use, writes the preset from the
// component's and controller's getState. Its component state is therefore
// the plug-in's own, with the framework wrapper's trailer after the block.

#include "helpers/Bytes.h"
#include "helpers/RenderHarness.h"
#include "helpers/Vst3Host.h"
#include "render/VstPreset.h"

#include <gtest/gtest.h>

namespace
{
    using test::Bytes;

    /** Settings unlike the defaults in every parameter. */
    const juce::StringArray settingsOptions { "--microphone", "B", "--wind-cover", "hwc", "--low-cut", "off",
                                              "--distance", "37", "--aim", "62", "--free-field", "18" };

    juce::StringArray operator+ (juce::StringArray a, const juce::StringArray& b)
    {
        a.addArray (b);
        return a;
    }

    constexpr size_t listOffsetAt = 40;

    /** Where the n-th entry of a preset's chunk list starts. */
    size_t entryAt (const std::string& preset, int n)
    {
        return (size_t) Bytes::getLe (preset, listOffsetAt, 8) + 8 + 20 * (size_t) n;
    }

    class VstPresetFile : public test::RenderHarness
    {
    protected:
        void SetUp() override
        {
            RenderHarness::SetUp();
            ASSERT_EQ (plugin.error(), "");
        }

        /** The state block the renderer saves for these options. */
        std::string stateBlockFor (const juce::StringArray& options) const
        {
            const auto saved = run (options + juce::StringArray { "--save-settings", "block.state" });
            EXPECT_EQ (saved.status, 0) << saved.err;
            return load ("block.state");
        }

        /** The preset the plug-in's host saves once its component holds
            the settings of these options. */
        std::string hostPresetFor (const juce::StringArray& options)
        {
            EXPECT_TRUE (plugin.setComponentState (stateBlockFor (options)));
            return plugin.savePreset();
        }

        test::Vst3Host plugin { TESSARO_VST3_MODULE };
    };
}

TEST_F (VstPresetFile, ClassIdIsTheOneThePluginReports)
{
    // What hosts write into every preset of the plug-in, and find it by:
    // the identity of a released product never changes.
    EXPECT_EQ (plugin.componentClassId(), "ABCDEF019182FAEB56454C4D54534551");
    EXPECT_EQ (VstPreset::componentClassId().toStdString(), plugin.componentClassId());
}

TEST_F (VstPresetFile, RenderWithAHostsPresetEqualsRenderWithTheOptions)
{
    const auto preset = hostPresetFor (settingsOptions);
    ASSERT_TRUE (VstPreset::looksLikePreset (preset.data(), preset.size()));
    ASSERT_TRUE (write ("daw.vstpreset", preset));
    // A DAW's preset need not be named as one: the bytes say what it is.
    ASSERT_TRUE (write ("daw-preset.bin", preset));
    writeAudio ("in.wav", 1, 48000);

    const auto withOptions = run (settingsOptions + juce::StringArray { "in.wav", "options.wav" });
    ASSERT_EQ (withOptions.status, 0) << withOptions.err;

    for (const auto* name : { "daw.vstpreset", "daw-preset.bin" })
    {
        SCOPED_TRACE (name);
        file ("preset.wav").deleteFile();
        const auto withPreset = run ({ "--settings", name, "in.wav", "preset.wav", "--save-settings", "loaded.state" });
        ASSERT_EQ (withPreset.status, 0) << withPreset.err;
        EXPECT_EQ (load ("preset.wav"), load ("options.wav"));
        EXPECT_EQ (load ("loaded.state"), stateBlockFor (settingsOptions));
    }

    EXPECT_EQ (load ("daw.vstpreset"), preset);   // never touched
}

TEST_F (VstPresetFile, SavedPresetIsTheOneAHostSavesAndReadsBack)
{
    // Only the extension asks for a preset, in any case.
    struct Case
    {
        const char* name;
        bool preset;
    };
    // clang-format off
    const Case cases[] {
        { "a.vstpreset", true }, { "B.VSTPRESET", true }, { "c.VstPreset", true },
        { "d.vstpreset.bin", false }, { "e.state", false },
    };
    // clang-format on

    const auto block = stateBlockFor (settingsOptions);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto saved = run (settingsOptions + juce::StringArray { "--save-settings", c.name });
        ASSERT_EQ (saved.status, 0) << saved.err;
        const auto bytes = load (c.name);

        if (! c.preset)
        {
            EXPECT_EQ (bytes, block);
            continue;
        }

        // A host loads it into the plug-in, and saving it again from the
        // plug-in gives the same file byte for byte: the renderer wrote
        // what the plug-in and its host write.
        EXPECT_TRUE (plugin.loadPreset (bytes));
        EXPECT_EQ (plugin.savePreset(), bytes);

        // It reads back as the same settings.
        const auto again = run ({ "--settings", c.name, "--save-settings", "again.state" });
        ASSERT_EQ (again.status, 0) << again.err;
        EXPECT_EQ (load ("again.state"), block);
    }

    // A preset is updated in place like any settings file.
    const auto update = run ({ "--settings", "a.vstpreset", "--distance", "80", "--save-settings", "a.vstpreset" });
    ASSERT_EQ (update.status, 0) << update.err;
    EXPECT_EQ (load ("a.vstpreset"), hostPresetFor (settingsOptions + juce::StringArray { "--distance", "80" }));
}

TEST_F (VstPresetFile, DamagedPresetsAndOtherPluginsPresetsAreRefused)
{
    const auto preset = hostPresetFor (settingsOptions);
    const auto size = preset.size();
    const auto list = (size_t) Bytes::getLe (preset, listOffsetAt, 8);
    ASSERT_EQ (Bytes::getLe (preset, list + 4, 4), 2u);
    const auto comp = entryAt (preset, 0), cont = entryAt (preset, 1);
    ASSERT_EQ (preset.substr (comp, 4), "Comp");
    ASSERT_EQ (preset.substr (cont, 4), "Cont");

    auto changed = [&preset] (const std::function<void (std::string&)>& change) {
        auto bytes = preset;
        change (bytes);
        return bytes;
    };
    auto setLe = [&] (size_t at, juce::uint64 value, int count) { return changed ([=] (std::string& b) { Bytes::setLe (b, at, value, count); }); };
    auto setText = [&] (size_t at, const std::string& text) { return changed ([=] (std::string& b) { b.replace (at, text.size(), text); }); };

    struct Case
    {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    // clang-format off
    const Case cases[] {
        { "another plug-in's class",       setText (39, "2"),                            "VST3 preset of another plug-in" },
        { "the controller's class",        setText (8, "ABCDEF011234ABCD"),              "VST3 preset of another plug-in" },
        { "cut in the header",             preset.substr (0, 20),                        "VST3 preset cut short" },
        { "cut after the header",          preset.substr (0, 48),                        "VST3 preset cut short" },
        { "cut in the component state",   preset.substr (0, 100),                       "VST3 preset cut short" },
        { "cut before the list",           preset.substr (0, list),                      "VST3 preset cut short" },
        { "cut in an entry",               preset.substr (0, comp + 10),                 "VST3 preset cut short" },
        { "cut by one byte",               preset.substr (0, size - 1),                  "VST3 preset cut short" },
        { "list past the end",             setLe (listOffsetAt, size + 100, 8),          "VST3 preset cut short" },
        { "list at a negative offset",     setLe (listOffsetAt, ~0ull, 8),               "VST3 preset cut short" },
        { "list in the header",            setLe (listOffsetAt, 8, 8),                   "VST3 preset whose chunk list is damaged" },
        { "list without its ID",           setText (list, "Lits"),                       "VST3 preset whose chunk list is damaged" },
        { "no entries",                    setLe (list + 4, 0, 4),                       "VST3 preset whose chunk list is damaged" },
        { "a negative count",              setLe (list + 4, 0xffffffffu, 4),             "VST3 preset whose chunk list is damaged" },
        { "an absurd count",               setLe (list + 4, 0x7fffffffu, 4),             "VST3 preset whose chunk list is damaged" },
        { "more entries than written",     setLe (list + 4, 3, 4),                       "VST3 preset cut short" },
        { "a chunk in the header",         setLe (comp + 4, 0, 8),                       "VST3 preset whose chunk list points outside the chunks' data" },
        { "a chunk past the list",         setLe (comp + 4, list + 1, 8),                "VST3 preset whose chunk list points outside the chunks' data" },
        { "a chunk over the list",         setLe (comp + 12, list, 8),                   "VST3 preset whose chunk list points outside the chunks' data" },
        { "a chunk of absurd size",        setLe (comp + 12, 0x7fffffffffffffffull, 8),  "VST3 preset whose chunk list points outside the chunks' data" },
        { "a chunk of negative size",      setLe (comp + 12, ~0ull, 8),                  "VST3 preset whose chunk list points outside the chunks' data" },
        { "chunks that overlap",           changed ([&] (std::string& b) { Bytes::setLe (b, cont + 4, 60, 8); Bytes::setLe (b, cont + 12, 4, 8); }),
                                                                                         "VST3 preset whose chunks overlap" },
        { "two component states",          setText (cont, "Comp"),                       "VST3 preset whose chunk list is damaged" },
        { "no component state",            setText (comp, "Cmop"),                       "VST3 preset without a component state" },
        { "a component state not a block", setText (48, "VC3!"),                         "VST3 preset whose component state is not a state block" },
        { "an empty component state",      setLe (comp + 12, 0, 8),                      "VST3 preset whose component state is not a state block" },
        { "a trailer of absurd size",      setLe (list - 23, list, 8),                   "VST3 preset whose component state is damaged" },
        // Too short to be told from a state block: refused as one, as before.
        { "cut in the preset's ID",        preset.substr (0, 3),                         "state block" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (write ("bad.vstpreset", c.bytes));
        const auto result = run ({ "--settings", "bad.vstpreset", "--save-settings", "out.state" });
        EXPECT_EQ (result.status, 1);
        EXPECT_EQ (result.err, juce::String ("tessaroeq-render: error: 'bad.vstpreset' is not a TessaroEQ settings file (") + c.reason + ")\n");
        EXPECT_EQ (strayFiles ({ "bad.vstpreset", "block.state" }), juce::StringArray());
        EXPECT_EQ (load ("bad.vstpreset"), c.bytes);   // never touched
    }
}

TEST_F (VstPresetFile, WhatHostsVaryIsRead)
{
    const auto block = stateBlockFor (settingsOptions);
    const auto preset = hostPresetFor (settingsOptions);
    const auto comp = entryAt (preset, 0);
    const auto compSize = (size_t) Bytes::getLe (preset, comp + 12, 8);
    const auto list = (size_t) Bytes::getLe (preset, listOffsetAt, 8);

    // Steinberg's reader takes the class ID's digits in either case and
    // ignores the version; hosts add an 'Info' chunk of their own, and a
    // component state saved by an older framework has no trailer.
    // An Info chunk may hold far more than the state (a long comment, or
    // a host's attributes for a whole library).
    auto withInfo = [&] (const std::string& info) {
        auto bytes = preset.substr (0, list) + info + preset.substr (list);
        Bytes::setLe (bytes, listOffsetAt, list + info.size(), 8);
        Bytes::setLe (bytes, list + info.size() + 4, 3, 4);
        return bytes + "Info" + Bytes::le (list, 8) + Bytes::le (info.size(), 8);
    };
    const auto smallInfo = std::string ("<?xml version=\"1.0\"?><MetaInfo/>");
    const auto largeInfo = "<?xml version=\"1.0\"?><MetaInfo><Attr id=\"MediaComment\" value=\"" + std::string (200000, 'x') + "\"/></MetaInfo>";

    auto withoutTrailer = preset;
    Bytes::setLe (withoutTrailer, comp + 12, block.size(), 8);
    ASSERT_LT (block.size(), compSize);

    auto lowerCase = preset;
    for (size_t i = 8; i < 40; ++i)
        lowerCase[i] = (char) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) lowerCase[i]);

    auto version2 = preset;
    Bytes::setLe (version2, 4, 2, 4);

    // clang-format off
    const std::vector<std::pair<const char*, std::string>> variants {
        { "an Info chunk", withInfo (smallInfo) }, { "a large Info chunk", withInfo (largeInfo) }, { "no trailer", withoutTrailer },
        { "a lower-case class ID", lowerCase }, { "version 2", version2 },
    };
    // clang-format on

    for (const auto& [what, bytes] : variants)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (write ("host.vstpreset", bytes));
        const auto result = run ({ "--settings", "host.vstpreset", "--save-settings", "read.state" });
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_EQ (load ("read.state"), block);
    }
}
