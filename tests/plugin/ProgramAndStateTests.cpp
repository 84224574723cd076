/*
 * Checks the two ways in which a whole set of parameters changes at once: choosing a factory
 * program and restoring a saved state. Small helpers read all values in layout order and save a
 * processor to bytes, so one processor can be compared with another or with a table. A saved state
 * is an eight-byte header, XML text and a closing zero; it carries the parameters but not the
 * program number. A refused state or a damaged entry has to leave the current values as they are.
 */
#include "TestSupport.h"

#include "SavedState.h"

using namespace ostrevane;

namespace
{
// Reads plain values, not normalised ones. The order is that of programValues, so an index means
// the same parameter in both; index 4 is the harmonic mode.
std::array<float, 11> allValues(plugin::PluginProcessor& processor)
{
    std::array<float, 11> values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = test::plain(processor, plugin::parameterIdsInOrder[i]);
    return values;
}

// The factory programs' values in layout order (the harmonic mode as its index).
constexpr std::array<std::array<float, 11>, 5> programValues{{
    {0.35f, 0.6f, 0.8f, 2.0f, 0.0f, 0.25f, 0.0f, -40.0f, 0.5f, 0.15f, 0.25f},
    {0.6f, 0.7f, 0.3f, 1.5f, 0.0f, 0.4f, 0.0f, -40.0f, 0.45f, 0.35f, 0.35f},
    {0.7f, 0.75f, 0.15f, 1.0f, 2.0f, 0.45f, 0.0f, -35.0f, 0.4f, 0.45f, 0.3f},
    {0.85f, 0.8f, 0.1f, 2.5f, 3.0f, 0.5f, 0.0f, -45.0f, 0.3f, 0.7f, 0.7f},
    {0.5f, 0.65f, 2.5f, 5.0f, 1.0f, 0.35f, 0.0f, -40.0f, 0.6f, 0.2f, 0.45f},
}};

juce::MemoryBlock saved(plugin::PluginProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}
} // namespace

