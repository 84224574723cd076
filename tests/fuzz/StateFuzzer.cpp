// setStateInformation on arbitrary bytes: a host hands back whatever its project file holds. Bytes that are no
// state change nothing; a state changes every parameter only to a finite value inside its range, and saving it
// again gives a state that restores to the same values. The saved-state reader's verdict, which the renderer reports,
// agrees with this target's own idea of a state, and its messages stay on one line.

#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "SavedState.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using ostrevane::plugin::numParameters;
using ostrevane::plugin::parameterIdsInOrder;
using ostrevane::plugin::PluginProcessor;

namespace
{
PluginProcessor* processor = nullptr;

using Values = std::array<float, numParameters>;

Values plainValues()
{
    Values values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = processor->parameters.getRawParameterValue(parameterIdsInOrder[i])->load();
    return values;
}

bool identical(const Values& a, const Values& b)
{
    return std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

void checkInRange(const Values& values, const char* when)
{
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto& range = processor->parameters.getParameterRange(parameterIdsInOrder[i]);
        const float value = values[i];
        FUZZ_CHECK(std::isfinite(value) && value >= range.start && value <= range.end, "%s: %s = %g outside %g..%g",
                   when, parameterIdsInOrder[i], static_cast<double>(value), static_cast<double>(range.start),
                   static_cast<double>(range.end));
    }
}

// Well-formed UTF-8 up to the first zero byte: each sequence decoded in full, then checked for overlong forms,
// surrogates and code points beyond U+10FFFF.
bool isUtf8(const uint8_t* text, int size)
{
    for (int i = 0; i < size && text[i] != 0;)
    {
        const uint8_t lead = text[i];
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xe  ? 3
                           : (lead >> 3) == 0x1e ? 4
                                                 : 0;
        if (length == 0 || i + length > size)
            return false;
        uint32_t codePoint = length == 1 ? lead : static_cast<uint32_t>(lead & (0x7f >> length));
        for (int k = 1; k < length; ++k)
        {
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (text[i + k] & 0x3fu);
        }
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// A saved state: JUCE's binary wrapping of an XML document whose root is the state type in any letter case. The
// text is checked for UTF-8 before JUCE parses it, since its parser overreads on broken sequences.
bool isSavedState(const uint8_t* data, int size)
{
    if (size <= 8 || std::memcmp(data, "VC2!", 4) != 0)
        return false;
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(data + 4));
    if (length <= 0)
        return false;
    const auto* text = reinterpret_cast<const char*>(data + 8);
    const int textSize = std::min(size - 8, length);
    if (!isUtf8(data + 8, textSize))
        return false;
    // JUCE's XML reader loops forever on a processing instruction inside an element: only the prolog may have one.
    const auto content = juce::String::fromUTF8(text, textSize);
    const std::string bytes = content.toStdString();
    size_t root = 0;
    while (root < bytes.size() && !(bytes[root] == '<' && bytes[root + 1] != '?' && bytes[root + 1] != '!'))
        ++root;
    if (bytes.find("<?", root) != std::string::npos)
        return false;
    const auto xml = juce::parseXML(content);
    return xml != nullptr && xml->getTagName().equalsIgnoreCase("OstrevaneFx");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // JUCE's message machinery, as in any host; never shut down, since static destruction at exit has no order.
    juce::initialiseJuce_GUI();
    processor = new PluginProcessor(); // lives for the whole run, so each input meets the values the last one left
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return -1;
    const int sizeInBytes = static_cast<int>(size);
    const auto before = plainValues();

    const bool isState = isSavedState(data, sizeInBytes);
    const auto reading = ostrevane::plugin::readSavedState(data, sizeInBytes);
    FUZZ_CHECK(reading.applies() == isState, "the reader %s a state that this target %s",
               reading.applies() ? "applies" : "rejects", isState ? "takes" : "refuses");
    FUZZ_CHECK(reading.applies() == reading.rejection.isEmpty(), "rejection '%s' with applies() %d",
               reading.rejection.toRawUTF8(), static_cast<int>(reading.applies()));
    auto messages = reading.droppedEntries;
    messages.add(reading.rejection);
    for (const auto& message : messages)
        FUZZ_CHECK(!message.containsAnyOf("\r\n"), "a message spans lines: %s", message.toRawUTF8());

    processor->setStateInformation(data, sizeInBytes);
    const auto after = plainValues();

    if (!isState)
    {
        FUZZ_CHECK(identical(before, after), "bytes that are no state changed the parameters");
        return 0;
    }

    checkInRange(after, "after a restore");

    // What was restored saves and restores again unchanged.
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto again = plainValues();
    for (size_t i = 0; i < again.size(); ++i)
        FUZZ_CHECK(std::abs(again[i] - after[i]) <= 1e-4f * (1.0f + std::abs(after[i])),
                   "%s: %g after a restore, %g after saving and restoring that", parameterIdsInOrder[i],
                   static_cast<double>(after[i]), static_cast<double>(again[i]));
    return 0;
}
