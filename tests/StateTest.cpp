/*
 * Tests saving and restoring the processor's state block: a 32-bit magic and a 32-bit text length,
 * both little-endian, then the XML text and a closing zero byte. Each test builds processors
 * through the test helpers and compares parameter values, saved bytes, or the change notifications
 * that RecordingProcessor collects in calls. Together the tests fix the restore rules. The root
 * name is matched without regard to case. Parameters missing from a block keep their values and
 * are appended after the children the block kept. Stored values are clamped, snapped or defaulted.
 * Each listed damaged block leaves every value and the saved bytes untouched.
 */
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

namespace
{
    using test::RecordingProcessor;

    // The exact text a default-constructed processor saves, with the parameters in sorted id
    // order. Its values are the defaults other tests rely on, such as distance 50 and freeField
    // 35.
    const juce::String freshXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TessaroEQ>"
        "<PARAM id=\"aimingAccurancy\" value=\"20.0\"/><PARAM id=\"distance\" value=\"50.0\"/>"
        "<PARAM id=\"freeField\" value=\"35.0\"/><PARAM id=\"lowCut\" value=\"1.0\"/>"
        "<PARAM id=\"microphone\" value=\"0.0\"/><PARAM id=\"windCover\" value=\"0.0\"/></TessaroEQ>";

    /** A block whose root holds a chain of elements `levels` deep, with a
        distance child that a reader would apply. */
    juce::MemoryBlock nestedBlock (int levels)
    {
        // The root counts as one level, so levels - 1 nested n elements follow it: levels = 3
        // gives "<n><n></n></n>". The tests read 16 levels and reject 17.
        return test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"/>"
                                   + juce::String::repeatedString ("<n>", levels - 1)
                                   + juce::String::repeatedString ("</n>", levels - 1) + "</TessaroEQ>");
    }

    // The two sentinels keep a missing value attribute apart from a missing child or an unreadable
    // block, so a failed comparison shows which one happened.
    juce::String savedValueOf (TessaroAudioProcessor& p, const char* id)
    {
        const auto block = test::state (p);
        const auto xml = TessaroAudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        auto* child = xml != nullptr ? xml->getChildByAttribute ("id", id) : nullptr;
        return child != nullptr ? child->getStringAttribute ("value", "<none>") : "<no child>";
    }

    // Reads every parameter in table order, so two processors compare with a single vector
    // equality.
    std::vector<float> allValues (TessaroAudioProcessor& p)
    {
        std::vector<float> values;
        for (int i = 0; i < TessaroParameters::count; ++i)
            values.push_back (test::get (p, TessaroParameters::idOf (i)));
        return values;
    }
}

TEST (State, FreshProcessorWritesTheExactBlock)
{
    TessaroAudioProcessor p;
    const auto block = test::state (p);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // More than 9 bytes means 8 header bytes and the closing zero, plus at least one byte of text,
    // so the offsets below stay inside the block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts only the text: a 100-byte block holds 100 - 8 - 1 = 91.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9), freshXml);
    // blockWithXml frames text the same way, so later tests can build blocks from text alone.
    EXPECT_EQ (block, test::blockWithXml (freshXml));
}

TEST (State, RoundTripRestoresValuesAndIsSilentWhenNothingChanges)
{
    TessaroAudioProcessor source;
    // Every parameter is moved off its default, so a restore that skipped any one of them would
    // show in allValues.
    test::set (source, "microphone", 2.0f);
    test::set (source, "windCover", 1.0f);
    test::set (source, "lowCut", 0.0f);
    test::set (source, "distance", 37.2f);
    test::set (source, "aimingAccurancy", 12.5f);
    test::set (source, "freeField", 99.0f);
    const auto block = test::state (source);

    RecordingProcessor target;
    test::restore (target, block);
    EXPECT_EQ (allValues (target), allValues (source));
    // Six notifications, one per parameter, because every stored value differs from the target's
    // defaults.
    EXPECT_EQ (target.calls.size(), 6);
    // Saving the restored target gives back the same bytes, so a round trip is stable.
    EXPECT_EQ (test::state (target), block);

    target.calls.clear();
    // Restoring the same block again changes no value, and a restore notifies only for values that
    // change.
    test::restore (target, block);
    EXPECT_TRUE (target.calls.isEmpty());
}

