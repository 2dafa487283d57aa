/*
 * Adds the plug-in's control ports, and each factory preset's values for them, to the dsp.ttl and
 * manifest.ttl files found beside the library. addToDescription reads both files and checks that
 * the framework's ports are numbered exactly 0 to firstIndex - 1. It inserts portDeclarations'
 * text at the end of the port list, and puts presetPortValues' text in front of each preset's
 * state line. A failed check returns before either file is written.
 */
#include "Lv2PortTurtle.h"
#include "processor/TessaroAudioProcessor.h"
#include "processor/TessaroParameters.h"
#include "processor/TessaroPresets.h"

#include <regex>
#include <set>
#include <string>

namespace
{
    // Fixed to one decimal place, so 1 is written as "1.0", which Turtle reads as a decimal rather
    // than an integer; finer values are rounded to tenths.
    juce::String number (float value) { return juce::String (value, 1); }
}

juce::String Lv2PortTurtle::portDeclarations (uint32_t firstIndex)
{
    juce::String text;

    for (int i = 0; i < TessaroParameters::count; ++i)
    {
        const auto& p = TessaroParameters::table()[(size_t) i];
        const auto choices = TessaroParameters::choiceNames (i);

        // Each block begins by closing the port before it (for i = 0, the framework's last port)
        // and leaves its own port open; the "\t] ;" after the insertion point closes the last one.
        // With firstIndex 7, parameter 0 becomes index 7.
        text << "\t] , [\n"
             << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
             << "\t\tlv2:index " << (int) (firstIndex + (uint32_t) i) << " ;\n"
             << "\t\tlv2:symbol \"" << p.id << "\" ;\n"
             << "\t\tlv2:name \"" << p.name << "\" ;\n"
             << "\t\tlv2:default " << number (p.defaultValue) << " ;\n"
             << "\t\tlv2:minimum " << number (p.start) << " ;\n"
             << "\t\tlv2:maximum " << number (p.end) << " ;\n";

        // A switch, a menu of whole numbers, or a continuous value whose
        // whole numbers have names (the capsule, which hosts may set to any
        // value in its range: the filter design takes 1 and 2 for the
        // second and third capsule, and every other value for the first).
        if (p.interval == 1.0f && p.start == 0.0f && p.end == 1.0f)
            text << "\t\tlv2:portProperty lv2:toggled ;\n";
        else if (p.interval == 1.0f)
            text << "\t\tlv2:portProperty lv2:integer" << (choices.isEmpty() ? "" : " , lv2:enumeration") << " ;\n";

        // Choice names are numbered from 0, so the third name is given the value 2.0.
        for (int c = 0; c < choices.size(); ++c)
            text << "\t\tlv2:scalePoint [ rdfs:label \"" << choices[c] << "\" ; rdf:value " << number ((float) c) << " ] ;\n";

        // Only a "%" label has a unit; other labels get none.
        if (juce::String (p.label) == "%")
            text << "\t\tunits:unit units:pc ;\n";
    }

    return text;
}

juce::String Lv2PortTurtle::presetPortValues (int program)
{
    const auto& preset = TessaroPresets::table()[(size_t) program];
    // Only these four parameters get a port value in a preset.
    const std::pair<int, float> values[] { { TessaroParameters::lowCut, preset.lowCut },
                                           { TessaroParameters::distance, preset.distance },
                                           { TessaroParameters::aimingAccurancy, preset.aimingAccurancy },
                                           { TessaroParameters::freeField, preset.freeField } };
    juce::String text ("\tlv2:port [\n");

    for (size_t i = 0; i < std::size (values); ++i)
    {
        // The port blocks are joined the same way as the declarations: the first opens on the
        // "lv2:port [" line and the last is closed by the returned "\t] ;".
        text << (i == 0 ? "" : "\t] , [\n")
             << "\t\tlv2:symbol \"" << TessaroParameters::idOf (values[i].first) << "\" ;\n"
             << "\t\tpset:value " << number (values[i].second) << " ;\n";
    }

    return text + "\t] ;\n";
}

juce::Result Lv2PortTurtle::addToDescription (const juce::File& library, uint32_t firstIndex)
{
    const auto dspFile = library.getSiblingFile ("dsp.ttl");
    const auto manifestFile = library.getSiblingFile ("manifest.ttl");
    auto dsp = dspFile.loadFileAsString().toStdString();
    auto manifest = manifestFile.loadFileAsString().toStdString();

    // The framework's ports must be exactly 0 to firstIndex - 1.
    std::set<int> indices;
    // The set drops duplicates, so an index declared twice leaves it one short of firstIndex.
    const std::regex indexPattern ("lv2:index ([0-9]+) ;");
    for (auto it = std::sregex_iterator (dsp.begin(), dsp.end(), indexPattern); it != std::sregex_iterator(); ++it)
        indices.insert (std::stoi ((*it)[1]));

    // The size test comes first, so an empty set (no index found) fails here before begin() is
    // dereferenced.
    if (indices.size() != firstIndex || *indices.begin() != 0 || *indices.rbegin() != (int) firstIndex - 1)
        return juce::Result::fail ("the framework's LV2 ports are not numbered 0 to " + juce::String (firstIndex - 1));

    // The port list ends right before the supported options.
    const std::string portsEnd = "\t] ;\n\topts:supportedOption";
    // The last occurrence, so the new ports go after every port the framework declared and before
    // the closing "\t] ;".
    const auto at = dsp.rfind (portsEnd);

    // The inserted text uses units:unit and rdf:value, so both prefixes must already be declared.
    if (at == std::string::npos || dsp.find ("@prefix units:") == std::string::npos || dsp.find ("@prefix rdf:") == std::string::npos)
        return juce::Result::fail ("the framework's dsp.ttl is not laid out as expected");

    dsp.insert (at, portDeclarations (firstIndex).toStdString());

    // Each factory preset names its program in its state; its port values go
    // before that.
    std::string withValues;
    int presets = 0;
    // Captures the program number of one preset's single-key state block.
    const std::regex statePattern ("\tstate:state \\[ <[^>]*:Program> \"([0-9]+)\"\\^\\^xsd:int ; \\] \\.\n");
    auto last = manifest.cbegin();

    for (auto it = std::sregex_iterator (manifest.begin(), manifest.end(), statePattern); it != std::sregex_iterator(); ++it)
    {
        const auto program = std::stoi ((*it)[1]);

        if (! juce::isPositiveAndBelow (program, TessaroAudioProcessor::numPrograms))
            return juce::Result::fail ("manifest.ttl names an unknown program " + juce::String (program));

        // Copies the text between the previous match and this one, then the values, then the state
        // line itself, so the port values come first.
        withValues.append (last, manifest.cbegin() + it->position());
        withValues += presetPortValues (program).toStdString();
        withValues += it->str();
        last = manifest.cbegin() + it->position() + it->length();
        ++presets;
    }

    withValues.append (last, manifest.cend());

    // Every program must have matched exactly once, and pset:value needs the pset: prefix declared
    // in the manifest.
    if (presets != TessaroAudioProcessor::numPrograms || manifest.find ("@prefix pset:") == std::string::npos)
        return juce::Result::fail ("the framework's manifest.ttl does not hold the " + juce::String (TessaroAudioProcessor::numPrograms)
                                   + " factory presets as expected");

    if (! dspFile.replaceWithText (dsp, false, false, "\n") || ! manifestFile.replaceWithText (withValues, false, false, "\n"))
        return juce::Result::fail ("could not write " + dspFile.getParentDirectory().getFullPathName());

    return juce::Result::ok();
}
