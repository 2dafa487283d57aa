#pragma once

#include "processor/TessaroAudioProcessor.h"
#include "processor/TessaroParameters.h"

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>

/** One instance of the LV2 plug-in: the framework's LV2 wrapper, with the
    six parameters added as control input ports, and the host's options
    made readable to it.

    The framework publishes parameters only as patch properties, which hosts
    that set plug-ins through control ports cannot reach (Audacity lists no
    control of ours; `jalv -c`, host-drawn windows and the port values of a
    preset do nothing). Its ports keep their numbers; ours follow them. A
    control port takes effect when its value moves, so a host that leaves
    the ports at their defaults and sets the parameters by patch messages or
    a saved state is never overridden by them; after a state is restored,
    the ports count as unmoved wherever they are, since the state is what
    the session saved.

    The framework's own functions run on its instance, which this one holds:
    every entry point that gets our handle hands the framework its own. The
    plug-in's entry points (`lv2_descriptor`, `lv2ui_descriptor`) are ours;
    the build renames the framework's (see plugin_host/CMakeLists.txt). */
class Lv2ControlPorts
{
public:
    /** The framework's ports: audio in and out, the atom ports, latency,
        free-wheeling and enabled. The build checks the number against the
        description the framework writes. */
    static constexpr uint32_t firstControlPort = 7;

    /** The plug-in's descriptor: the framework's, with these entry points. */
    static const LV2_Descriptor* descriptor();

    /** The framework's handle inside one of ours, for its editor (which is
        given the plug-in's handle through the host's instance access). */
    static LV2_Handle frameworkHandle (LV2_Handle ours) noexcept;

private:
    Lv2ControlPorts (LV2_Handle frameworkInstance, TessaroAudioProcessor& processorToUse) noexcept;

    static LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features);
    static void connectPort (LV2_Handle, uint32_t port, void* data);
    static void activate (LV2_Handle);
    static void run (LV2_Handle, uint32_t samples);
    static void deactivate (LV2_Handle);
    static void cleanup (LV2_Handle);
    static const void* extensionData (const char* uri);

    /** Sets the parameters whose port moved since the last block. Audio
        thread: what the framework does with a patch message. */
    void applyControlPorts() noexcept;

    LV2_Handle framework;
    TessaroAudioProcessor& processor;   // the framework instance's
    std::array<juce::RangedAudioParameter*, TessaroParameters::count> parameters {};
    std::array<const float*, TessaroParameters::count> ports {};
    std::array<float, TessaroParameters::count> lastPortValues {};
    bool portsFollowRestore = false;   // set by a restore, taken by the next run
    uint32_t programKey = 0;           // the URID of the framework's state key for a factory preset's program
};