TEST (State, RootNameIgnoresLetterCaseOnly)
{
    {
        TessaroAudioProcessor p;
        // A lower-case root is still accepted.
        test::restore (p, test::blockWithXml ("<tessaroeq><PARAM id=\"distance\" value=\"80.0\"/></tessaroeq>"));
        EXPECT_FLOAT_EQ (test::get (p, "distance"), 80.0f);
    }
    {
        TessaroAudioProcessor p;
        test::restore (p, test::blockWithXml ("<OtherEQ><PARAM id=\"distance\" value=\"80.0\"/></OtherEQ>"));
        // A different root name rejects the whole block, so distance keeps its default of 50.
        EXPECT_FLOAT_EQ (test::get (p, "distance"), 50.0f);
    }
}

TEST (State, PartialBlockAppendsMissingChildrenAndKeepsUnknownOnes)
{
    RecordingProcessor p;
    test::set (p, "freeField", 60.0f);
    // Clearing here leaves only the notifications that come from the restore.
    p.calls.clear();

    test::restore (p, test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"/>"
                                          "<PARAM id=\"futureKnob\" value=\"3.0\"/><Extra note=\"kept\"/></TessaroEQ>"));

    // Only distance is notified, because parameters absent from the block keep their current
    // values and are not reset: freeField stays 60 and aimingAccurancy stays at its default 20.
    EXPECT_EQ (p.calls, juce::StringArray ("distance"));
    EXPECT_FLOAT_EQ (test::get (p, "distance"), 80.0f);
    EXPECT_FLOAT_EQ (test::get (p, "freeField"), 60.0f);
    EXPECT_FLOAT_EQ (test::get (p, "aimingAccurancy"), 20.0f);

    const auto xml = p.getXmlFromBinary (test::state (p).getData(), (int) test::state (p).getSize());
    ASSERT_NE (xml, nullptr);
    juce::StringArray order;
    for (auto* child : xml->getChildIterator())
        order.add (child->getTagName() + ":" + child->getStringAttribute ("id"));

    // The block's own children come first in the order they arrived, including futureKnob and
    // Extra (which has no id). The parameters the block lacked follow in the same sorted order as
    // freshXml.
    EXPECT_EQ (order.joinIntoString (","),
               "PARAM:distance,PARAM:futureKnob,Extra:,PARAM:aimingAccurancy,PARAM:freeField,"
               "PARAM:lowCut,PARAM:microphone,PARAM:windCover");
    EXPECT_EQ (xml->getChildByAttribute ("id", "futureKnob")->getStringAttribute ("value"), "3.0");
}

// A damaged block can name an attribute twice: the value in force is the
// one the next save holds.
TEST (State, AnAttributeGivenTwiceIsSavedAsInForce)
{
    // clang-format off
    const char* blocks[] {
        "<TessaroEQ><PARAM id=\"distance\" value=\"er\" value=\"2.0\"/></TessaroEQ>",
        "<TessaroEQ><PARAM id=\"distance\" value=\"20.0\" value=\"90.0\"/></TessaroEQ>",
        "<TessaroEQ><PARAM id=\"distance\" id=\"freeField\" value=\"20.0\"/></TessaroEQ>",
    };
    // clang-format on

    for (const auto* xml : blocks)
    {
        SCOPED_TRACE (xml);
        TessaroAudioProcessor p;
        // The third block names id twice, so it also checks which parameter the child is taken as.
        test::restore (p, test::blockWithXml (xml));

        TessaroAudioProcessor again;
        // The reloaded processor must match p value for value, so the save reflects what is in
        // force and not the doubled text.
        test::restore (again, test::state (p));
        for (const auto& definition : TessaroParameters::table())
            EXPECT_EQ (test::get (again, definition.id), test::get (p, definition.id)) << definition.id;
    }
}

