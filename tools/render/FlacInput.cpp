// The shared code is built with JUCE_USE_FLAC=0; this file alone compiles JUCE's FLAC codec, against the system's
// libFLAC rather than a bundled copy.
#undef JUCE_USE_FLAC
#define JUCE_USE_FLAC 1
#undef JUCE_INCLUDE_FLAC_CODE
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

struct Scan
{
    flac::FLAC__uint64 announced = 0; // frames in the stream header; 0 when the encoder did not know
    flac::FLAC__uint64 decoded = 0;
    bool damaged = false;
    flac::FLAC__StreamDecoderErrorStatus firstError{};
};

flac::FLAC__StreamDecoderWriteStatus countFrames(const flac::FLAC__StreamDecoder*, const flac::FLAC__Frame* frame,
                                                 const flac::FLAC__int32* const[], void* scan)
{
    static_cast<Scan*>(scan)->decoded += frame->header.blocksize;
    return flac::FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void readHeader(const flac::FLAC__StreamDecoder*, const flac::FLAC__StreamMetadata* metadata, void* scan)
{
    if (metadata->type == flac::FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<Scan*>(scan)->announced = metadata->data.stream_info.total_samples;
}

void noteError(const flac::FLAC__StreamDecoder*, flac::FLAC__StreamDecoderErrorStatus status, void* data)
{
    auto& scan = *static_cast<Scan*>(data);
    if (!scan.damaged)
        scan.firstError = status;
    scan.damaged = true;
}
juce::String describe(flac::FLAC__StreamDecoderErrorStatus status)
{
    switch (status)
    {
    case flac::FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
        return "the stream loses its frame sync";
    case flac::FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        return "a frame has a broken header";
    case flac::FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        return "a frame does not match its checksum";
    case flac::FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        return "the stream cannot be parsed";
    default:
        return "the decoder reports an error in its stream";
    }
}
} // namespace

std::unique_ptr<juce::AudioFormat> makeFlacFormat()
{
    return std::make_unique<juce::FlacAudioFormat>();
}

std::optional<juce::String> findFlacDamage(const juce::File& file)
{
    const std::unique_ptr<flac::FLAC__StreamDecoder, decltype(&flac::FLAC__stream_decoder_delete)> decoder(
        flac::FLAC__stream_decoder_new(), &flac::FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        return juce::String("cannot be decoded: out of memory");
    flac::FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    Scan scan;
    if (flac::FLAC__stream_decoder_init_file(decoder.get(), file.getFullPathName().toRawUTF8(), countFrames, readHeader,
                                             noteError, &scan) != flac::FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return juce::String("cannot be opened by the FLAC decoder");
    const bool decodedToEnd = flac::FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    const bool checksumMatches = flac::FLAC__stream_decoder_finish(decoder.get());

    if (scan.announced > 0 && scan.decoded < scan.announced)
        return "is truncated: its header announces " + juce::String(static_cast<juce::int64>(scan.announced)) +
               " frames, the file holds " + juce::String(static_cast<juce::int64>(scan.decoded));
    if (scan.damaged)
        return "is damaged: " + describe(scan.firstError);
    if (!decodedToEnd)
        return juce::String("is damaged: the FLAC decoder stopped before its end");
    if (!checksumMatches)
        return juce::String("is damaged: its audio does not match the checksum in its header");
    return std::nullopt;
}

} // namespace ostrevane::tools
