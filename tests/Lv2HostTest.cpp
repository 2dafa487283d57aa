// The LV2 plug-in as a host built on lilv loads it: the options hosts hand
// it in different sizes, the parameters as control ports, the presets as a
// host that knows only ports applies them, and the state.

#include "helpers/ProcessorHelpers.h"
#include "processor/TessaroPresets.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr uint32_t firstControlPort = 7;   // after the framework's seven

    /** The URID map a host provides. */
    struct UridMap
    {
        LV2_URID map (const char* uri)
        {
            const auto [it, added] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
            return it->second;
        }

        static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); }

        std::map<std::string, LV2_URID> ids;
        LV2_URID_Map feature { this, mapCallback };
    };

    struct World
    {
        World()
        {
            auto* bundle = lilv_new_file_uri (world, nullptr, TESSARO_LV2_BUNDLE "/");
            lilv_world_load_bundle (world, bundle);
            lilv_node_free (bundle);
            auto* uri = lilv_new_uri (world, TESSARO_LV2_URI);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
            lilv_node_free (uri);
        }
        ~World() { lilv_world_free (world); }

        LilvWorld* world = lilv_world_new();
        const LilvPlugin* plugin = nullptr;
    };

    World& world()
    {
        static World w;
        return w;
    }

    /** One instance, its ports connected as a simple host connects them. */
    struct Host
    {
        /** `optionType` and `optionSize`: how the host hands over the
            maximum block length (atom:Int in 4 bytes as the LV2 book has it,
            in 8 as Audacity 3.2 does, or atom:Long). */
        Host (const char* optionType = LV2_ATOM__Int, uint32_t optionSize = 4)
        {
            blockLength64 = blockSize;
            blockLength32 = blockSize;
            options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), optionSize, urids.map (optionType),
                           optionSize == 8 ? (const void*) &blockLength64 : (const void*) &blockLength32 };
            options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

            instance = lilv_plugin_instantiate (world().plugin, rate, features.data());
            if (instance == nullptr)
                return;

            controls.fill (0.0f);
            for (int i = 0; i < TessaroParameters::count; ++i)
                controls[(size_t) i] = TessaroParameters::table()[(size_t) i].defaultValue;

            sequenceIn.atom = { sizeof (LV2_Atom_Sequence_Body), urids.map (LV2_ATOM__Sequence) };
            lilv_instance_connect_port (instance, 0, input.data());
            lilv_instance_connect_port (instance, 1, output.data());
            lilv_instance_connect_port (instance, 2, &sequenceIn);
            lilv_instance_connect_port (instance, 3, sequenceOut.data());
            lilv_instance_connect_port (instance, 4, &latency);
            lilv_instance_connect_port (instance, 5, &freeWheeling);
            lilv_instance_connect_port (instance, 6, &enabled);
            for (uint32_t i = 0; i < (uint32_t) TessaroParameters::count; ++i)
                lilv_instance_connect_port (instance, firstControlPort + i, &controls[i]);
            lilv_instance_activate (instance);
        }

        ~Host()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }
        }

        float& control (const char* id) { return controls[(size_t) TessaroParameters::indexOf (id)]; }

        /** Runs the signal through in blocks and returns the output. */
        std::vector<float> process (const juce::AudioBuffer<float>& signal)
        {
            std::vector<float> result;

            for (int start = 0; start < signal.getNumSamples(); start += blockSize)
            {
                const auto n = juce::jmin (blockSize, signal.getNumSamples() - start);
                std::copy (signal.getReadPointer (0, start), signal.getReadPointer (0, start) + n, input.begin());
                auto* out = reinterpret_cast<LV2_Atom*> (sequenceOut.data());
                *out = { (uint32_t) (sequenceOut.size() - sizeof (LV2_Atom)), urids.map (LV2_ATOM__Chunk) };
                lilv_instance_run (instance, (uint32_t) n);
                result.insert (result.end(), output.begin(), output.begin() + n);
            }

            return result;
        }

        UridMap urids;
        int64_t blockLength64 = 0;
        int32_t blockLength32 = 0;
        std::array<LV2_Options_Option, 2> options {};
        LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
        LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
        LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        std::array<const LV2_Feature*, 4> features { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        LilvInstance* instance = nullptr;
        std::array<float, blockSize> input {}, output {};
        LV2_Atom_Sequence sequenceIn {};
        std::vector<uint8_t> sequenceOut = std::vector<uint8_t> (16384);
        float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
        std::array<float, TessaroParameters::count> controls {};
    };

    /** What the processor itself gives for the same signal, set up by `setUp`. */
    std::vector<float> expected (const juce::AudioBuffer<float>& signal, const std::function<void (TessaroAudioProcessor&)>& setUp)
    {
        TessaroAudioProcessor p;
        p.prepareToPlay (rate, blockSize);
        setUp (p);
        juce::AudioBuffer<float> block (1, blockSize);
        juce::MidiBuffer midi;
        std::vector<float> result;

        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            const auto n = juce::jmin (blockSize, signal.getNumSamples() - start);
            block.setSize (1, n, false, false, true);
            block.copyFrom (0, 0, signal, 0, start, n);
            p.processBlock (block, midi);
            result.insert (result.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        }

        return result;
    }

    /** Largest difference between two outputs. */
    float difference (const std::vector<float>& a, const std::vector<float>& b)
    {
        EXPECT_EQ (a.size(), b.size());
        float largest = 0.0f;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            largest = std::max (largest, std::abs (a[i] - b[i]));
        return largest;
    }
}

