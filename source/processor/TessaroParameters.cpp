/*
 * Builds the host-visible parameters from one fixed table and answers lookups on it. addTo walks
 * the table in order and creates one value-tree parameter per row, so a parameter's host index is
 * its row and its Index enum value. The microphone and wind cover values also get names and
 * command-line words from two three-entry lists, read through a member pointer. setAsGesture
 * converts a plain value to the parameter's 0 to 1 range and tells the host of it as one gesture.
 */
#include "processor/TessaroParameters.h"

#include <cmath>

// The table is a function-local static, built on first call and returned as the same reference
// after that. Its columns are id, name, label, start, end, interval and default.
const std::array<TessaroParameters::Definition, TessaroParameters::count>& TessaroParameters::table() noexcept
{
    // An interval of 0 keeps microphone continuous: hosts may set values
    // between the capsules, which the design treats like the first capsule.
    // clang-format off
    static const std::array<Definition, count> definitions { {
        { "microphone",      "Microphone",                  "",  0.0f,   2.0f, 0.0f,  0.0f },
        { "windCover",       "Wind Cover",                  "",  0.0f,   2.0f, 1.0f,  0.0f },
        { "lowCut",          "Low Cut",                     "",  0.0f,   1.0f, 1.0f,  1.0f },
        { "distance",        "Distance",                    "%", 0.0f, 100.0f, 0.0f, 50.0f },
        { "aimingAccurancy", "Aim Inaccuracy Compensation", "",  0.0f, 100.0f, 0.0f, 20.0f },
        { "freeField",       "Free Field",                  "",  0.0f, 100.0f, 0.0f, 35.0f },
    } };
    // clang-format on
    return definitions;
}

namespace
{
    struct Choice
    {
        const char* name;   // as the window's menus show it
        const char* word;   // as a command line gives it
    };

    // clang-format off
    const std::array<Choice, 3> microphoneChoices { { { "Model A (Cardioid)",           "A" },
                                                      { "Model B (Wide/Open Cardioid)", "B" },
                                                      { "Model C (Omnidirectional)",    "C" } } };
    const std::array<Choice, 3> windCoverChoices { { { "None",                  "none" },
                                                     { "Windjammer",            "windjammer" },
                                                     { "High Wind Cover (HWC)", "hwc" } } };
    // clang-format on

    template <typename Field>
    juce::StringArray choicesOf (int index, Field field)
    {
        juce::StringArray result;
        // Any index other than microphone or windCover gives an empty array. The member pointer
        // picks the column: for example, microphone with &Choice::word gives "A", "B", "C".
        if (index == TessaroParameters::microphone || index == TessaroParameters::windCover)
            for (const auto& choice : index == TessaroParameters::microphone ? microphoneChoices : windCoverChoices)
                result.add (choice.*field);
        return result;
    }
}

juce::StringArray TessaroParameters::choiceNames (int index)
{
    return choicesOf (index, &Choice::name);
}

juce::StringArray TessaroParameters::choiceWords (int index)
{
    return choicesOf (index, &Choice::word);
}

int TessaroParameters::indexOf (const juce::String& parameterID) noexcept
{
    // This is a linear scan over the ids in table order. An unknown id, including an empty one,
    // falls through to -1.
    for (int i = 0; i < count; ++i)
        if (parameterID == idOf (i))
            return i;

    return -1;
}

void TessaroParameters::addTo (juce::AudioProcessorValueTreeState& state)
{
    using Parameter = juce::AudioProcessorValueTreeState::Parameter;

    for (const auto& d : table())
    {
        // Typed text is read as a plain decimal number; text that is not a
        // finite number ("nan", "inf") gives the default instead of reaching
        // the parameter.
        const auto defaultValue = d.defaultValue;
        // The default is captured by value so that each parameter gets its own fallback. For
        // example, typing "inf" for distance gives 50.
        auto fromText = [defaultValue] (const juce::String& text) {
            const auto value = text.getFloatValue();
            return std::isfinite (value) ? value : defaultValue;
        };

        const auto attributes = juce::AudioProcessorValueTreeStateParameterAttributes()
                                    .withLabel (d.label)
                                    .withValueFromStringFunction (fromText)
                                    .withMeta (false)
                                    .withAutomatable (true)
                                    .withDiscrete (false)
                                    .withCategory (juce::AudioProcessorParameter::genericParameter)
                                    .withBoolean (false);

        // A skew of 1.0 keeps the mapping linear, so distance 50 on 0 to 100 is 0.5 normalised. An
        // interval of 1 (wind cover, low cut) snaps to whole values, and 0 leaves the value
        // continuous.
        state.createAndAddParameter (std::make_unique<Parameter> (juce::ParameterID { d.id },
                                                                  d.name,
                                                                  juce::NormalisableRange<float> (d.start, d.end, d.interval, 1.0f),
                                                                  d.defaultValue,
                                                                  attributes));
    }
}

void TessaroParameters::setAsGesture (juce::AudioProcessorValueTreeState& state, int index, float value)
{
    // The index is checked before idOf uses it, because idOf indexes the table without any bounds
    // check.
    if (index < 0 || index >= count)
        return;

    auto* parameter = state.getParameter (idOf (index));

    if (parameter == nullptr)
        return;

    const auto normalised = parameter->convertTo0to1 (value);

    // Both sides are normalised, and the check is exact float equality. For example, distance 25
    // gives 0.25 and is skipped if the parameter already holds 0.25.
    if (parameter->getValue() == normalised)
        return;

    // Begin, set, end in this order lets the host record the change as one gesture.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}
