// Fuzz target: a state block as a host restores it, or a settings file as
// the renderer reads it (the same bytes: readStateBlock, then
// setStateInformation). After any input the processor's values are finite
// and in range, its own save parses again, and restoring that save gives
// the same values.

#include "processor/TessaroAudioProcessor.h"
#include "processor/TessaroParameters.h"

#include "FuzzCheck.h"

#include <cmath>
#include <cstdint>

namespace
{

    std::array<float, TessaroParameters::count> valuesOf (TessaroAudioProcessor& p)
    {
        std::array<float, TessaroParameters::count> values {};
        for (int i = 0; i < TessaroParameters::count; ++i)
            values[(size_t) i] = p.getValueTreeState().getRawParameterValue (TessaroParameters::idOf (i))->load();
        return values;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor's notifier wants a message manager. Never shut down:
    // libFuzzer leaves through exit(), after which the framework's shutdown
    // would free what static destructors already freed.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) TessaroAudioProcessor::maxStateBlockBytes + 16)
        return -1;

    // Two processors for the whole run (making one costs far more than a
    // restore); the first is put back to the defaults before each input, so
    // that an input does the same whatever ran before it.
    static TessaroAudioProcessor processor, again;
    static const auto defaults = [] {
        juce::MemoryBlock block;
        TessaroAudioProcessor fresh;
        fresh.getStateInformation (block);
        return block;
    }();
    processor.setStateInformation (defaults.getData(), (int) defaults.getSize());

    (void) TessaroAudioProcessor::readStateBlock (data, (int) size);
    processor.setStateInformation (data, (int) size);

    const auto restored = valuesOf (processor);
    for (int i = 0; i < TessaroParameters::count; ++i)
    {
        const auto& definition = TessaroParameters::table()[(size_t) i];
        const auto v = restored[(size_t) i];
        FUZZ_CHECK (std::isfinite (v) && v >= definition.start && v <= definition.end);
    }

    FUZZ_CHECK (juce::isPositiveAndBelow (processor.getCurrentProgram(), TessaroAudioProcessor::numPrograms));

    // The processor's own save parses again, and brings back the same values.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    FUZZ_CHECK (TessaroAudioProcessor::readStateBlock (saved.getData(), (int) saved.getSize()) != nullptr);

    again.setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (valuesOf (again) == restored);
    return 0;
}
