#include "Lv2ControlPorts.h"
#include "Lv2PortTurtle.h"
#include "TessaroPluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>
#include <vector>

// The build renames the framework's entry points in this target (see
// plugin_host/CMakeLists.txt). While the renaming is in force the LV2
// headers above declare the framework's; past the #undef the names are ours.
#if ! defined(lv2_descriptor) || ! defined(lv2ui_descriptor)
 #error "The LV2 target must rename the framework's lv2_descriptor and lv2ui_descriptor"
#endif

namespace
{
    const LV2_Descriptor& frameworkPlugin() { return *lv2_descriptor (0); }
    const LV2UI_Descriptor& frameworkUi() { return *lv2ui_descriptor (0); }

    // What the framework's description writer hands out under its own URI
    // (only its first member is used by the program that calls it).
    constexpr const char* turtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";
    struct TurtleRecall
    {
        int (*doRecall) (const char* libraryPath);
    };

    template <typename Data>
    Data featureData (const LV2_Feature* const* features, const char* uri)
    {
        for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return static_cast<Data> ((*f)->data);

        return nullptr;
    }

    /** The host's features, with its options as the framework's wrapper can
        read them. The wrapper takes the block length only from an option of
        exactly the size of its atom type, and refuses to instantiate
        without it; Audacity 3.2 hands an atom:Int in 8 bytes. Such options
        are passed on as 4-byte atom:Int. Lives for the instantiate call. */
    class ReadableOptions
    {
    public:
        explicit ReadableOptions (const LV2_Feature* const* hostFeatures)
        {
            for (auto* const* f = hostFeatures; f != nullptr && *f != nullptr; ++f)
                features.push_back (*f);

            const auto* map = featureData<const LV2_URID_Map*> (hostFeatures, LV2_URID__map);
            const auto* hostOptions = featureData<const LV2_Options_Option*> (hostFeatures, LV2_OPTIONS__options);

            if (map != nullptr && hostOptions != nullptr)
            {
                const auto intType = map->map (map->handle, LV2_ATOM__Int);
                size_t count = 0;
                while (hostOptions[count].key != 0 || hostOptions[count].value != nullptr)
                    ++count;

                values.reserve (count);   // options point into it: no reallocation
                options.assign (hostOptions, hostOptions + count + 1);

                for (auto& option : options)
                {
                    if (option.type != intType || option.size != 8 || option.value == nullptr)
                        continue;

                    // Whether the host stored a 64-bit integer or a 32-bit
                    // one in an 8-byte slot, the value is in the first four
                    // bytes on a little-endian machine.
                    std::int64_t wide = 0;
                    std::int32_t narrow = 0;
                    if (juce::ByteOrder::isBigEndian())
                    {
                        std::memcpy (&wide, option.value, sizeof (wide));
                        narrow = (std::int32_t) juce::jlimit<std::int64_t> (INT32_MIN, INT32_MAX, wide);
                    }
                    else
                    {
                        std::memcpy (&narrow, option.value, sizeof (narrow));
                    }

                    values.push_back (narrow);
                    option.size = sizeof (std::int32_t);
                    option.value = &values.back();
                }

                optionsFeature = { LV2_OPTIONS__options, options.data() };
                for (auto& f : features)
                    if (std::strcmp (f->URI, LV2_OPTIONS__options) == 0)
                        f = &optionsFeature;
            }

            features.push_back (nullptr);
        }

        const LV2_Feature* const* get() const noexcept { return features.data(); }

    private:
        std::vector<const LV2_Feature*> features;
        std::vector<LV2_Options_Option> options;
        std::vector<std::int32_t> values;
        LV2_Feature optionsFeature {};
    };
}