TEST (Lv2Host, TheBundleDescribesTheParametersAsControlPorts)
{
    ASSERT_NE (world().plugin, nullptr) << "no plug-in " TESSARO_LV2_URI " in " TESSARO_LV2_BUNDLE;

    for (int i = 0; i < TessaroParameters::count; ++i)
    {
        const auto& definition = TessaroParameters::table()[(size_t) i];
        auto* symbol = lilv_new_string (world().world, definition.id);
        const auto* port = lilv_plugin_get_port_by_symbol (world().plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr) << definition.id;
        EXPECT_EQ (lilv_port_get_index (world().plugin, port), firstControlPort + (uint32_t) i) << definition.id;

        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (world().plugin, port, &defaultValue, &minimum, &maximum);
        EXPECT_EQ (lilv_node_as_float (defaultValue), definition.defaultValue) << definition.id;
        EXPECT_EQ (lilv_node_as_float (minimum), definition.start) << definition.id;
        EXPECT_EQ (lilv_node_as_float (maximum), definition.end) << definition.id;
        lilv_node_free (defaultValue);
        lilv_node_free (minimum);
        lilv_node_free (maximum);
    }
}

// The maximum block length in every size hosts hand it in.
TEST (Lv2Host, InstantiatesWithTheBlockLengthInAnySize)
{
    struct Case
    {
        const char* type;
        uint32_t size;
    };
    for (const auto& c : { Case { LV2_ATOM__Int, 4 }, Case { LV2_ATOM__Int, 8 }, Case { LV2_ATOM__Long, 8 } })
    {
        SCOPED_TRACE (juce::String (c.type) + " in " + juce::String (c.size) + " bytes");
        Host host (c.type, c.size);
        ASSERT_NE (host.instance, nullptr);

        const auto signal = test::noise (4 * blockSize, 1);
        EXPECT_EQ (difference (host.process (signal), expected (signal, [] (TessaroAudioProcessor&) {})), 0.0f);
    }
}