TEST(Programs, NamesAndSelection)
{
    plugin::PluginProcessor processor;
    EXPECT_EQ(processor.getNumPrograms(), 5);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    const char* names[] = {"Natural Sustain", "Classic Rock Feedback", "Octave Squeal", "Harmonic Chaos",
                           "Ambient Drone"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(processor.getProgramName(i), names[i]);
    // An index past either end gives an empty name, not the name of the nearest program.
    EXPECT_EQ(processor.getProgramName(5), "");
    EXPECT_EQ(processor.getProgramName(-1), "");

    for (int index = 0; index < 5; ++index)
    {
        SCOPED_TRACE(index);
        processor.setCurrentProgram(index);
        EXPECT_EQ(processor.getCurrentProgram(), index);
        const auto& expected = programValues[static_cast<size_t>(index)];
        const auto actual = allValues(processor);
        // The small tolerance leaves room for rounding when a value passes through the normalised
        // scale.
        for (size_t i = 0; i < 11; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-6f) << plugin::parameterIdsInOrder[i];
    }

    processor.setCurrentProgram(2);
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(processor.parameters.getParameter("harmonic_mode"));
    EXPECT_EQ(choice->getCurrentChoiceName(), "Octave");
    EXPECT_NEAR(test::plain(processor, "attack"), 0.15f, 1e-6f);
    EXPECT_EQ(test::plain(processor, "gate_threshold"), -35.0f);
}

TEST(Programs, InvalidIndicesRenameAndLaterMoves)
{
    plugin::PluginProcessor processor;
    processor.setCurrentProgram(4);
    const auto before = allValues(processor);
    // One past the end, one before the start, far outside, and the smallest int, which has no
    // positive counterpart. Each must leave both the program number and the values exactly as they
    // were.
    for (int bad : {5, -1, 1000, std::numeric_limits<int>::min()})
    {
        processor.setCurrentProgram(bad);
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_EQ(allValues(processor), before);
    }
    // Renaming is accepted without effect: the factory names are fixed.
    processor.changeProgramName(4, "Mine");
    EXPECT_EQ(processor.getProgramName(4), "Ambient Drone");

    test::setPlain(processor, "mix", 0.9f);
    // Moving a parameter away from the program's value does not deselect the program.
    EXPECT_EQ(processor.getCurrentProgram(), 4);

    // A restore sets the parameters but keeps the current program.
    plugin::PluginProcessor other;
    // No program was chosen on this instance, so its state holds the defaults. They differ from
    // program 4, for example a mix of 0.5 against 0.35, so the restore has something to change.
    const auto bytes = saved(other);
    processor.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    EXPECT_EQ(processor.getCurrentProgram(), 4);
    const auto restored = allValues(processor), expected = allValues(other);
    for (size_t i = 0; i < restored.size(); ++i)
        EXPECT_NEAR(restored[i], expected[i], 1e-6f) << plugin::parameterIdsInOrder[i];
}

TEST(State, ByteLayout)
{
    plugin::PluginProcessor processor;
    const auto bytes = saved(processor);
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    // Asserted first because the fixed offsets below read the header; more than nine bytes also
    // means there is some text.
    ASSERT_GT(bytes.getSize(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "VC2!");
    // The length is stored low byte first, and putting it together byte by byte gives the same
    // result on any machine. The cast keeps the top byte from being shifted into the sign bit of
    // an int.
    const uint32_t length = data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint32_t>(data[7]) << 24);
    // Nine bytes are not text: four of magic, four of length and the closing zero.
    EXPECT_EQ(length, bytes.getSize() - 9);
    EXPECT_EQ(data[bytes.getSize() - 1], 0);

    const auto xml =
        juce::parseXML(juce::String::fromUTF8(reinterpret_cast<const char*>(data + 8), static_cast<int>(length)));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "OstrevaneFx");
    EXPECT_EQ(xml->getNumChildElements(), 11);
    juce::StringArray ids;
    // The IDs are gathered first and looked up afterwards, so the order of the entries is left
    // open. With 11 entries and 11 different IDs found, none can be missing or doubled.
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "PARAM");
        EXPECT_TRUE(child->hasAttribute("value"));
        ids.add(child->getStringAttribute("id"));
    }
    for (const auto* id : plugin::parameterIdsInOrder)
        EXPECT_TRUE(ids.contains(id)) << id;
}

TEST(State, RoundTripIntoAnotherInstance)
{
    plugin::PluginProcessor source;
    source.setCurrentProgram(3);
    test::setPlain(source, "mix", 0.73f);
    test::setPlain(source, "gate_threshold", -52.5f);
    const auto bytes = saved(source);

    plugin::PluginProcessor target;
    target.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    // No tolerance here: the very same floats must come back out of the saved text.
    EXPECT_EQ(allValues(target), allValues(source));
    // The source stood at program 3, but the target keeps its own number because the state does
    // not carry one.
    EXPECT_EQ(target.getCurrentProgram(), 0);
}