//==============================================================================
Lv2ControlPorts::Lv2ControlPorts (LV2_Handle frameworkInstance, TessaroAudioProcessor& processorToUse) noexcept
    : framework (frameworkInstance), processor (processorToUse)
{
    for (int i = 0; i < TessaroParameters::count; ++i)
    {
        parameters[(size_t) i] = processorToUse.getValueTreeState().getParameter (TessaroParameters::idOf (i));
        // What a host that does not touch the port leaves in it.
        lastPortValues[(size_t) i] = TessaroParameters::table()[(size_t) i].defaultValue;
    }
}

LV2_Handle Lv2ControlPorts::frameworkHandle (LV2_Handle ours) noexcept
{
    return ours != nullptr ? static_cast<Lv2ControlPorts*> (ours)->framework : nullptr;
}

LV2_Handle Lv2ControlPorts::instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const ReadableOptions readable (features);

    // The framework makes the processor inside its instantiate, on this thread.
    TessaroPluginProcessor::lastMadeOnThisThread() = nullptr;
    auto* instance = frameworkPlugin().instantiate (&frameworkPlugin(), rate, bundle, readable.get());
    auto* processor = std::exchange (TessaroPluginProcessor::lastMadeOnThisThread(), nullptr);

    if (instance == nullptr)
        return nullptr;

    auto* ours = processor != nullptr ? new (std::nothrow) Lv2ControlPorts (instance, *processor) : nullptr;

    if (ours == nullptr)
        frameworkPlugin().cleanup (instance);
    else if (const auto* map = featureData<const LV2_URID_Map*> (features, LV2_URID__map))
        ours->programKey = map->map (map->handle, (juce::String (JucePlugin_LV2URI) + ":Program").toRawUTF8());

    return ours;
}

void Lv2ControlPorts::connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& self = *static_cast<Lv2ControlPorts*> (handle);

    if (port >= firstControlPort && port - firstControlPort < (uint32_t) TessaroParameters::count)
        self.ports[port - firstControlPort] = static_cast<const float*> (data);
    else
        frameworkPlugin().connect_port (self.framework, port, data);
}

void Lv2ControlPorts::activate (LV2_Handle handle)
{
    auto& self = *static_cast<Lv2ControlPorts*> (handle);

    if (frameworkPlugin().activate != nullptr)
        frameworkPlugin().activate (self.framework);

    // LV2 asks activate to reset everything that depends on the audio run
    // before; the framework's does nothing. A host that activates again
    // between two recordings (or the channels of one) must not hear the
    // first one ringing into the second. Never concurrent with run.
    self.processor.clearFilterMemory();
}

void Lv2ControlPorts::run (LV2_Handle handle, uint32_t samples)
{
    auto& self = *static_cast<Lv2ControlPorts*> (handle);
    self.applyControlPorts();
    frameworkPlugin().run (self.framework, samples);
}

void Lv2ControlPorts::deactivate (LV2_Handle handle)
{
    if (frameworkPlugin().deactivate != nullptr)
        frameworkPlugin().deactivate (frameworkHandle (handle));
}

void Lv2ControlPorts::cleanup (LV2_Handle handle)
{
    auto* self = static_cast<Lv2ControlPorts*> (handle);
    frameworkPlugin().cleanup (self->framework);
    delete self;
}

void Lv2ControlPorts::applyControlPorts() noexcept
{
    // After a restore the state holds what was saved; ports the host set
    // from the same session (or left where they were while the plug-in's
    // own window moved the parameters) count as where they are, not as a
    // move. From then on their moves apply again.
    const auto adoptOnly = std::exchange (portsFollowRestore, false);

    for (size_t i = 0; i < ports.size(); ++i)
    {
        if (ports[i] == nullptr || parameters[i] == nullptr)
            continue;

        const auto value = *ports[i];

        if (! std::isfinite (value) || value == lastPortValues[i])
            continue;

        lastPortValues[i] = value;

        if (adoptOnly)
            continue;

        // The same call the framework makes on this thread for a patch
        // message; it also tells hosts that follow the patch properties.
        const auto& definition = TessaroParameters::table()[i];
        const auto normalised = parameters[i]->convertTo0to1 (juce::jlimit (definition.start, definition.end, value));

        if (normalised != parameters[i]->getValue())
            parameters[i]->setValueNotifyingHost (normalised);
    }
}

