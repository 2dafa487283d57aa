#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** The six parameters as LV2 control input ports, written into the
    plug-in's LV2 description beside what the framework writes there: the
    ports after the framework's own in dsp.ttl, and each factory preset's
    values as port values in manifest.ttl. Hosts that set a plug-in through
    control ports alone (Audacity, `jalv -c`, generic host windows) see the
    parameters, and the presets they apply change them. */
namespace Lv2PortTurtle
{
    /** The declarations of the six ports, numbered from `firstIndex`, each
        opening with "] , [" so that they follow the framework's last port. */
    juce::String portDeclarations (uint32_t firstIndex);

    /** The values the factory preset of this program sets, as the port
        values of a preset's description. */
    juce::String presetPortValues (int program);

    /** Adds both to the dsp.ttl and manifest.ttl beside `library`. Fails,
        naming why, when the framework's ports are not exactly 0 to
        firstIndex - 1 or its files are not laid out as expected, so that a
        framework that changes them breaks the build rather than the hosts. */
    juce::Result addToDescription (const juce::File& library, uint32_t firstIndex);
}