// States saved by release 1.0.1 (its renderer's --state-out): a fresh instance, and program 2 with the mix, the output
// gain and the gate moved. Each loads to the values it was saved with, and the same settings save to the same bytes.
TEST(State, StatesSavedByRelease101LoadAndSaveAlike)
{
    struct Case
    {
        const char* file;
        int program; // -1: none selected
        // Applied after the program, in plain units; the array below is the outcome of both. In
        // the second case program 2 supplies 0.45, 0 and -35 for the mix, gain and gate, and the
        // moves turn them into 0.73, -6.5 and -52.5.
        std::vector<std::pair<const char*, float>> moves;
        std::array<float, 11> values;
    };
    const Case cases[] = {
        {"saved-state-1.0.1-defaults.bin",
         -1,
         {},
         {0.5f, 0.6f, 0.4f, 1.2f, 0.0f, 0.5f, 0.0f, -40.0f, 0.5f, 0.35f, 0.35f}},
        {"saved-state-1.0.1-program-2-edited.bin",
         2,
         {{"mix", 0.73f}, {"output_gain", -6.5f}, {"gate_threshold", -52.5f}},
         {0.7f, 0.75f, 0.15f, 1.0f, 2.0f, 0.73f, -6.5f, -52.5f, 0.4f, 0.45f, 0.3f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        juce::MemoryBlock fixture;
        ASSERT_TRUE(
            juce::File(OSTREVANE_SOURCE_DIR "/tests/plugin/fixtures").getChildFile(c.file).loadFileAsData(fixture));

        plugin::PluginProcessor loaded;
        loaded.setStateInformation(fixture.getData(), static_cast<int>(fixture.getSize()));
        const auto values = allValues(loaded);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], c.values[i], 1e-6f) << plugin::parameterIdsInOrder[i];
        // As text, so that a failure shows the two documents.
        const auto asText = [](const juce::MemoryBlock& block)
        { return std::string(static_cast<const char*>(block.getData()), block.getSize()); };
        // Loading and saving again must give the file back byte for byte, so a restore may not
        // round, reorder or add anything.
        EXPECT_EQ(asText(saved(loaded)), asText(fixture));

        plugin::PluginProcessor set;
        // The second way to the same bytes: settings made by calls instead of loaded. The program
        // has to come first, since choosing it later would overwrite the moves.
        if (c.program >= 0)
            set.setCurrentProgram(c.program);
        for (const auto& [id, value] : c.moves)
            test::setPlain(set, id, value);
        EXPECT_EQ(asText(saved(set)), asText(fixture));
    }
}

TEST(State, RejectedInputsChangeNothing)
{
    plugin::PluginProcessor source;
    source.setCurrentProgram(1);
    const auto good = saved(source);
    // Skips the eight header bytes and leaves out the closing zero, hence the 9.
    const auto goodText =
        juce::String::fromUTF8(static_cast<const char*>(good.getData()) + 8, static_cast<int>(good.getSize()) - 9);

    // Puts edited XML back under a correct header and length, so that a refusal is due to the text
    // alone. The text must still parse, because the parsed document is dereferenced at once.
    const auto wrap = [](const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(text), block);
        return block;
    };
    juce::MemoryBlock wrongMagic(good);
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    // The header still announces the full length, while about half of the bytes are gone.
    juce::MemoryBlock truncated(good.getData(), good.getSize() / 2);
    juce::MemoryBlock eight(good.getData(), 8);
    juce::MemoryBlock zeroLength(good);
    // Only the length field is cleared; the text behind it stays in place.
    for (int i = 4; i < 8; ++i)
        static_cast<char*>(zeroLength.getData())[i] = 0;

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    const Case cases[] = {
        {"empty", juce::MemoryBlock()},
        {"eight bytes", eight},
        {"wrong magic", wrongMagic},
        {"zero length", zeroLength},
        {"truncated XML", truncated},
        {"wrong root", wrap(goodText.replace("OstrevaneFx", "SomethingElse"))},
        {"plain text", juce::MemoryBlock("not a state at all", 18)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        plugin::PluginProcessor target;
        // Both values are off their defaults, so a rejected state that reset the parameters would
        // be noticed as well as one that was applied.
        test::setPlain(target, "mix", 0.11f);
        test::setPlain(target, "harmonic_mode", 3.0f);
        const auto before = allValues(target);
        target.setStateInformation(c.bytes.getData(), static_cast<int>(c.bytes.getSize()));
        EXPECT_EQ(allValues(target), before);
    }

    // The root's letter case does not matter.
    plugin::PluginProcessor target;
    const auto lower = wrap(goodText.replace("OstrevaneFx", "ostrevanefx"));
    target.setStateInformation(lower.getData(), static_cast<int>(lower.getSize()));
    EXPECT_EQ(allValues(target), allValues(source));
    const auto resaved = saved(target);
    // The text is read up to its closing zero, without a length. The new save has the processor's
    // own spelling of the root, not the one it was restored from.
    EXPECT_TRUE(juce::String::fromUTF8(static_cast<const char*>(resaved.getData()) + 8).contains("<OstrevaneFx"));
}

