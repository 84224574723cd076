/*
 * Opens a WAV, AIFF or FLAC recording and hands out its samples block by block, throwing
 * InputRefused for what it cannot read faithfully. The constructor opens the source twice:
 * HeaderCheck parses the first stream itself and returns a Header, then JUCE's reader for that
 * format is built on the second and has to agree with the Header. After that readNext moves
 * forward through the frames, keeping its place in `position`. For WAV and AIFF it relies on
 * WatchedStream to notice a file that ends early, while a FLAC stream has been decoded once during
 * the check.
 */
#include "AudioInput.h"

#include "FlacInput.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace ostrevane::tools
{
namespace
{
// Both bounds are accepted, in hertz.
constexpr double lowestRate = 1000.0, highestRate = 768000.0;

// Assembles the number byte by byte, so the result does not depend on the machine's byte order or
// on alignment: 0x34 0x12 gives 0x1234.
uint32_t le16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p)
{
    return le16(p) | le16(p + 2) << 16;
}
uint64_t le64(const uint8_t* p)
{
    // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}
uint32_t be16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p)
{
    return be16(p) << 16 | be16(p + 2);
}

// Compares exactly four bytes, so shorter identifiers must be padded as they are in the file: "fmt
// " and "cue ".
bool is(const uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

// A chunk's name for a message: anything unprintable shown as "?", so that the message stays one line.
juce::String chunkName(const uint8_t* p)
{
    juce::String name;
    for (int i = 0; i < 4; ++i)
        name += p[i] >= 0x20 && p[i] < 0x7f ? static_cast<char>(p[i]) : '?';
    return "'" + name + "'";
}

// The WAV chunks JUCE's reader parses; it stops at an empty chunk of any other kind.
bool isKnownToJuce(const uint8_t* chunk)
{
    for (const char* id : {"bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn"})
        if (is(chunk, id))
            return true;
    return false;
}

// What the header says, in the terms JUCE's readers use.
struct Header
{
    // One of "WAV", "AIFF" and "FLAC". The constructor picks the JUCE format by this text and
    // takes anything but the first two as FLAC.
    juce::String format;
    int channels = 0;
    unsigned bits = 0;
    bool isFloat = false;
    double sampleRate = 0.0;
    // Counted per channel, so a stereo frame is one frame of two samples.
    juce::int64 frames = 0;
};

// Walks a file's structure by absolute positions. Each problem leaves through refuse(), so a
// Header that is returned has passed every check for its format. The stream is only referenced and
// must outlive the object.
class HeaderCheck
{
public:
    // JUCE streams report a negative length when it is unknown. That becomes 0, which makes every
    // read fail, and the file is refused.
    HeaderCheck(juce::InputStream& source, const juce::String& fileName)
        : stream(source), name(fileName), size(std::max<juce::int64>(0, source.getTotalLength()))
    {
    }

    Header run()
    {
        // Stays zeroed when the file has fewer than twelve bytes, so no signature can match by
        // chance.
        uint8_t head[12]{};
        const bool full = read(0, head, 12);
        if (full && (is(head, "RIFF") || is(head, "RF64")) && is(head + 8, "WAVE"))
            return wav(head);
        if (full && is(head, "FORM") && (is(head + 8, "AIFF") || is(head + 8, "AIFC")))
            return aiff(head);
        // libFLAC skips an ID3v2 tag in front of the stream.
        if (size >= 4 && (is(head, "fLaC") || std::memcmp(head, "ID3", 3) == 0))
            return flac();
        refuse("is not a WAV, AIFF or FLAC file");
    }

private:
    juce::InputStream& stream;
    juce::String name;
    juce::int64 size;

    // Puts the file's name in front, so `problem` must continue the sentence, as in "has two
    // 'data' chunks". Being noreturn, it lets callers such as run() end without returning a value.
    [[noreturn]] void refuse(const juce::String& problem) const { throw InputRefused{name + " " + problem}; }

    // Succeeds only when all `count` bytes were read. The bound is subtracted from the size rather
    // than added to the position, so that a large position cannot overflow.
    bool read(juce::int64 position, uint8_t* destination, int count)
    {
        if (position < 0 || position > size - count || !stream.setPosition(position))
            return false;
        return stream.read(destination, count) == count;
    }

    void checkLayout(int channels, double sampleRate)
    {
        if (channels < 1 || channels > 2)
            refuse("has " + juce::String(channels) + " channels; only mono and stereo are supported");
        // Written as a negated range, so that a NaN is refused as well.
        if (!(sampleRate >= lowestRate && sampleRate <= highestRate))
            refuse("has a sample rate of " + juce::String(sampleRate, 0) + " Hz; " + juce::String(lowestRate, 0) +
                   " to " + juce::String(highestRate, 0) + " Hz are supported");
    }

    [[noreturn]] void refuseSampleSize(unsigned bits) const
    {
        refuse("has an unsupported sample size of " + juce::String(bits) + " bits");
    }

    // The announced frames must be in the file: a reader would otherwise read silence past its end, or allocate and
    // loop for what it announces.
    void checkLength(uint64_t announcedFrames, uint64_t bytesPresent, unsigned bytesPerFrame) const
    {
        // Only whole frames count: 10 bytes at 4 per frame hold 2. bytesPerFrame must not be 0,
        // which the callers ensure by demanding the format chunk first.
        const uint64_t framesPresent = bytesPresent / bytesPerFrame;
        if (announcedFrames > framesPresent)
            refuse("is truncated: its header announces " + juce::String(static_cast<juce::uint64>(announcedFrames)) +
                   " frames, the file holds " + juce::String(static_cast<juce::uint64>(framesPresent)));
        // The callers cast the count to a signed 64-bit number once this returns.
        if (announcedFrames > static_cast<uint64_t>(std::numeric_limits<juce::int64>::max()))
            refuse("announces more frames than can be counted");
    }

    // `body` must not lie beyond the end of the file, or the difference would turn into a huge
    // unsigned number. The callers have read the chunk's header, so it does not.
    void checkChunkInFile(const uint8_t* chunk, juce::int64 body, uint64_t length) const
    {
        if (static_cast<uint64_t>(size - body) < length)
            refuse("is damaged: its " + chunkName(chunk) + " chunk runs past the end of the file");
    }

    // RIFF/WAVE and RF64, walked as JUCE's reader walks them: the chunks inside the RIFF size, the last chunk's
    // pad byte optional.
    Header wav(const uint8_t* head)
    {
        Header header;
        header.format = "WAV";
        const bool rf64 = is(head, "RF64");
        juce::int64 position = 12;
        uint64_t riffSize = le32(head + 4), rf64DataSize = 0;
        if (rf64)
        {
            // Eight bytes of chunk header and the 28 that every 'ds64' body has. The 64-bit RIFF
            // and data sizes in it replace the 32-bit fields, which are too small for such files.
            uint8_t ds64[36];
            if (!read(12, ds64, 36) || !is(ds64, "ds64") || le32(ds64 + 4) < 28)
                refuse("is damaged: an RF64 file without its 'ds64' chunk");
            const uint32_t length = le32(ds64 + 4);
            checkChunkInFile(ds64, 20, length);
            riffSize = le64(ds64 + 8);
            rf64DataSize = le64(ds64 + 16);
            // The walk starts after this chunk, with a pad byte if its length is odd.
            position = 20 + static_cast<juce::int64>(length) + (length & 1);
        }
        // The RIFF size does not count the first 8 bytes: 1036 means an end at 1044. Taking the
        // minimum before the cast keeps a huge RF64 size from overflowing. The result may lie up
        // to 8 bytes past the file, so the loop limits it again.
        const juce::int64 end = static_cast<juce::int64>(std::min<uint64_t>(riffSize, static_cast<uint64_t>(size))) + 8;

        bool haveFormat = false, haveData = false;
        unsigned blockAlign = 0;
        while (position < std::min(end, size) && position <= size - 8)
        {
            uint8_t chunk[8];
            if (!read(position, chunk, 8))
                break;
            const uint32_t length = le32(chunk + 4);
            const juce::int64 body = position + 8;
            // How far to step over the chunk. It differs from the 32-bit length only for the audio
            // of an RF64 file.
            uint64_t extent = length;
            if (is(chunk, "data"))
            {
                // Without the format, blockAlign is still 0 and the divisions below would fail.
                if (!haveFormat)
                    refuse("has its 'data' chunk before its 'fmt ' chunk");
                if (haveData)
                    refuse("has two 'data' chunks");
                haveData = true;
                const uint64_t dataSize = rf64 ? rf64DataSize : length;
                if (rf64 && rf64DataSize > 0)
                    extent = rf64DataSize;
                // This takes the place of checkChunkInFile for the audio, so a cut-off file is
                // reported in frames. With 1000 bytes announced at 4 per frame and 600 in the
                // file, it says 250 against 150.
                checkLength(dataSize / blockAlign, static_cast<uint64_t>(size - body), blockAlign);
                header.frames = static_cast<juce::int64>(dataSize / blockAlign);
            }
            else
            {
                checkChunkInFile(chunk, body, length);
                if (is(chunk, "fmt "))
                {
                    if (haveFormat)
                        refuse("has two 'fmt ' chunks");
                    haveFormat = true;
                    blockAlign = format(body, length, header);
                }
                else if (length == 0 && !isKnownToJuce(chunk))
                    break; // where JUCE's reader stops looking
            }
            // Ends the walk before the sum below could overflow. It also applies to an RF64 file
            // whose 'ds64' gives no data size, if the chunk's own length is a placeholder such as
            // 0xffffffff.
            if (extent > static_cast<uint64_t>(size))
                break;
            // Chunks are padded to an even length: one of 5 bytes takes 6.
            position = body + static_cast<juce::int64>(extent + (extent & 1));
        }
        // Tested after the loop, because the walk can end early in several ways without having met
        // either chunk.
        if (!haveFormat)
            refuse("has no 'fmt ' chunk");
        if (!haveData)
            refuse("has no 'data' chunk");
        return header;
    }

    // The 'fmt ' chunk; returns the bytes per frame.
    unsigned format(juce::int64 body, uint32_t length, Header& header)
    {
        uint8_t fmt[40]{};
        // A plain chunk has 16 bytes, an extensible one 40. Shorter ones leave the rest of the
        // buffer zero, and bytes beyond 40 are ignored.
        if (length < 16 || !read(body, fmt, static_cast<int>(std::min<uint32_t>(length, 40))))
            refuse("is damaged: its 'fmt ' chunk is too short");
        uint32_t tag = le16(fmt);
        if (tag == 0xfffe)
        {
            // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID's first field is the format tag, the rest is fixed.
            static constexpr uint8_t guidRest[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                     0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
            if (length < 40)
                refuse("is damaged: its extensible 'fmt ' chunk is too short");
            // The sub-format GUID lies at bytes 24 to 39. Once its last twelve match, its first
            // four can be read as an ordinary format tag, which is then checked like any other.
            if (std::memcmp(fmt + 28, guidRest, sizeof(guidRest)) != 0)
                refuse("uses an unsupported WAV sub-format");
            tag = le32(fmt + 24);
        }
        if (tag != 1 && tag != 3)
            refuse("uses WAV format " + juce::String::toHexString(static_cast<int>(tag)) +
                   "; only PCM (1) and IEEE float (3) are supported");
        header.channels = static_cast<int>(le16(fmt + 2));
        header.sampleRate = le32(fmt + 4);
        header.bits = le16(fmt + 14);
        header.isFloat = tag == 3;
        checkLayout(header.channels, header.sampleRate);
        const bool supported = header.isFloat
                                   ? header.bits == 32
                                   : header.bits == 8 || header.bits == 16 || header.bits == 24 || header.bits == 32;
        if (!supported)
            refuseSampleSize(header.bits);
        // Two channels of 24 bits take 2 * 24 / 8 = 6 bytes. The layout and size checks above
        // guarantee that this is at least 1, so wav() can divide by it.
        const unsigned bytesPerFrame = static_cast<unsigned>(header.channels) * header.bits / 8;
        const unsigned blockAlign = le16(fmt + 12);
        // Refuses samples padded into wider containers too, such as 24-bit stereo stored in 8
        // bytes per frame.
        if (blockAlign != bytesPerFrame)
            refuse("has a block alignment of " + juce::String(blockAlign) + " bytes; " + juce::String(header.channels) +
                   " channel(s) of " + juce::String(header.bits) + " bits take " + juce::String(bytesPerFrame));
        return bytesPerFrame;
    }

    // AIFF and AIFF-C: uncompressed big- or little-endian integers, or 32-bit floats.
    Header aiff(const uint8_t* head)
    {
        Header header;
        header.format = "AIFF";
        // As in WAV, the size in the header leaves out the first 8 bytes, and the file's own
        // length limits it.
        const juce::int64 end =
            static_cast<juce::int64>(std::min<uint64_t>(be32(head + 4), static_cast<uint64_t>(size))) + 8;
        juce::int64 position = 12;
        bool haveCommon = false, haveData = false;
        uint64_t announcedFrames = 0;
        unsigned bytesPerFrame = 0;
        while (position < std::min(end, size) && position <= size - 8)
        {
            uint8_t chunk[8];
            if (!read(position, chunk, 8))
                break;
            const uint32_t length = be32(chunk + 4);
            const juce::int64 body = position + 8;
            if (is(chunk, "SSND"))
            {
                // The frame count and the frame size that the length check needs both come from
                // 'COMM'.
                if (!haveCommon)
                    refuse("has its 'SSND' chunk before its 'COMM' chunk");
                if (haveData)
                    refuse("has two 'SSND' chunks");
                haveData = true;
                uint8_t offset[4]{};
                // The result can be ignored: if these bytes are missing, the offset stays 0,
                // `start` lies past the end of the file and inFile becomes 0, so any announced
                // frame is refused.
                read(body, offset, 4);
                // The audio starts after the offset and block-size fields plus the offset; it ends where the chunk
                // or the file does, whichever comes first.
                const uint64_t start = static_cast<uint64_t>(body) + 8 + be32(offset);
                // Guards the unsigned subtraction against going below zero. A length of 1008 with
                // offset 0 leaves 1000 bytes, which is 250 frames of 16-bit stereo.
                const uint64_t inChunk = length >= 8 + static_cast<uint64_t>(be32(offset))
                                             ? length - 8 - static_cast<uint64_t>(be32(offset))
                                             : 0;
                const uint64_t inFile = static_cast<uint64_t>(size) > start ? static_cast<uint64_t>(size) - start : 0;
                checkLength(announcedFrames, std::min(inChunk, inFile), bytesPerFrame);
                header.frames = static_cast<juce::int64>(announcedFrames);
            }
            else
            {
                // The 'SSND' chunk is exempt, so that a cut-off recording is reported by its frame
                // count instead.
                checkChunkInFile(chunk, body, length);
                if (is(chunk, "COMM"))
                {
                    if (haveCommon)
                        refuse("has two 'COMM' chunks");
                    haveCommon = true;
                    bytesPerFrame = common(body, length, header, announcedFrames);
                }
                else if (is(chunk, "FVER"))
                {
                    uint8_t version[4]{};
                    if (length < 4 || !read(body, version, 4) || (be32(version) != 0 && be32(version) != 0xa2805140))
                        refuse("has an unknown AIFF-C version");
                }
            }
            // The padding is taken from the absolute position. As the walk starts at 12 and stays
            // on even positions, this equals padding an odd length.
            const juce::int64 chunkEnd = body + static_cast<juce::int64>(length);
            position = chunkEnd + (chunkEnd & 1);
        }
        if (!haveCommon)
            refuse("has no 'COMM' chunk");
        if (!haveData)
            refuse("has no 'SSND' chunk");
        return header;
    }

    // The 'COMM' chunk; returns the bytes per frame.
    unsigned common(juce::int64 body, uint32_t length, Header& header, uint64_t& announcedFrames)
    {
        uint8_t comm[22]{};
        // Plain AIFF has 18 bytes here, AIFF-C at least 22 because the compression type follows. A
        // length of 19 to 21 would cut that type in half.
        if (length < 18 || (length > 18 && length < 22) ||
            !read(body, comm, static_cast<int>(std::min<uint32_t>(length, 22))))
            refuse("is damaged: its 'COMM' chunk is too short");
        header.channels = static_cast<int>(be16(comm));
        announcedFrames = be32(comm + 2);
        header.bits = be16(comm + 6);
        // The rate as JUCE's reader takes it: the whole hertz of an 80-bit extended number from 2 to 2^29.
        const uint8_t* rate = comm + 8;
        // Besides negative rates, this bars exponents that would make the shift below invalid;
        // what passes shifts by 2 to 30 bits.
        if ((rate[0] & 0x80) != 0 || rate[0] <= 0x3f || rate[0] > 0x40 || (rate[0] == 0x40 && rate[1] > 0x1c))
            refuse("has a sample rate that cannot be read");
        // The upper 32 bits of the mantissa are shifted down to whole hertz. For 44100 the
        // exponent field is 16398 and those bits are 0xac440000; shifting by 16414 - 16398 = 16
        // leaves 0xac44, which is 44100.
        header.sampleRate = static_cast<double>(be32(rate + 2) >> (16414 - be16(rate)));
        if (length >= 22)
        {
            const uint8_t* compression = comm + 18;
            // Only the float types change how samples are interpreted here. The integer types
            // differ in byte order at most, which does not affect the size of a frame.
            if (is(compression, "fl32") || is(compression, "FL32"))
                header.isFloat = true;
            else if (!is(compression, "NONE") && !is(compression, "twos") && !is(compression, "sowt"))
                refuse("uses the AIFF-C compression " + chunkName(compression) +
                       "; only uncompressed and 32-bit float audio is supported");
        }
        checkLayout(header.channels, header.sampleRate);
        const bool supported = header.isFloat
                                   ? header.bits == 32
                                   : header.bits == 8 || header.bits == 16 || header.bits == 24 || header.bits == 32;
        if (!supported)
            refuseSampleSize(header.bits);
        return static_cast<unsigned>(header.channels) * header.bits / 8;
    }

    // FLAC: the header checked, then the stream decoded once (it is compressed: only decoding tells how many frames
    // it holds, and whether they are whole).
    Header flac()
    {
        Header header;
        header.format = "FLAC";
        // run() has already read from the stream to recognise the format, so the scan must go back
        // to the start.
        stream.setPosition(0);
        FlacInfo info;
        const auto damage =
            scanFlac(stream, info,
                     [this](const FlacInfo& announced)
                     {
                         // Refusals in this callback are exceptions, so they leave through
                         // scanFlac and flac() without reaching the damage test below.
                         checkLayout(static_cast<int>(announced.channels), announced.sampleRate);
                         if (announced.bits < 4 || announced.bits > 32)
                             refuseSampleSize(announced.bits);
                         // JUCE's FLAC reader keeps the length in 32 bits.
                         if (announced.announced > std::numeric_limits<uint32_t>::max())
                             refuse("announces " + juce::String(static_cast<juce::uint64>(announced.announced)) +
                                    " frames; FLAC files of up to 4294967295 frames are supported");
                     });
        if (damage)
            refuse(*damage);
        header.channels = static_cast<int>(info.channels);
        header.sampleRate = info.sampleRate;
        header.bits = info.bits;
        // A FLAC header may give 0 for an unknown length; the number of frames actually decoded
        // then stands in for it.
        header.frames = static_cast<juce::int64>(info.announced > 0 ? info.announced : info.decoded);
        return header;
    }
};
} // namespace

// Notes when a read returns less than asked for, that is when the audio runs into the end of the file.
class AudioInput::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream(std::unique_ptr<juce::InputStream> source) : inner(std::move(source)) {}
    juce::int64 getTotalLength() override { return inner->getTotalLength(); }
    bool isExhausted() override { return inner->isExhausted(); }
    int read(void* destination, int maxBytes) override
    {
        const int count = inner->read(destination, maxBytes);
        // Sticky over several reads, since the reader may ask the stream more than once for a
        // block. A negative count from a failed read is noted too.
        shortRead = shortRead || count < maxBytes;
        return count;
    }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool setPosition(juce::int64 newPosition) override { return inner->setPosition(newPosition); }

    // Cleared by readNext before each block, so it speaks only for the block just read and not for
    // the header parsing.
    bool shortRead = false;

private:
    std::unique_ptr<juce::InputStream> inner;
};

AudioInput::AudioInput(const StreamOpener& open, const juce::String& fileName) : name(fileName)
{
    // Called twice, so `open` must supply a fresh stream positioned for reading from the start
    // each time.
    const auto openOrRefuse = [&]
    {
        auto stream = open();
        if (stream == nullptr)
            throw InputRefused{"cannot read " + name};
        return stream;
    };

    // The inner block closes the checked stream before the second one is opened.
    Header header;
    {
        auto stream = openOrRefuse();
        header = HeaderCheck(*stream, name).run();
    }

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const auto flac = makeFlacFormat();
    juce::AudioFormat* format = header.format == "WAV"    ? static_cast<juce::AudioFormat*>(&wav)
                                : header.format == "AIFF" ? static_cast<juce::AudioFormat*>(&aiff)
                                                          : flac.get();
    // Reads come in a few kilobytes at a time: a buffer saves most of the calls to the file.
    watched = new WatchedStream(std::make_unique<juce::BufferedInputStream>(openOrRefuse().release(), 1 << 16, true));
    // The reader owns the stream, and `watched` is only a second pointer to it for readNext. If no
    // reader is made, that pointer is left dangling, and the throw below comes before any use. The
    // watcher sits outside the buffer, so it sees the sizes the reader asks for and not the
    // buffer's refills.
    reader.reset(format->createReaderFor(watched, true)); // takes the stream, or deletes it
    // A difference in any of these would mean that the checks covered something other than what
    // will be read, for instance another chunk or another length.
    if (reader == nullptr || static_cast<int>(reader->numChannels) != header.channels ||
        reader->sampleRate != header.sampleRate || reader->bitsPerSample != header.bits ||
        reader->usesFloatingPointData != header.isFloat || reader->lengthInSamples != header.frames)
        throw InputRefused{name + " is damaged: the " + header.format + " reader reads its header otherwise"};

    formatName = header.format;
    channels = header.channels;
    sampleRate = header.sampleRate;
    frames = header.frames;
    // The FLAC decoder reads ahead in large chunks, so a short read is no sign there; its stream was decoded whole.
    checkShortReads = header.format != "FLAC";
}

// Destroying the reader also deletes the stream behind `watched`, which must therefore not be
// deleted separately.
AudioInput::~AudioInput() = default;

// Fills the first n samples of the buffer's first `channels` channels with the next frames;
// further channels and samples stay as they are. The caller must keep within the announced frames:
// with 1000 in the file and 900 read, 100 more pass and 200 throw.
void AudioInput::readNext(juce::AudioBuffer<float>& buffer, int n)
{
    jassert(buffer.getNumChannels() >= channels && buffer.getNumSamples() >= n);
    // Refers to the caller's own memory without copying, and limits the reader to the file's
    // channels and to n samples.
    juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), channels, n);
    watched->shortRead = false;
    reader->read(&view, 0, n, position, true, true);
    // The reader fills what the file lacks with silence; a cut-off recording must not pass for a whole one.
    if (position + n > frames || (checkShortReads && watched->shortRead))
        throw InputRefused{name + " is truncated: it ends before the " + juce::String(frames) +
                           " frames its header announces"};
    // Reached only for an accepted block, so a refused one does not move the position.
    position += n;
}

} // namespace ostrevane::tools
