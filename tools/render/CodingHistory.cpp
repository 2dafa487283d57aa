#include "render/CodingHistory.h"

#include <cstring>
#include "processor/TessaroParameters.h"
#include "processor/TessaroPresets.h"
#include <TessaroIdentity.h>

namespace
{
    juce::String withoutCommas (const juce::String& text) { return text.replaceCharacter (',', ' ').trim(); }

    float valueOf (juce::AudioProcessorValueTreeState& state, int index)
    {
        return state.getRawParameterValue (TessaroParameters::idOf (index))->load();
    }

    /** "Microphone Model A (Cardioid)", "Low Cut on", "Distance 12 %". */
    juce::String describe (juce::AudioProcessorValueTreeState& state, int index)
    {
        const auto& definition = TessaroParameters::table()[(size_t) index];
        const auto value = valueOf (state, index);
        const auto choices = TessaroParameters::choiceNames (index);

        juce::String text;
        if (! choices.isEmpty())
            text = choices[juce::jlimit (0, choices.size() - 1, juce::roundToInt (value))];
        else if (index == TessaroParameters::lowCut)
            text = value >= 0.5f ? "on" : "off";
        else
            text = juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " %";
        return withoutCommas (juce::String (definition.name) + " " + text);
    }
}

juce::String CodingHistory::describeSettings (juce::AudioProcessorValueTreeState& state)
{
    using P = TessaroParameters;
    juce::StringArray parts { withoutCommas (juce::String (tessaro::identity::productName) + " " + tessaro::identity::versionString),
                              describe (state, P::microphone), describe (state, P::windCover) };

    for (const auto& preset : TessaroPresets::table())
        if (preset.lowCut == valueOf (state, P::lowCut) && preset.distance == valueOf (state, P::distance)
            && preset.aimingAccurancy == valueOf (state, P::aimingAccurancy) && preset.freeField == valueOf (state, P::freeField))
        {
            parts.add (withoutCommas ("preset " + juce::String (preset.name)));
            return parts.joinIntoString ("; ");
        }

    for (const auto index : { P::lowCut, P::distance, P::aimingAccurancy, P::freeField })
        parts.add (describe (state, index));
    return parts.joinIntoString ("; ");
}

juce::String CodingHistory::line (double rate, int bits, int numChannels, const juce::String& text)
{
    const auto mode = numChannels == 1 ? "mono" : numChannels == 2 ? "stereo"
                                                                   : "multitrack";
    return "A=PCM,F=" + juce::String ((juce::int64) rate) + ",W=" + juce::String (bits) + ",M=" + mode + ",T=" + withoutCommas (text)
        + "\r\n";
}

bool CodingHistory::append (juce::MemoryBlock& bextBody, const juce::String& line, size_t maxBytes)
{
    if (bextBody.getSize() < fixedBytes)
        return false;

    const auto* bytes = static_cast<const char*> (bextBody.getData());
    auto end = bextBody.getSize();
    while (end > fixedBytes && bytes[end - 1] == '\0')
        --end;

    // Readers take the history to end at its first NUL. Text after one (a
    // tool that appended past another's padding) is kept where it is, but
    // the line goes before it, where a reader sees it.
    const auto* firstNul = static_cast<const char*> (std::memchr (bytes + fixedBytes, '\0', end - fixedBytes));
    const auto textEnd = firstNul != nullptr ? (size_t) (firstNul - bytes) : end;

    // A last line ended by CR alone gets the LF it lacks.
    const auto ending = textEnd > fixedBytes && bytes[textEnd - 1] != '\n' ? (bytes[textEnd - 1] == '\r' ? "\n" : "\r\n") : "";
    const auto ascii = line.toStdString();
    if (end + std::strlen (ending) + ascii.size() > maxBytes)
        return false;

    juce::MemoryOutputStream out;
    out.write (bytes, textEnd);
    out.write (ending, std::strlen (ending));
    out.write (ascii.data(), ascii.size());
    out.write (bytes + textEnd, end - textEnd);
    bextBody = out.getMemoryBlock();
    return true;
}
