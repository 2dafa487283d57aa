#include "render/CodingHistory.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include "processor/TessaroParameters.h"
#include "processor/TessaroPresets.h"
#include <TessaroIdentity.h>

namespace
{
    juce::String withoutCommas (const juce::String& text) { return text.replaceCharacter (',', ' ').trim(); }

    /** What ends the last line of a history: nothing when it is ended, the
        LF that a lone CR lacks, or CR LF. */
    const char* endingFor (const std::string& text)
    {
        if (text.empty() || text.back() == '\n')
            return "";
        return text.back() == '\r' ? "\n" : "\r\n";
    }

    /** A history that goes on after NULs (a tool that appended past
        another's padding): its text with the NULs taken out, each stretch
        of them ending a line, so that every line shows, in order. Empty
        when what follows a NUL holds bytes no text does. */
    std::optional<std::string> withoutInnerPadding (std::string_view history)
    {
        const auto isText = [] (char c) { return c == '\0' || c == '\r' || c == '\n' || c == '\t' || (unsigned char) c >= 0x20; };
        const auto firstNul = history.find ('\0');
        if (firstNul == std::string_view::npos)
            return std::string (history);
        if (! std::all_of (history.begin() + (std::ptrdiff_t) firstNul, history.end(), isText))
            return {};

        std::string text;
        for (size_t at = 0; at < history.size();)
        {
            const auto nul = std::min (history.find ('\0', at), history.size());
            text.append (history.substr (at, nul - at));
            at = history.find_first_not_of ('\0', nul);
            if (at == std::string_view::npos)
                break;
            text += endingFor (text);
        }
        return text;
    }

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

    const std::string_view kept (bytes + fixedBytes, end - fixedBytes);
    const auto history = withoutInnerPadding (kept);
    // What follows a NUL that is not history (bytes no text holds) stays
    // after the line, at the NUL where readers stop.
    const auto rest = history ? std::string_view() : kept.substr (kept.find ('\0'));
    const std::string text = history ? *history : std::string (kept.substr (0, kept.find ('\0')));

    const auto* ending = endingFor (text);
    const auto ascii = line.toStdString();
    if (fixedBytes + text.size() + std::strlen (ending) + ascii.size() + rest.size() > maxBytes)
        return false;

    juce::MemoryOutputStream out;
    out.write (bytes, fixedBytes);
    out.write (text.data(), text.size());
    out.write (ending, std::strlen (ending));
    out.write (ascii.data(), ascii.size());
    out.write (rest.data(), rest.size());
    bextBody = out.getMemoryBlock();
    return true;
}
