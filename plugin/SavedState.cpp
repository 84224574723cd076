#include "SavedState.h"

#include "Parameters.h"

#include <cmath>
#include <string_view>

namespace ostrevane::plugin
{
namespace
{
// True when the bytes up to the first zero byte (or all of them) are well-formed UTF-8. JUCE's XML reader steps
// over as many bytes as a lead byte announces without looking at them, so a stray lead byte near the end of a
// damaged state would make it read past the end of its buffer.
bool isWellFormedUtf8(const uint8_t* text, size_t size) noexcept
{
    for (size_t i = 0; i < size && text[i] != 0;)
    {
        const uint8_t lead = text[i];
        size_t extra = 0;
        uint8_t low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2, low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3, low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
        else
            return false;
        if (extra > size - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const uint8_t next = text[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// True unless a processing instruction ("<?...?>") comes after the root element's start: JUCE's XML reader loops
// forever on one inside an element's content. Our own states have one only before the root, the XML declaration.
bool hasNoProcessingInstructionInContent(const uint8_t* text, size_t size) noexcept
{
    std::string_view content(reinterpret_cast<const char*>(text), size);
    content = content.substr(0, content.find('\0'));
    // The root starts at the first "<" that opens neither a processing instruction nor a declaration or comment.
    auto root = content.find('<');
    while (root != std::string_view::npos && root + 1 < content.size() &&
           (content[root + 1] == '?' || content[root + 1] == '!'))
        root = content.find('<', root + 1);
    return root == std::string_view::npos || content.find("<?", root) == std::string_view::npos;
}

// A decimal number as the state's writer gives it: sign, digits with an optional fraction, and an exponent of a few
// digits at most. JUCE's reader of numbers overflows a signed integer on an exponent of many digits.
bool isPlainNumber(const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    const auto digits = [&p]
    {
        int count = 0;
        for (; p.isDigit(); ++p)
            ++count;
        return count;
    };
    if (*p == '-' || *p == '+')
        ++p;
    int mantissa = digits();
    if (*p == '.')
    {
        ++p;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        const int exponent = digits();
        if (exponent == 0 || exponent > 4)
            return false;
    }
    return p.isEmpty();
}

// Text from the state quoted in a message: short, and on one line whatever the state holds.
juce::String quoted(const juce::String& text)
{
    constexpr int longest = 32;
    juce::String shown;
    for (auto p = text.getCharPointer(); !p.isEmpty() && shown.length() < longest; ++p)
        shown += *p < 0x20 || *p == 0x7f ? juce::juce_wchar('?') : *p;
    return "\"" + shown + (text.length() > longest ? "...\"" : "\"");
}

// Why an entry must be dropped, or nothing. An entry whose value is no plain, finite number ("nan" in a damaged or
// hand-edited project) would reach the audio callback as NaN or trip JUCE's number reader, and one with an
// attribute given twice is read differently by the XML and the tree code.
juce::String damage(const juce::XmlElement& entry)
{
    for (int i = 0; i < entry.getNumAttributes(); ++i)
    {
        const auto& name = entry.getAttributeName(i);
        const auto& value = entry.getAttributeValue(i);
        if (name == "value" && (!isPlainNumber(value) || !std::isfinite(value.getDoubleValue())))
            return "value " + quoted(value) + " is not a finite number";
        for (int j = 0; j < i; ++j)
            if (entry.getAttributeName(j) == name)
                return "attribute " + quoted(name) + " given twice";
    }
    return {};
}

juce::String describe(const juce::XmlElement& entry)
{
    return entry.hasAttribute("id") ? quoted(entry.getStringAttribute("id")) : "<" + quoted(entry.getTagName()) + ">";
}
} // namespace

void writeSavedState(const juce::ValueTree& state, juce::MemoryBlock& destination)
{
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary(*xml, destination);
}

SavedStateReading readSavedState(const void* data, int sizeInBytes, const juce::ValueTree& current)
{
    SavedStateReading reading;
    const auto reject = [&reading](const juce::String& why)
    {
        reading.rejection = why;
        return reading;
    };

    // The header as JUCE's getXmlFromBinary reads it: it yields nothing in each of these cases.
    if (data == nullptr || sizeInBytes <= 8)
        return reject("holds " + juce::String(juce::jmax(0, sizeInBytes)) + " bytes, too few for a saved state");
    if (juce::ByteOrder::littleEndianInt(data) != juce::ByteOrder::littleEndianInt("VC2!"))
        return reject("does not start with the mark \"VC2!\"");
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return reject("announces no XML text");

    // Text that JUCE's XML reader cannot take safely is never one of our states: damaged data, ignored like any.
    const auto* text = static_cast<const uint8_t*>(data) + 8;
    const auto available = sizeInBytes - 8;
    const auto size = static_cast<size_t>(juce::jmin(available, length));
    if (!isWellFormedUtf8(text, size))
        return reject("holds text that is not well-formed UTF-8");
    if (!hasNoProcessingInstructionInContent(text, size))
        return reject("holds a processing instruction (\"<?\") inside its root element");

    const auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return reject(length > available ? "is truncated: its header announces " + juce::String(length) +
                                               " bytes of XML text, " + juce::String(available) + " follow"
                                         : juce::String("holds text that is not well-formed XML"));
    if (!xml->getTagName().equalsIgnoreCase(stateType))
        return reject("has the root element <" + quoted(xml->getTagName()).unquoted() + ">, not <" +
                      juce::String(stateType) + ">");

    // A damaged entry is dropped, so that its parameter keeps its value as if the entry were missing. The container
    // reads a value from any child with an id, whatever its tag, so all are checked.
    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (const auto why = damage(*child); why.isNotEmpty())
        {
            reading.droppedEntries.add(describe(*child) + ": " + why);
            xml->removeChildElement(child, true);
        }
        child = next;
    }

    // A root in other letter case is accepted; the container keeps its own spelling of the type.
    xml->setTagName(stateType);
    reading.tree = juce::ValueTree::fromXml(*xml);
    if (!reading.applies())
        return reject("cannot be read as a parameter tree");

    // The container matches entries to parameters by id, whatever their tag.
    const juce::Identifier id("id");
    for (const auto& entry : current)
    {
        const auto entryId = entry.getProperty(id).toString();
        const auto restored = [&]
        {
            for (const auto& child : reading.tree)
                if (child.getProperty(id).toString() == entryId)
                    return true;
            return false;
        };
        if (entryId.isNotEmpty() && !restored())
            reading.tree.appendChild(entry.createCopy(), nullptr);
    }
    return reading;
}

} // namespace ostrevane::plugin
