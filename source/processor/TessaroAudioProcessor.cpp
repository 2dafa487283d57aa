#include "processor/TessaroAudioProcessor.h"
#include "processor/NonFiniteSamples.h"
#include "processor/ResponseGraphScale.h"
#include "processor/StrictUtf8.h"
#include "processor/TessaroPresets.h"

#include <TessaroIdentity.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
    constexpr unsigned int bit (int parameterIndex) noexcept { return 1u << (unsigned int) parameterIndex; }

    bool isUsableNumber (const juce::var& value)
    {
        const auto text = value.toString().trim();
        return text.isNotEmpty()
            && text.containsOnly ("0123456789+-.eE")
            && std::isfinite (text.getDoubleValue());
    }
}

//==============================================================================
TessaroAudioProcessor::TessaroAudioProcessor()
    // Both main buses are mono and enabled from the start. A bus that is not
    // enabled by default is one a host may leave unconnected (the LV2 wrapper
    // declares its ports optional), and the wrappers then read from or write
    // to a null channel. One in and one out is the only layout offered anyway.
    // clang-format off
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::mono(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::mono(), true)),
      // clang-format on
      valueTreeState (*this, nullptr)
{
    // The programs are the first rows of the preset table; the sport presets
    // are the editor's only.
    for (int i = 0; i < numPrograms; ++i)
        presetNames.add (TessaroPresets::table()[(size_t) i].name);

    handOver.setRateContext (ChainDesigner::makeRateContext (hostSampleRate, 0.0f));

    TessaroParameters::addTo (valueTreeState);

    for (int i = 0; i < TessaroParameters::count; ++i)
        valueTreeState.addParameterListener (TessaroParameters::idOf (i), this);

    valueTreeState.state = juce::ValueTree (stateType);

    for (int i = 0; i < TessaroParameters::count; ++i)
        rawValues[(size_t) i] = valueTreeState.getRawParameterValue (TessaroParameters::idOf (i));

    for (auto* parameter : getParameters())
        parameter->addListener (&gestureWatcher);
}

TessaroAudioProcessor::~TessaroAudioProcessor()
{
    for (auto* parameter : getParameters())
        parameter->removeListener (&gestureWatcher);
}

const juce::String TessaroAudioProcessor::getName() const { return tessaro::identity::productName; }

//==============================================================================
void TessaroAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host may pass nonsense here; the last usable rate keeps the designs valid.
    if (sampleRate > 0.0 && sampleRate < 1.0e7)
        hostSampleRate = (float) sampleRate;

    handOver.setRateContext (ChainDesigner::makeRateContext (hostSampleRate, 1.0f));

    for (auto index : { TessaroParameters::windCover, TessaroParameters::lowCut, TessaroParameters::distance,
                        TessaroParameters::aimingAccurancy, TessaroParameters::freeField })
        parameterChanged (TessaroParameters::idOf (index), rawValue (index));

    const auto channels = juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels());

    // The chain belongs to processBlock, which may be running right now (see
    // the class comment); the wrappers hold the callback lock around it.
    const juce::ScopedLock lock (getCallbackLock());
    filterChain.prepare ((double) hostSampleRate, maximumExpectedSamplesPerBlock, channels);
}

void TessaroAudioProcessor::releaseResources()
{
    clearFilterMemory();
}

void TessaroAudioProcessor::clearFilterMemory()
{
    const juce::ScopedLock lock (getCallbackLock());
    filterChain.reset();
}

void TessaroAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void TessaroAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void TessaroAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    // A design that arrives during a crossfade waits for its end; the hand-over
    // keeps the newest, so the last change is the one that ends up in force.
    // Changes another thread left pending are designed first (at most one
    // design, and one atomic load when there are none).
    if (filterChain.canTakeDesign())
    {
        handOver.designPendingChanges();

        if (handOver.takeAudioDesign())
            filterChain.setDesign (handOver.audioDesign());
    }

    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    // A broken source upstream can put a NaN or an infinity on the bus. One
    // such sample would stay in the recursive filters' state and poison all
    // later output, so it is treated as silence; and should finite input
    // still drive the filters out of range, their state is cleared.
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
        zeroNonFiniteSamples (buffer.getWritePointer (ch), numSamples);

    filterChain.process (buffer, bypassed);

    int overflowed = 0;

    for (int ch = 0; ch < numChannels; ++ch)
        overflowed += zeroNonFiniteSamples (buffer.getWritePointer (ch), numSamples);

    if (overflowed > 0)
    {
        filterChain.clearState();
        overflowedSamples.fetch_add (overflowed, std::memory_order_relaxed);
    }
}