// Found by fuzzing: children that are no parameters of ours are kept as they
// came, but one with a control character in a value or a name that is no
// XML name was written back so that the next save could not be read at all:
// a host reopening that session got nothing back.
TEST (State, WhatIsKeptReadsBackAfterTheNextSave)
{
    // clang-format off
    const char xml[] = "<?xml version)\"1.0\" encoding\x09""\"UTF-8\"?> <TessaroEQ><PARAM id=\"qimingAcc`rancy \"value=\"70.0\"/>"
                       "<PARAM id=\"dtisance\" value=\"91.0\"/><PARAM id=\"fr(eField\" value=\"2.0\"/><PARAM id=\"louCut\" value=\"0.0\"/>"
                       "<PARAM id=\"mi\x15""crophone\" value=\"2.0\"/><PAR\xc0""\xb2"" id=\"wiodCover\" value=\"2.0\"/>"
                       "</TQQQQQQQQQQQQQQQQessaroEQ>";
    // clang-format on
    juce::MemoryOutputStream block;
    // MemoryOutputStream::writeInt writes little-endian, matching the header layout. The length
    // leaves out the array's own terminator, and the framing zero is written separately.
    block.writeInt ((int) TessaroAudioProcessor::stateBlockMagic);
    block.writeInt ((int) sizeof (xml) - 1);
    block.write (xml, sizeof (xml) - 1);
    block.writeByte (0);

    TessaroAudioProcessor p;
    // A value off its default must survive the damaged restore, the save and the reload.
    test::set (p, "distance", 30.0f);
    p.setStateInformation (block.getData(), (int) block.getDataSize());

    const auto saved = test::state (p);
    // The saved block must be accepted by the same reader the restore uses.
    ASSERT_NE (TessaroAudioProcessor::readStateBlock (saved.getData(), (int) saved.getSize()), nullptr);
    TessaroAudioProcessor again;
    test::restore (again, saved);
    for (const auto& definition : TessaroParameters::table())
        EXPECT_EQ (test::get (again, definition.id), test::get (p, definition.id)) << definition.id;
}

TEST (State, StoredValuesAreClampedSnappedOrDefaulted)
{
    struct Case
    {
        const char* id;
        const char* stored;
        // The value the parameter must hold after restoring the stored text.
        float expected;
    };
    // clang-format off
    const Case cases[] {
        { "distance",        "150",   100.0f },
        { "distance",        "-20",   0.0f },
        { "windCover",       "1.4",   1.0f },
        { "windCover",       "1.6",   2.0f },
        { "lowCut",          "0.2",   0.0f },
        { "microphone",      "1.4",   1.4f },
        { "freeField",       "nan",   35.0f },   // not a number: read as no value, so the default
        { "freeField",       "inf",   35.0f },
        { "freeField",       "1e999", 35.0f },
        { "freeField",       "abc",   35.0f },
        { "freeField",       "",      35.0f },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = '" + c.stored + "'");
        TessaroAudioProcessor p;
        // freeField is first set to 70, so an unusable value is seen to fall back to the default
        // 35 rather than being skipped.
        test::set (p, "freeField", 70.0f);
        test::restore (p, test::blockWithXml (juce::String ("<TessaroEQ><PARAM id=\"") + c.id + "\" value=\"" + c.stored + "\"/></TessaroEQ>"));
        EXPECT_FLOAT_EQ (test::get (p, c.id), c.expected);
        // Whatever text is stored, the value in force is a finite number.
        EXPECT_TRUE (std::isfinite (test::get (p, c.id)));
    }
}

