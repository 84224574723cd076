// The shared code is built with JUCE_USE_FLAC=0; this file alone compiles JUCE's FLAC codec, against the system's
// libFLAC rather than a bundled copy.
#undef JUCE_USE_FLAC
#define JUCE_USE_FLAC 1
#undef JUCE_INCLUDE_FLAC_CODE
// Both settings must stand before the first JUCE include, since the module's header declares
// FlacAudioFormat only when FLAC is switched on.
#define JUCE_INCLUDE_FLAC_CODE 0

#include <juce_audio_formats/juce_audio_formats.h>

#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>

#include "FlacInput.h"

namespace ostrevane::tools
{
namespace
{
// libFLAC's declarations live where JUCE's codec included them.
namespace flac = juce::FlacNamespace;

// The state that libFLAC's callbacks share through their void* argument. It borrows the stream and
// the FlacInfo from scanFlac()'s caller and lives on scanFlac()'s stack, so the decoder must not
// run after that call returns.
struct Scan
{
    juce::InputStream* stream = nullptr;
    FlacInfo* info = nullptr;
    bool damaged = false;
    juce::String firstError;
};

// Keeps the first problem only, because one broken spot often sets off a string of follow-on
// errors that would say less about the cause.
void noteDamage(Scan& scan, const juce::String& what)
{
    if (!scan.damaged)
        scan.firstError = what;
    scan.damaged = true;
}

flac::FLAC__StreamDecoderReadStatus readBytes(const flac::FLAC__StreamDecoder*, flac::FLAC__byte buffer[],
                                              size_t* bytes, void* data)
{
    auto& scan = *static_cast<Scan*>(data);
    // JUCE reads take an int count, so one request is capped at 1048576 bytes. libFLAC accepts
    // fewer bytes than it asked for and simply calls again.
    const auto wanted = static_cast<int>(std::min<size_t>(*bytes, 1 << 20));
    const int count = scan.stream->read(buffer, wanted);
    *bytes = static_cast<size_t>(std::max(count, 0));
    // A failed read (a negative count) ends the stream just like a true end. Missing audio then
    // shows up in scanFlac()'s frame count.
    return count > 0 ? flac::FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                     : flac::FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// The decoded samples are ignored: only each frame's header matters here. A block may be smaller
// than the announced maximum, as the last one usually is, but never larger.
flac::FLAC__StreamDecoderWriteStatus countFrames(const flac::FLAC__StreamDecoder*, const flac::FLAC__Frame* frame,
                                                 const flac::FLAC__int32* const[], void* data)
{
    auto& scan = *static_cast<Scan*>(data);
    const auto& header = frame->header;
    const auto& info = *scan.info;
    // JUCE's reader sizes its buffers and channels from the header, and takes each frame as the header describes it.
    if (header.channels != info.channels || header.bits_per_sample != info.bits ||
        header.sample_rate != info.sampleRate || header.blocksize > info.maxBlockSize)
        noteDamage(scan, "a frame does not match the stream's header");
    // The block size counts samples per channel, so this total has the same unit as the header's
    // announced length and the two can be compared directly.
    scan.info->decoded += header.blocksize;
    // Decoding goes on after a mismatch, so that the count covers the whole stream and scanFlac()
    // can still tell a truncated file from a damaged one.
    return flac::FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Runs while scanFlac() processes the metadata, so info is filled before checkHeader sees it.
// hasStreamInfo tells a header that was read from one that never came.
void readHeader(const flac::FLAC__StreamDecoder*, const flac::FLAC__StreamMetadata* metadata, void* data)
{
    auto& info = *static_cast<Scan*>(data)->info;
    if (metadata->type != flac::FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const auto& streamInfo = metadata->data.stream_info;
    info.hasStreamInfo = true;
    info.channels = streamInfo.channels;
    info.bits = streamInfo.bits_per_sample;
    info.sampleRate = streamInfo.sample_rate;
    info.maxBlockSize = streamInfo.max_blocksize;
    info.announced = streamInfo.total_samples;
}

// libFLAC reports an error here and then tries to carry on, so its own return values need not show
// the damage; scan.damaged remembers it.
void noteError(const flac::FLAC__StreamDecoder*, flac::FLAC__StreamDecoderErrorStatus status, void* data)
{
    auto& scan = *static_cast<Scan*>(data);
    switch (status)
    {
    case flac::FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
        return noteDamage(scan, "the stream loses its frame sync");
    case flac::FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        return noteDamage(scan, "a frame has a broken header");
    case flac::FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        return noteDamage(scan, "a frame does not match its checksum");
    case flac::FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        return noteDamage(scan, "the stream cannot be parsed");
    default:
        return noteDamage(scan, "the decoder reports an error in its stream");
    }
}
} // namespace

std::unique_ptr<juce::AudioFormat> makeFlacFormat()
{
    return std::make_unique<juce::FlacAudioFormat>();
}

std::optional<juce::String> scanFlac(juce::InputStream& stream, FlacInfo& info,
                                     const std::function<void(const FlacInfo&)>& checkHeader)
{
    const std::unique_ptr<flac::FLAC__StreamDecoder, decltype(&flac::FLAC__stream_decoder_delete)> decoder(
        flac::FLAC__stream_decoder_new(), &flac::FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        return juce::String("cannot be decoded: out of memory");
    // Has to be set before the stream is opened. libFLAC then hashes the audio as it decodes, and
    // finish() compares the result with the header's checksum.
    flac::FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    Scan scan;
    scan.stream = &stream;
    scan.info = &info;
    // Read forward only, without seeking: what the stream holds, not what its header or seek table claims.
    if (flac::FLAC__stream_decoder_init_stream(decoder.get(), readBytes, nullptr, nullptr, nullptr, nullptr,
                                               countFrames, readHeader, noteError,
                                               &scan) != flac::FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return juce::String("cannot be opened by the FLAC decoder");
    if (!flac::FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) || !info.hasStreamInfo)
        return juce::String("is damaged: its FLAC header cannot be read");
    // If this throws, no audio has been decoded yet, and the unique_ptr still frees the decoder on
    // the way out.
    checkHeader(info);
    const bool decodedToEnd = flac::FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    // The checksum result comes only from finish(), so it is fetched before the verdicts below,
    // which run from the most telling to the least.
    const bool checksumMatches = flac::FLAC__stream_decoder_finish(decoder.get());

    // An announced length of 0 means unknown and skips this test. With 48000 frames announced,
    // 44100 decoded reads "is truncated" and 50000 reads "is damaged".
    if (info.announced > 0 && info.decoded != info.announced)
        return juce::String(info.decoded < info.announced ? "is truncated" : "is damaged") + ": its header announces " +
               juce::String(static_cast<juce::int64>(info.announced)) + " frames, the file holds " +
               juce::String(static_cast<juce::int64>(info.decoded));
    if (scan.damaged)
        return "is damaged: " + scan.firstError;
    if (!decodedToEnd)
        return juce::String("is damaged: the FLAC decoder stopped before its end");
    if (!checksumMatches)
        return juce::String("is damaged: its audio does not match the checksum in its header");
    return std::nullopt;
}

} // namespace ostrevane::tools