//==============================================================================
double TessaroAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TessaroAudioProcessor::acceptsMidi() const { return false; }
bool TessaroAudioProcessor::producesMidi() const { return false; }
bool TessaroAudioProcessor::isMidiEffect() const { return false; }

// The processor on its own (the renderer, the core tests) has no window; the
// plug-in's processor adds it (TessaroPluginProcessor).
juce::AudioProcessorEditor* TessaroAudioProcessor::createEditor() { return nullptr; }
bool TessaroAudioProcessor::hasEditor() const { return false; }

//==============================================================================
int TessaroAudioProcessor::getNumPrograms() { return presetNames.size(); }
int TessaroAudioProcessor::getCurrentProgram() { return currentProgram.load(); }

void TessaroAudioProcessor::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, numPrograms))
        return;

    // A host that keeps the program with its session chooses it again after
    // restoring the state. The parameters the user moved after choosing it
    // must survive that, so the first choice of the restored program after a
    // restore changes nothing.
    if (restoredProgram.exchange (-1) == index)
    {
        currentProgram.store (index);
        return;
    }

    currentProgram.store (index);

    // The recall sets parameters through their objects, so that hosts hear
    // of each change. Off the message thread (a host's audio thread, say,
    // delivering the change inside its process call) that would take the
    // framework's locks, and wrappers pass such changes on late, after a
    // state the host restores next. So there the recall is left to the
    // message thread; a state restored before it runs cancels it. Without a
    // message manager (the renderer) there is no message thread to wait for.
    // The notifier answers which thread this is without a lock; the
    // framework's own answer takes one.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || changeNotifier.isMessageThread())
    {
        pendingProgram.store (-1);
        recallProgram (index);
    }
    else
    {
        pendingProgram.store (index);
        changeNotifier.runWorkOnMessageThread();
    }

    changeNotifier.notify();
}

void TessaroAudioProcessor::recallPendingProgram()
{
    const auto index = pendingProgram.exchange (-1);

    if (index >= 0)
        recallProgram (index);
}

void TessaroAudioProcessor::recallProgram (int index)
{
    recalledProgram.store (index);

    // Program i is the preset of the same name: the first rows of the table.
    TessaroPresets::recall (valueTreeState, index);
}
const juce::String TessaroAudioProcessor::getProgramName (int index) { return presetNames[index]; }
void TessaroAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TessaroAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = valueTreeState.copyState();

    // The program the parameters last came from goes with the state, so
    // that a host choosing it again after a restore can be recognised. The
    // default program writes nothing: such blocks stay as they always were.
    if (const auto program = recalledProgram.load(); program != 0)
        state.setProperty (programProperty, program, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> TessaroAudioProcessor::readStateBlock (const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8;

    if (data == nullptr || sizeInBytes <= headerSize || sizeInBytes > maxStateBlockBytes)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateBlockMagic)
        return {};

    // A length of zero, or one with the top bit set, means a damaged block;
    // a length past the end of the block reads what the block holds, as the
    // framework's own reader does.
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length == 0 || (length & 0x80000000u) != 0)
        return {};

    const auto textLength = (int) juce::jmin (length, (juce::uint32) (sizeInBytes - headerSize));
    const auto* text = reinterpret_cast<const char*> (bytes + headerSize);

    if (! StrictUtf8::isValid (text, (size_t) textLength) || nestingDepth (text, textLength) > maxStateNesting
        || ! hasNoInnerDeclarations (text, textLength) || ! hasOnlyWholeEntities (text, textLength))
        return {};

    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (stateType))
        return {};

    return xml;
}

bool TessaroAudioProcessor::readsBackTheSame (const juce::ValueTree& tree)
{
    const auto xml = tree.createXml();

    if (xml == nullptr)
        return false;

    const auto back = juce::parseXML (xml->toString());
    return back != nullptr && juce::ValueTree::fromXml (*back).isEquivalentTo (tree);
}