// Each parameter set through its port sounds as the processor set so; a port
// the host leaves alone never overrides what a restored state holds.
TEST (Lv2Host, ControlPortsSetTheParameters)
{
    const auto signal = test::noise (8 * blockSize, 2);

    Host host;
    ASSERT_NE (host.instance, nullptr);
    host.control ("microphone") = 2.0f;
    host.control ("windCover") = 1.0f;
    host.control ("lowCut") = 0.0f;
    host.control ("distance") = 90.0f;
    host.control ("aimingAccurancy") = 60.0f;
    host.control ("freeField") = 5.0f;
    const auto set = host.process (signal);

    EXPECT_EQ (difference (set, expected (signal, [] (TessaroAudioProcessor& p) {
                               for (auto [id, value] : { std::pair { "microphone", 2.0f }, { "windCover", 1.0f }, { "lowCut", 0.0f }, { "distance", 90.0f }, { "aimingAccurancy", 60.0f }, { "freeField", 5.0f } })
                                   test::set (p, id, value);
                           })),
               0.0f);

    // Its state, restored into an instance whose ports stay at their defaults.
    auto* state = lilv_state_new_from_instance (world().plugin, host.instance, &host.urids.feature, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE (state, nullptr);
    Host restored;
    ASSERT_NE (restored.instance, nullptr);
    lilv_state_restore (state, restored.instance, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ (difference (restored.process (signal), set), 0.0f);

    // Restored where the host holds other port values (a session whose
    // parameters were last moved in the plug-in's own window): the state is
    // what was saved, and the ports count as unmoved.
    Host elsewhere;
    ASSERT_NE (elsewhere.instance, nullptr);
    elsewhere.control ("distance") = 10.0f;
    elsewhere.control ("windCover") = 2.0f;
    lilv_state_restore (state, elsewhere.instance, nullptr, nullptr, 0, nullptr);
    lilv_state_free (state);
    EXPECT_EQ (difference (elsewhere.process (signal), set), 0.0f);

    // A port moved back to its default value takes effect too: once the
    // filters have rung out, an impulse gives the response of the values
    // now in force.
    host.control ("distance") = 50.0f;
    juce::AudioBuffer<float> silence (1, (int) rate);
    silence.clear();
    host.process (silence);
    juce::AudioBuffer<float> impulse (1, 2 * blockSize);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    EXPECT_EQ (difference (host.process (impulse), expected (impulse, [] (TessaroAudioProcessor& p) {
                               for (auto [id, value] : { std::pair { "microphone", 2.0f }, { "windCover", 1.0f }, { "lowCut", 0.0f }, { "distance", 50.0f }, { "aimingAccurancy", 60.0f }, { "freeField", 5.0f } })
                                   test::set (p, id, value);
                           })),
               0.0f);
}

// A host that applies a factory preset through its port values alone (as
// Audacity does) gets the preset's sound.
TEST (Lv2Host, FactoryPresetsCarryTheirValuesAsPortValues)
{
    const auto signal = test::noise (4 * blockSize, 3);

    for (int program = 0; program < TessaroAudioProcessor::numPrograms; ++program)
    {
        SCOPED_TRACE (TessaroPresets::table()[(size_t) program].name);
        Host host;
        ASSERT_NE (host.instance, nullptr);

        const auto uri = juce::String (TESSARO_LV2_URI) + ":preset" + juce::String (program + 1);
        auto* presetUri = lilv_new_uri (world().world, uri.toRawUTF8());
        lilv_world_load_resource (world().world, presetUri);
        auto* state = lilv_state_new_from_world (world().world, &host.urids.feature, presetUri);
        lilv_node_free (presetUri);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (juce::String (lilv_state_get_label (state)), TessaroPresets::table()[(size_t) program].name);

        // Only the port values: no state interface call.
        int values = 0;
        lilv_state_emit_port_values (
            state,
            [] (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t) {
                auto& [h, count] = *static_cast<std::pair<Host*, int*>*> (userData);
                if (size == sizeof (float) && TessaroParameters::indexOf (symbol) >= 0)
                {
                    h->control (symbol) = *static_cast<const float*> (value);
                    ++*count;
                }
            },
            std::make_unique<std::pair<Host*, int*>> (&host, &values).get());
        lilv_state_free (state);
        EXPECT_EQ (values, 4);

        EXPECT_EQ (difference (host.process (signal), expected (signal, [program] (TessaroAudioProcessor& p) {
                                   TessaroPresets::recall (p.getValueTreeState(), program);
                               })),
                   0.0f);
    }
}

// A factory preset the user chooses after a session was reopened is
// applied, also when it is the program the session's state named and the
// user has since moved a parameter through the host's own control (which
// makes no gesture). A host applies it by restoring the preset's state,
// which names its program, and setting its port values.
TEST (Lv2Host, AFactoryPresetChosenAfterASessionReopenedIsApplied)
{
    const auto signal = test::noise (4 * blockSize, 4);

    Host saved;
    ASSERT_NE (saved.instance, nullptr);
    saved.control ("distance") = 70.0f;
    saved.process (signal);
    auto* session = lilv_state_new_from_instance (world().plugin, saved.instance, &saved.urids.feature, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE (session, nullptr);

    Host host;
    ASSERT_NE (host.instance, nullptr);
    host.control ("distance") = 70.0f;   // the session's port value
    lilv_state_restore (session, host.instance, nullptr, nullptr, 0, nullptr);
    lilv_state_free (session);
    host.process (signal);
    host.control ("distance") = 30.0f;
    host.process (signal);

    const auto uri = juce::String (TESSARO_LV2_URI) + ":preset1";   // "Default"
    auto* presetUri = lilv_new_uri (world().world, uri.toRawUTF8());
    lilv_world_load_resource (world().world, presetUri);
    auto* preset = lilv_state_new_from_world (world().world, &host.urids.feature, presetUri);
    lilv_node_free (presetUri);
    ASSERT_NE (preset, nullptr);
    lilv_state_restore (
        preset, host.instance,
        [] (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t) {
            if (size == sizeof (float) && TessaroParameters::indexOf (symbol) >= 0)
                static_cast<Host*> (userData)->control (symbol) = *static_cast<const float*> (value);
        },
        &host, 0, nullptr);
    lilv_state_free (preset);

    // The recall may wait for the plug-in's message thread. Once the
    // filters have rung out, an impulse gives the response in force.
    juce::AudioBuffer<float> silence (1, (int) rate / 4), impulse (1, 2 * blockSize);
    silence.clear();
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    const auto wanted = expected (impulse, [] (TessaroAudioProcessor& p) { TessaroPresets::recall (p.getValueTreeState(), 0); });
    auto got = std::numeric_limits<float>::max();
    for (int attempt = 0; attempt < 100 && got != 0.0f; ++attempt)
    {
        juce::Thread::sleep (20);
        host.process (silence);
        got = difference (host.process (impulse), wanted);
    }
    EXPECT_EQ (got, 0.0f);
}

// LV2's activate resets the instance: a host that activates it again for
// the next recording, or the next channel of one, hears nothing of the
// audio before.
TEST (Lv2Host, ActivatingAgainForgetsTheAudioBefore)
{
    Host host;
    ASSERT_NE (host.instance, nullptr);
    host.process (test::noise (4 * blockSize, 4));
    lilv_instance_deactivate (host.instance);
    lilv_instance_activate (host.instance);

    juce::AudioBuffer<float> impulse (1, 2 * blockSize);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    EXPECT_EQ (difference (host.process (impulse), expected (impulse, [] (TessaroAudioProcessor&) {})), 0.0f);
}