const void* Lv2ControlPorts::extensionData (const char* uri)
{
    // The framework's state functions expect its own handle.
    static const LV2_State_Interface state {
        [] (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle stateHandle, uint32_t flags,
            const LV2_Feature* const* features) {
            const auto* framework = static_cast<const LV2_State_Interface*> (frameworkPlugin().extension_data (LV2_STATE__interface));
            return framework->save (frameworkHandle (handle), store, stateHandle, flags, features);
        },
        [] (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle stateHandle, uint32_t flags,
            const LV2_Feature* const* features) {
            const auto* framework = static_cast<const LV2_State_Interface*> (frameworkPlugin().extension_data (LV2_STATE__interface));

            // A factory preset's state names its program alone: the host
            // applies a preset the user chose, which is recalled even when
            // it is the program the session's state named, rather than
            // taken for the host choosing that program again after a restore.
            if (auto* self = static_cast<Lv2ControlPorts*> (handle); self != nullptr && self->programKey != 0)
            {
                size_t size = 0;
                uint32_t type = 0, valueFlags = 0;
                if (retrieve (stateHandle, self->programKey, &size, &type, &valueFlags) != nullptr)
                    self->processor.takeNextProgramAsChosen();
            }

            const auto status = framework->restore (frameworkHandle (handle), retrieve, stateHandle, flags, features);

            // Restore is never concurrent with run (LV2's instantiation class).
            if (status == LV2_STATE_SUCCESS && handle != nullptr)
                static_cast<Lv2ControlPorts*> (handle)->portsFollowRestore = true;

            return status;
        }
    };

    // At build time: the framework writes the description, then our ports
    // and the presets' port values go into it.
    static const TurtleRecall recall { [] (const char* libraryPath) -> int {
        const auto* framework = static_cast<const TurtleRecall*> (frameworkPlugin().extension_data (turtleRecallUri));

        if (framework == nullptr || framework->doRecall == nullptr)
            return 1;

        if (const auto result = framework->doRecall (libraryPath); result != 0)
            return result;

        const juce::String path (juce::CharPointer_UTF8 { libraryPath });
        const auto library = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);
        const auto added = Lv2PortTurtle::addToDescription (library, firstControlPort);

        if (added.failed())
        {
            std::cerr << "LV2 control ports: " << added.getErrorMessage() << '\n';
            return 1;
        }

        return 0;
    } };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;

    if (std::strcmp (uri, turtleRecallUri) == 0)
        return &recall;

    return nullptr;
}

const LV2_Descriptor* Lv2ControlPorts::descriptor()
{
    static const LV2_Descriptor ours { frameworkPlugin().URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData };
    return &ours;
}

//==============================================================================
#undef lv2_descriptor
#undef lv2ui_descriptor

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? Lv2ControlPorts::descriptor() : nullptr;
}

// The editor reaches the processor through the plug-in's handle, which the
// host passes on as it got it from us: the framework's editor gets its own.
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2UI_Descriptor ours = [] {
        auto copy = frameworkUi();
        copy.instantiate = [] (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath, LV2UI_Write_Function write,
                               LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle {
            std::vector<const LV2_Feature*> withFramework;
            LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, nullptr };

            for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
            {
                if (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0)
                {
                    instanceAccess.data = Lv2ControlPorts::frameworkHandle ((*f)->data);
                    withFramework.push_back (&instanceAccess);
                }
                else
                {
                    withFramework.push_back (*f);
                }
            }

            withFramework.push_back (nullptr);
            return frameworkUi().instantiate (&frameworkUi(), pluginUri, bundlePath, write, controller, widget, withFramework.data());
        };
        return copy;
    }();

    return &ours;
}