TEST(State, MissingAndDamagedEntriesKeepTheirValues)
{
    // Three entries are damaged, each in another way, wander has none, and only growl is good.
    const juce::String text = "<OstrevaneFx><PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"attack\" value=\"2\" "
                              "value=\"3\"/><PARAM id=\"gate_threshold\" value=\"1e99999\"/>"
                              "<PARAM id=\"growl\" value=\"0.9\"/></OstrevaneFx>";
    juce::MemoryBlock bytes;
    // The header is put together by hand so that the text goes in exactly as written, repeated
    // attribute included, without passing through an XML writer.
    bytes.append("VC2!", 4);
    // Stored low byte first on any machine. The length leaves out the closing zero, which the + 1
    // below appends with the text.
    const auto length = juce::ByteOrder::swapIfBigEndian(static_cast<uint32_t>(text.getNumBytesAsUTF8()));
    bytes.append(&length, 4);
    bytes.append(text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);

    const auto reading = plugin::readSavedState(bytes.getData(), static_cast<int>(bytes.getSize()));
    // Damaged entries are dropped one by one and do not reject the state as a whole.
    ASSERT_TRUE(reading.applies()) << reading.rejection;
    // The reports come in the order of the entries. 1e99999 is written as a number but is too
    // large for a floating-point value, so it is dropped like the nan.
    EXPECT_EQ(reading.droppedEntries.joinIntoString("|"),
              "\"mix\": value \"nan\" is not a finite number|"
              "\"attack\": attribute \"value\" given twice|"
              "\"gate_threshold\": value \"1e99999\" is not a finite number");

    // The values differ from the defaults, so keeping them can be told from a reset: the mix stays
    // at 0.11 and does not go to 0.5.
    plugin::PluginProcessor target;
    test::setPlain(target, "mix", 0.11f);
    test::setPlain(target, "attack", 0.7f);
    test::setPlain(target, "gate_threshold", -30.0f);
    test::setPlain(target, "wander", 0.77f); // no entry at all
    target.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    EXPECT_FLOAT_EQ(test::plain(target, "mix"), 0.11f);
    EXPECT_FLOAT_EQ(test::plain(target, "attack"), 0.7f);
    EXPECT_FLOAT_EQ(test::plain(target, "gate_threshold"), -30.0f);
    EXPECT_FLOAT_EQ(test::plain(target, "wander"), 0.77f);
    EXPECT_FLOAT_EQ(test::plain(target, "growl"), 0.9f);
}

TEST(State, RestoreRampsMixOver20Milliseconds)
{
    auto processor = test::makeProcessor(1, 1, 48000.0, 960);
    test::setPlain(*processor, "mix", 0.0f);
    // Fixes the smoother's start at mix 0; the restore below then only sets a new target.
    processor->prepareToPlay(48000.0, 960);
    plugin::PluginProcessor source;
    test::setPlain(source, "mix", 1.0f);
    const auto bytes = saved(source);
    processor->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));

    juce::AudioBuffer<float> buffer(1, 960);
    // 0.003 is less than half the default gate of -40 dB, or 0.01, so the tone stays silent and
    // only the dry part is heard.
    for (int i = 0; i < 960; ++i)
        buffer.setSample(0, i, 0.003f);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    // The first sample is one step of 960 into the ramp, so nearly all of the dry signal is still
    // there. At index 959 the mix is exactly 1 and the dry part is gone.
    EXPECT_GT(buffer.getSample(0, 0), 0.0f);   // not at once
    EXPECT_EQ(buffer.getSample(0, 959), 0.0f); // there after 960 samples
}