TEST (State, DamagedBlocksAreIgnoredWithEveryValueKept)
{
    const auto good = test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"/></TessaroEQ>");

    // Writes the length field little-endian into bytes 4 to 7. Read as a signed int, 0x80000010 is
    // negative.
    auto withLength = [&] (juce::uint32 length) {
        auto block = good;
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = (juce::uint8) (length >> (8 * i));
        return block;
    };

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    // Only the header, with no text and no closing zero.
    const juce::MemoryBlock eightBytes (good.getData(), 8);
    // Byte 40 lies inside the XML text, eight header bytes in. The byte 0xff never occurs in
    // UTF-8.
    const auto badUtf8 = [&] { auto b = good; static_cast<juce::uint8*> (b.getData())[40] = 0xff; return b; }();

    // Found by fuzzing: the framework's UTF-8 check passes an overlong form
    // (C0 B2 for '2'), and its XML writer then saves it as bytes that are
    // no UTF-8, so the next save of the session would not read back.
    auto rawBlock = [] (const std::string& xml) {
        // Frames raw bytes without going through juce::String, so invalid UTF-8 reaches the reader
        // exactly as written.
        juce::MemoryOutputStream block;
        block.writeInt ((int) TessaroAudioProcessor::stateBlockMagic);
        block.writeInt ((int) xml.size());
        block.write (xml.data(), xml.size());
        block.writeByte (0);
        return block.getMemoryBlock();
    };
    const auto overlong = rawBlock ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"/><PAR\xc0\xb2 id=\"x\"/></TessaroEQ>");

    // Passed below as the whole block, header included. Only the array's terminator is dropped.
    static const char hangingBlock[] = "VC2!\x15"
                                       "\x01"
                                       "\x01"
                                       "\x15"
                                       "<?l xmversion)\"1.0\" encoding\x09"
                                       "\"UTF-8\"?> <TessaroEQ><PAVC2!\x15"
                                       "\x01"
                                       "\x01"
                                       "\x15"
                                       "<?xmRAM id=\"qimingAcc`rancy \"vall vnresoi)\"1.0\" encoding\x09"
                                       "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\"UTF-8\"?> \x09"
                                       "\"UTF-8\"?> <TessaroEQ><Tessarue=\"7o0";

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    // clang-format off
    const Case cases[] {
        { "empty",               juce::MemoryBlock() },
        { "eight bytes",         eightBytes },
        { "wrong magic",         wrongMagic },
        { "zero length",         withLength (0) },
        { "negative length",     withLength (0x80000010u) },
        { "bad UTF-8",           badUtf8 },
        { "an overlong form",    overlong },
        // Found by fuzzing: the framework's XML reader read past the end of
        // a block whose text ends inside a character reference.
        { "a reference cut by the end", rawBlock ("<TessaroEQ> value=\"2.0\" &&&#x") },
        { "a reference never ended", test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"/>&amp</TessaroEQ>") },
        { "bad XML",             test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"></TessaroEQ>") },
        { "not XML",             test::blockWithXml ("distance=80") },
        { "another root",        test::blockWithXml ("<Other><PARAM id=\"distance\" value=\"80.0\"/></Other>") },
        { "truncated",           juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        // Hostile blocks from a session file: the framework's XML reader
        // recurses per level and would overflow the stack; a huge block is
        // nothing a real state comes near.
        { "nested 30000 deep",   nestedBlock (30000) },
        { "nested 17 deep",      nestedBlock (17) },
        { "over 1 MB",           test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"/><Pad text=\""
                                                     + juce::String::repeatedString ("x", 1 << 20) + "\"/></TessaroEQ>") },
        // Found by fuzzing: the framework's XML reader looped for ever on
        // these 232 bytes (a host restoring them would hang).
        { "a declaration inside the document", juce::MemoryBlock (hangingBlock, sizeof (hangingBlock) - 1) },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordingProcessor p;
        // aimingAccurancy is moved off its default and calls is cleared, so any value a bad block
        // applied would show both as a notification and in the saved bytes.
        test::set (p, "aimingAccurancy", 64.0f);
        p.calls.clear();
        const auto before = test::state (p);

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_TRUE (p.calls.isEmpty());
        // Equal saves before and after mean that no parameter value changed and no kept child
        // changed.
        EXPECT_EQ (test::state (p), before);
    }

    TessaroAudioProcessor p;
    // Null data with a non-zero size leaves the defaults in place.
    p.setStateInformation (nullptr, 100);
    EXPECT_FLOAT_EQ (test::get (p, "distance"), 50.0f);
}