bool TessaroAudioProcessor::hasNoInnerDeclarations (const char* text, int length) noexcept
{
    // The framework's XML reader can loop for ever on a declaration or a
    // processing instruction where it does not expect one (a block of 232
    // bytes hung it). The blocks written here hold one declaration, at the
    // start, and nothing else of the kind: anything else is refused unread.
    int i = 0;
    while (i < length && juce::CharacterFunctions::isWhitespace (text[i]))
        ++i;

    if (i + 1 < length && text[i] == '<' && text[i + 1] == '?')
    {
        i += 2;
        while (i + 1 < length && ! (text[i] == '?' && text[i + 1] == '>'))
            ++i;
        i += 2;
    }

    for (; i + 1 < length; ++i)
        if (text[i] == '<' && (text[i + 1] == '?' || text[i + 1] == '!'))
            return false;

    return true;
}

bool TessaroAudioProcessor::hasOnlyWholeEntities (const char* text, int length) noexcept
{
    // The framework's XML reader reads past the end of the text when it
    // ends inside a character reference ("&#x"). The blocks written here
    // hold only whole references ("&amp;", "&#x15;"): anything else after
    // an '&' is refused unread.
    auto isHexDigit = [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };

    for (int i = 0; i < length; ++i)
    {
        if (text[i] != '&')
            continue;

        int j = i + 1;
        if (j < length && text[j] == '#')
        {
            const auto hex = j + 1 < length && (text[j + 1] == 'x' || text[j + 1] == 'X');
            j += hex ? 2 : 1;
            const auto start = j;
            while (j < length && (hex ? isHexDigit (text[j]) : (text[j] >= '0' && text[j] <= '9')))
                ++j;
            if (j == start)
                return false;
        }
        else
        {
            const auto start = j;
            while (j < length && ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z')))
                ++j;
            if (j == start)
                return false;
        }

        if (j >= length || text[j] != ';')
            return false;
        i = j;
    }
    return true;
}

int TessaroAudioProcessor::nestingDepth (const char* text, int length) noexcept
{
    // The framework's XML reader recurses once per level, so a block nested
    // thousands deep overflows the host's stack. Counting the levels first
    // needs no parsing: a tag opens with '<' followed by a name, closes with
    // "</" or ends itself with "/>". Declarations, comments and processing
    // instructions ('<' followed by '!' or '?') open nothing. Anything odd
    // only counts deeper, which refuses a block rather than risk the stack.
    int depth = 0, deepest = 0;

    for (int i = 0; i < length; ++i)
    {
        if (text[i] == '<' && i + 1 < length)
        {
            const auto next = text[i + 1];

            if (next == '/')
                --depth;
            else if (next != '!' && next != '?')
                deepest = juce::jmax (deepest, ++depth);
        }
        else if (text[i] == '/' && i + 1 < length && text[i + 1] == '>')
        {
            --depth;
        }
    }

    return deepest;
}

void TessaroAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateBlock (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    // A value that is not a finite number must never reach a parameter; the
    // parameter takes its default instead, as for a child without a value,
    // and the child holds that default so that the next save writes the
    // value in force. Only the parameters' own children are cleaned: other
    // elements of the tree are kept as they are.
    //
    // A damaged or hand-made block can also name an attribute twice. The tree
    // then holds both, the parameter manager reads the first and the XML
    // writer keeps the last, so the next save would hold a value that is not
    // in force. Each parameter's child is therefore rebuilt with its id and
    // the one value that is read.
    // The cleaned tree is built anew, child after child: removing and
    // inserting in place would take time quadratic in the children.
    juce::ValueTree cleaned (tree.getType());
    cleaned.copyPropertiesFrom (tree, nullptr);

    for (const auto& child : tree)
    {
        const auto index = TessaroParameters::indexOf (child.getProperty ("id").toString());

        if (index < 0)
        {
            // Kept as it came, if it reads back (see below).
            if (readsBackTheSame (child))
                cleaned.appendChild (child.createCopy(), nullptr);
            continue;
        }

        juce::ValueTree clean (child.getType());
        clean.setProperty ("id", TessaroParameters::idOf (index), nullptr);

        if (child.hasProperty ("value"))
        {
            const auto value = child.getProperty ("value");
            clean.setProperty ("value", isUsableNumber (value) ? value : juce::var ((double) TessaroParameters::table()[(size_t) index].defaultValue), nullptr);
        }

        cleaned.appendChild (clean, nullptr);
    }

    tree = cleaned;

    // A parameter the block does not name keeps its current value: give it
    // a child holding that value, appended after the block's own children in
    // the order of the ids, as the parameter manager orders its own.
    juce::StringArray ids;
    for (const auto& definition : TessaroParameters::table())
        ids.add (definition.id);
    ids.sort (false);

    for (const auto& id : ids)
    {
        if (tree.getChildWithProperty ("id", id).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", (double) valueTreeState.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    // What is kept is saved again with the session, so it must read again:
    // a child the XML writer cannot write so that the reader takes it back
    // (a name that is no XML name, control characters in a value) would
    // make the whole next save unreadable, and a host reopening the session
    // would get nothing back. Such children, and root attributes, are left
    // out (the children as the tree is built above); the parameters' own
    // children are rebuilt there.
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        juce::ValueTree bare (tree.getType());
        bare.setProperty (name, tree.getProperty (name), nullptr);

        if (! readsBackTheSame (bare))
            tree.removeProperty (name, nullptr);
    }

    const auto program = (int) tree.getProperty (programProperty, 0);
    tree.removeProperty (programProperty, nullptr);
    valueTreeState.replaceState (tree);

    // The restored state is newer than a program chosen before it and not
    // yet recalled.
    const auto restored = juce::isPositiveAndBelow (program, numPrograms) ? program : 0;
    pendingProgram.store (-1);
    currentProgram.store (restored);
    recalledProgram.store (restored);
    restoredProgram.store (restored);
}

//==============================================================================
float TessaroAudioProcessor::rawValue (int index) const noexcept
{
    const auto value = rawValues[(size_t) index]->load (std::memory_order_relaxed);
    return std::isfinite (value) ? value : TessaroParameters::table()[(size_t) index].defaultValue;
}

ChainDesigner::Inputs TessaroAudioProcessor::currentInputs() const noexcept
{
    using P = TessaroParameters;

    ChainDesigner::Inputs inputs;
    inputs.microphone = rawValue (P::microphone);
    inputs.windCover = rawValue (P::windCover);
    inputs.lowCut = requestedLowCut.load (std::memory_order_relaxed);
    inputs.distance = rawValue (P::distance);
    inputs.aimingAccurancy = rawValue (P::aimingAccurancy);
    inputs.freeField = rawValue (P::freeField);
    return inputs;
}

void TessaroAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const auto index = TessaroParameters::indexOf (parameterID);

    if (index < 0)
        return;

    if (index == TessaroParameters::lowCut)
        requestedLowCut.store (newValue, std::memory_order_relaxed);

    handOver.requestRedesign (bit (index));
    changeNotifier.notify();
}

//==============================================================================
void TessaroAudioProcessor::refreshModel() const
{
    handOver.designPendingChanges();

    if (handOver.takeModelDesign() || ! model.hasDesign())
        model.update (handOver.modelDesign());
}

std::vector<double> TessaroAudioProcessor::getCombinedResponse() const
{
    const juce::ScopedLock lock (modelLock);
    refreshModel();
    return model.getCombinedResponse();
}

std::vector<double> TessaroAudioProcessor::getBandMagnitudes (int band) const
{
    const juce::ScopedLock lock (modelLock);
    refreshModel();
    return juce::isPositiveAndBelow (band, numBands) ? model.getBands()[(size_t) band].magnitudes : std::vector<double>();
}

ChainDesign TessaroAudioProcessor::getDesign() const
{
    const juce::ScopedLock lock (modelLock);
    refreshModel();
    return model.getDesign();
}

void TessaroAudioProcessor::buildResponsePath (juce::Path& path, const juce::Rectangle<float>& area) const
{
    const juce::ScopedLock lock (modelLock);
    refreshModel();

    const auto& response = model.getCombinedResponse();
    path.startNewSubPath (area.getX(), ResponseGraphScale::yForMagnitude (response[0], area));

    for (int i = 1; i < numGridPoints; ++i)
        path.lineTo (ResponseGraphScale::xForGridPoint (i, numGridPoints, area),
                     ResponseGraphScale::yForMagnitude (response[(size_t) i], area));
}
