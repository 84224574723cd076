/*
 * Frames messages as a length followed by JSON text, and takes them apart again from a descriptor
 * that may deliver them in pieces. The reader alternates between two stages, length and text. Its
 * place is kept in members, so a call that runs dry lets the next one resume mid-message.
 */
#include "ui/webview/HelperMessages.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ostrevane::webview
{

std::string encodeHelperMessage(const HelperMessage& message, std::size_t limit)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject;
    object->setProperty("cmd", message.cmd);
    object->setProperty("view", message.view);

    // Void params are left out; the reader's default for a missing property turns them back into
    // void.
    if (!message.params.isVoid())
        object->setProperty("params", message.params);

    const auto json = juce::JSON::toString(juce::var(object.get()), true);
    const auto length = json.getNumBytesAsUTF8();

    if (length > limit)
        return {};

    std::string bytes(sizeof(length) + length, '\0');
    std::memcpy(bytes.data(), &length, sizeof(length));
    std::memcpy(bytes.data() + sizeof(length), json.toRawUTF8(), length);
    return bytes;
}

HelperMessageReader::Outcome HelperMessageReader::readNext(HelperMessage& message)
{
    while (!finished)
    {
        const auto wanted = readingLength ? sizeof(lengthBytes) : text.size();

        // With 8 length bytes wanted, reads of 3 and 5 take `received` to 3, then 8. An empty text
        // wants 0 bytes and must skip the read, whose result of 0 would pass for the end of the
        // pipe.
        if (received < wanted)
        {
            auto* destination = readingLength ? reinterpret_cast<char*>(lengthBytes) : text.data();
            const auto got = read(fd, destination + received, wanted - received);

            if (got == 0)
            {
                finished = true;
                return Outcome::ended;
            }

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return Outcome::drained;

                finished = true;
                return Outcome::broken;
            }

            received += static_cast<std::size_t>(got);

            if (received < wanted)
                continue;
        }

        received = 0;

        if (readingLength)
        {
            std::size_t length = 0;
            std::memcpy(&length, lengthBytes, sizeof(length));

            // Checked before the buffer is sized, so a corrupt length never becomes a huge
            // allocation.
            if (length > maxBytes)
            {
                finished = true;
                return Outcome::broken;
            }

            text.assign(length, '\0');
            readingLength = false;
            continue;
        }

        readingLength = true;
        const auto parsed = juce::JSON::fromString(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
        text = {};

        if (parsed.getDynamicObject() == nullptr)
            continue;

        message.cmd = parsed.getProperty("cmd", {}).toString();
        message.view = static_cast<int>(parsed.getProperty("view", 0));
        message.params = parsed.getProperty("params", {});
        return Outcome::message;
    }

    // Reached only by calls made after the stream finished, even when it finished with `ended`.
    return Outcome::broken;
}

} // namespace ostrevane::webview