// Blocks that are unusual but intact are read: a length field running past
// the block reads what the block holds, and depth up to the bound is fine.
TEST (State, UnusualButIntactBlocksAreRead)
{
    const auto good = test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"/></TessaroEQ>");
    auto longLength = good;
    auto* bytes = static_cast<juce::uint8*> (longLength.getData());
    // The length now reads 0xffff, which is 65535 and far past the block. The reader still uses
    // the bytes the block holds.
    bytes[4] = 0xff;
    bytes[5] = 0xff;
    bytes[6] = 0x00;
    bytes[7] = 0x00;

    // 5000 siblings just under the root show that the limit is on depth and not on the number of
    // children.
    const auto manySiblings = test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"80.0\"/>"
                                                  + juce::String::repeatedString ("<n/>", 5000) + "</TessaroEQ>");

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    // clang-format off
    const Case cases[] {
        { "length past the end", longLength },
        { "nested 16 deep",      nestedBlock (16) },
        { "5000 siblings",       manySiblings },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TessaroAudioProcessor p;
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_FLOAT_EQ (test::get (p, "distance"), 80.0f);
    }
}

TEST (State, UnusableValuesAreReplacedOnlyInParameterChildrenAndSavedAsInForce)
{
    TessaroAudioProcessor p;
    test::set (p, "distance", 70.0f);
    test::restore (p, test::blockWithXml ("<TessaroEQ><PARAM id=\"distance\" value=\"nan\"/>"
                                          "<PARAM id=\"futureKnob\" value=\"abc\"/><Extra value=\"inf\"/></TessaroEQ>"));

    // The parameter takes its default and the next save says so, rather than
    // writing a child without a value.
    EXPECT_FLOAT_EQ (test::get (p, "distance"), 50.0f);
    // getFloatValue compares numerically, so the test does not depend on how the saved text
    // formats 50.
    EXPECT_EQ (savedValueOf (p, "distance").getFloatValue(), 50.0f);

    // Children that are not parameters are kept exactly as they came.
    EXPECT_EQ (savedValueOf (p, "futureKnob"), "abc");
    const auto block = test::state (p);
    const auto xml = TessaroAudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("Extra"), nullptr);
    // Extra's "inf" is kept as it came, because only PARAM children naming a parameter have their
    // values replaced.
    EXPECT_EQ (xml->getChildByName ("Extra")->getStringAttribute ("value"), "inf");
}

TEST (State, HostTextsAndUnits)
{
    TessaroAudioProcessor p;
    auto& distance = test::parameter (p, "distance");
    // The current-value text carries full precision, while getText with a length of 4 cuts it to
    // "50.0".
    EXPECT_EQ (distance.getCurrentValueAsText(), "50.0000000");
    EXPECT_EQ (distance.getLabel(), "%");
    EXPECT_EQ (distance.getText (distance.getValue(), 4), "50.0");
    // getValueForText returns a normalized 0 to 1 value, and mapping it back gives 12.5, so text
    // parsing and the range agree.
    EXPECT_FLOAT_EQ (distance.convertFrom0to1 (distance.getValueForText ("12.5")), 12.5f);

    test::set (p, "windCover", 2.0f);
    // windCover is shown as a whole number without decimals.
    EXPECT_EQ (test::parameter (p, "windCover").getCurrentValueAsText(), "2");

    struct Expected
    {
        const char* id;
        const char* name;
        int steps;
        bool discrete;
    };
    // 0x7fffffff is JUCE's default step count for continuous parameters. windCover has 3 steps (0,
    // 1, 2) and lowCut has 2, yet none of the parameters reports itself as discrete.
    const Expected table[] {
        { "microphone", "Microphone", 0x7fffffff, false },
        { "windCover", "Wind Cover", 3, false },
        { "lowCut", "Low Cut", 2, false },
        { "distance", "Distance", 0x7fffffff, false },
        { "aimingAccurancy", "Aim Inaccuracy Compensation", 0x7fffffff, false },
        { "freeField", "Free Field", 0x7fffffff, false },
    };

    const auto& params = p.getParameters();
    // Exactly six parameters, matched by index, so the host order must follow this table.
    ASSERT_EQ (params.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (table[i].id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->paramID, table[i].id);
        // A length of 100 is long enough that no name is shortened.
        EXPECT_EQ (param->getName (100), table[i].name);
        EXPECT_EQ (param->getNumSteps(), table[i].steps);
        EXPECT_EQ (param->isDiscrete(), table[i].discrete);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isBoolean());
    }
}
