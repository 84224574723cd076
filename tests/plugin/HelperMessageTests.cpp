#include "ui/webview/HelperMessages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace
{
using namespace ostrevane::webview;
using Outcome = HelperMessageReader::Outcome;

// A pipe whose reading end does not block, as both ends of the web view's channel are read.
struct Pipe
{
    int ends[2] = {-1, -1};

    Pipe()
    {
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    }
    ~Pipe() { closeWriter(), closeReader(); }

    void write(const std::string& bytes) const
    {
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriter() { closeEnd(1); }
    void closeReader() { closeEnd(0); }
    void closeEnd(int which)
    {
        if (ends[which] >= 0)
            ::close(std::exchange(ends[which], -1));
    }
};

std::string lengthOnly(std::size_t length)
{
    return std::string(reinterpret_cast<const char*>(&length), sizeof(length));
}

// What the helper and the host say to each other, including text that is not ASCII: a length counted in characters
// instead of bytes left the reader out of step for good after the first such message.
TEST(HelperMessages, MessagesArriveWholeAndInOrderWhateverTheirText)
{
    juce::DynamicObject::Ptr result = new juce::DynamicObject;
    result->setProperty("result",
                        juce::String::fromUTF8("Gain \xe2\x80\x94 +3 dB, F\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xb8"));
    const std::vector<HelperMessage> messages = {
        {1, "windowReady", "48234501"},
        {2, juce::String::fromUTF8("pageLoadHadNetworkError"),
         juce::String::fromUTF8("Die Seite konnte nicht geladen werden \xe2\x80\x93 \xc3\xa9\xc3\xa8")},
        {3, "invokeCallback", juce::var(result.get())},
        {0, "quit", {}},
        {7, "resource", juce::String::repeatedString("QUJD", 300000)},
    };

    Pipe channel;
    HelperMessageReader reader(channel.ends[0]);
    std::string stream;
    for (const auto& message : messages)
        stream += encodeHelperMessage(message);

    // Written in pieces that cut lengths and characters apart, read after each piece as the pipe gives them.
    std::vector<HelperMessage> received;
    for (std::size_t at = 0; at < stream.size();)
    {
        const auto piece = std::min<std::size_t>(at < 200 ? 3 : 4093, stream.size() - at);
        channel.write(stream.substr(at, piece));
        at += piece;
        HelperMessage message;
        Outcome status;
        while ((status = reader.readNext(message)) == Outcome::message)
            received.push_back(message);
        ASSERT_EQ(status, Outcome::drained);
    }

    ASSERT_EQ(received.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i)
    {
        EXPECT_EQ(received[i].view, messages[i].view);
        EXPECT_EQ(received[i].cmd, messages[i].cmd);
        EXPECT_EQ(juce::JSON::toString(received[i].params), juce::JSON::toString(messages[i].params)) << i;
        EXPECT_EQ(received[i].params.isVoid(), messages[i].params.isVoid());
    }
}

// The ends of a channel: the other side closing (at once, or in the middle of a message), a length no message has,
// and a text that is no message.
TEST(HelperMessages, EndsAndCorruptStreams)
{
    const auto whole = encodeHelperMessage({4, "pageFinishedLoading", "juce://juce.backend/"});
    struct Case
    {
        const char* what;
        std::string bytes;
        std::vector<Outcome> expected;
    };
    const Case cases[] = {
        {"closed with nothing sent", "", {Outcome::ended}},
        {"closed after a message", whole, {Outcome::message, Outcome::ended}},
        {"closed within a length", whole.substr(0, 5), {Outcome::ended}},
        {"closed within a text", whole.substr(0, whole.size() - 3), {Outcome::ended}},
        {"a length beyond the limit", lengthOnly(maxHelperMessageBytes + 1) + whole, {Outcome::broken}},
        {"a text that is not an object, then a message",
         lengthOnly(4) + "null" + lengthOnly(0) + whole,
         {Outcome::message, Outcome::ended}},
    };

    for (const auto& c : cases)
    {
        Pipe channel;
        channel.write(c.bytes);
        channel.closeWriter();
        HelperMessageReader reader(channel.ends[0]);
        std::vector<Outcome> seen;
        HelperMessage message;
        for (Outcome status = Outcome::message; status == Outcome::message;)
            seen.push_back(status = reader.readNext(message));
        EXPECT_EQ(seen, c.expected) << c.what;
        if (seen == c.expected && seen.size() > 1)
        {
            EXPECT_EQ(message.cmd, "pageFinishedLoading") << c.what;
        }
        EXPECT_EQ(reader.readNext(message), Outcome::broken) << c.what << ": nothing is read after the end";
    }

    // A message the reader would refuse is never sent; one at the limit is, and is read (with a small limit, which
    // the channel's 64 MiB would make slow to fill).
    const HelperMessage atLimit{2, "resource", juce::String(std::string(64, 'A'))};
    const auto bytes = encodeHelperMessage(atLimit, 1000);
    const auto textBytes = bytes.size() - sizeof(std::size_t);
    EXPECT_TRUE(encodeHelperMessage(atLimit, textBytes - 1).empty());
    Pipe channel;
    channel.write(bytes + lengthOnly(textBytes + 1));
    HelperMessageReader reader(channel.ends[0], textBytes);
    HelperMessage message;
    EXPECT_EQ(reader.readNext(message), Outcome::message);
    EXPECT_EQ(message.params.toString().length(), 64);
    EXPECT_EQ(reader.readNext(message), Outcome::broken) << "a length one byte over the limit";
}

} // namespace
