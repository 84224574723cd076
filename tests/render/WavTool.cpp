// Fixtures and checks for the renderer's tests, written without JUCE so that they do not share the renderer's WAV
// code:
//   wavtool write FILE KIND CHANNELS RATE SECONDS [SILENCE]    KIND: pcm16, pcm24, pcm32 or float32, with "-ext" for
//                                                             a WAVE_FORMAT_EXTENSIBLE header;
//                                                             a held, slowly decaying note (channel 1 quieter) from
//                                                             0.3 s, then SILENCE seconds of silence (default 0.4)
//   wavtool write-notes FILE RATE SECONDS                     mono 16-bit: a note every 4 s (four pitches in turn),
//                                                             each held 2.4 s, then silence
//   wavtool info FILE                                         "format=F channels=C rate=R bits=B frames=N"
//   wavtool dry-error IN OUT                                  largest |out - 1.5 tanh(in * 2/3)| over all samples
//   wavtool peak-rss PROGRAM ARGS...                          runs PROGRAM, then prints its peak resident size as
//                                                             "peak_rss_kb=N" on stderr; exits as PROGRAM did
//   wavtool wrap-state TEXT OUT                               TEXT's bytes as a saved state: "VC2!", length, text, 0
//   wavtool in-turn IN OUT                                    a mono 32-bit float WAV of IN's channels one after the
//                                                             other (as a host runs a mono effect over a stereo track)
//   wavtool difference A B                                    largest |a - b| over all samples (same layout needed)

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Wav
{
    int format = 0; // 1 PCM, 3 IEEE float (the sub-format for WAVE_FORMAT_EXTENSIBLE)
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<std::vector<double>> samples; // per channel
    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

uint32_t readLe(const unsigned char* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

void writeLe(std::vector<unsigned char>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xffu));
}

Wav load(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error(std::string("cannot open ") + path);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF/WAVE file");

    Wav wav;
    size_t position = 12;
    bool haveFormat = false;
    while (position + 8 <= bytes.size())
    {
        const unsigned char* chunk = bytes.data() + position;
        const size_t size = readLe(chunk + 4, 4);
        const unsigned char* body = chunk + 8;
        if (position + 8 + size > bytes.size())
            throw std::runtime_error("chunk runs past the end of the file");
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            wav.format = static_cast<int>(readLe(body, 2));
            wav.channels = static_cast<int>(readLe(body + 2, 2));
            wav.rate = static_cast<int>(readLe(body + 4, 4));
            wav.bits = static_cast<int>(readLe(body + 14, 2));
            if (wav.format == 0xfffe && size >= 26)
                wav.format = static_cast<int>(readLe(body + 24, 2));
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (!haveFormat || wav.channels < 1)
                throw std::runtime_error("data before fmt");
            const int frameBytes = wav.channels * wav.bits / 8;
            const size_t frames = size / static_cast<size_t>(frameBytes);
            wav.samples.assign(static_cast<size_t>(wav.channels), std::vector<double>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < wav.channels; ++c)
                {
                    const unsigned char* p = body + f * static_cast<size_t>(frameBytes) + c * wav.bits / 8;
                    double value = 0.0;
                    if (wav.format == 3 && wav.bits == 32)
                    {
                        const uint32_t raw = readLe(p, 4);
                        float f32 = 0.0f;
                        std::memcpy(&f32, &raw, 4);
                        value = static_cast<double>(f32);
                    }
                    else if (wav.format == 1 && (wav.bits == 16 || wav.bits == 24 || wav.bits == 32))
                    {
                        // Sign-extended from the top of 32 bits.
                        const auto raw = static_cast<int32_t>(readLe(p, wav.bits / 8) << (32 - wav.bits));
                        value = raw / 2147483648.0;
                    }
                    else
                        throw std::runtime_error("unsupported sample format");
                    wav.samples[static_cast<size_t>(c)][f] = value;
                }
        }
        position += 8 + size + (size & 1u);
    }
    if (!haveFormat)
        throw std::runtime_error("no fmt chunk");
    return wav;
}

// period 0: one note from 0.3 s; otherwise a note each period, held for 60 % of it, on four pitches in turn.
void write(const char* path, std::string kind, int channels, int rate, double seconds, double silence,
           double period = 0.0)
{
    const bool extensible = kind.size() > 4 && kind.compare(kind.size() - 4, 4, "-ext") == 0;
    if (extensible)
        kind.resize(kind.size() - 4);
    const bool isFloat = kind == "float32";
    const int bits = isFloat ? 32 : kind == "pcm16" ? 16 : kind == "pcm24" ? 24 : kind == "pcm32" ? 32 : 0;
    if (bits == 0)
        throw std::runtime_error("format must be pcm16, pcm24, pcm32 or float32, with -ext or not");
    const auto frames = static_cast<size_t>(seconds * rate);
    const int frameBytes = channels * bits / 8;
    const uint32_t dataBytes = static_cast<uint32_t>(frames * static_cast<size_t>(frameBytes));
    const uint32_t formatBytes = extensible ? 40 : 16;

    std::vector<unsigned char> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    writeLe(out, 20 + formatBytes + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    writeLe(out, formatBytes, 4);
    writeLe(out, extensible ? 0xfffe : isFloat ? 3 : 1, 2);
    writeLe(out, static_cast<uint32_t>(channels), 2);
    writeLe(out, static_cast<uint32_t>(rate), 4);
    writeLe(out, static_cast<uint32_t>(rate * frameBytes), 4);
    writeLe(out, static_cast<uint32_t>(frameBytes), 2);
    writeLe(out, static_cast<uint32_t>(bits), 2);
    if (extensible)
    {
        writeLe(out, 22, 2);                          // size of the extension
        writeLe(out, static_cast<uint32_t>(bits), 2); // valid bits
        writeLe(out, channels == 1 ? 0x4u : 0x3u, 4); // centre, or left and right
        writeLe(out, isFloat ? 3 : 1, 4);             // the sub-format GUID: the format tag, then fixed
        out.insert(out.end(), {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71});
    }
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    writeLe(out, dataBytes, 4);

    // A 196 Hz note (or one of four) with a few harmonics from 0.3 s, held until the silence at the end.
    const double pi = 3.141592653589793;
    const double pitches[4] = {196.0, 247.0, 294.0, 330.0};
    for (size_t f = 0; f < frames; ++f)
    {
        const double t = static_cast<double>(f) / rate;
        const double inNote = period > 0.0 ? std::fmod(t, period) : t;
        const double noteEnd = period > 0.0 ? 0.3 + 0.6 * period : seconds - silence;
        const double hz = period > 0.0 ? pitches[static_cast<size_t>(t / period) % 4] : pitches[0];
        const double on = inNote >= 0.3 && inNote < noteEnd ? std::exp(-0.4 * (inNote - 0.3)) : 0.0;
        const double tone = 0.5 * std::sin(2 * pi * hz * t) + 0.25 * std::sin(2 * pi * 2 * hz * t) +
                            0.12 * std::sin(2 * pi * 3 * hz * t);
        for (int c = 0; c < channels; ++c)
        {
            const double value = 0.5 * on * tone / (1.0 + c);
            if (isFloat)
            {
                const auto f32 = static_cast<float>(value);
                uint32_t raw = 0;
                std::memcpy(&raw, &f32, 4);
                writeLe(out, raw, 4);
            }
            else
            {
                const double full = std::ldexp(1.0, bits - 1) - 1.0;
                writeLe(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(value * full))), bits / 8);
            }
        }
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file)
        throw std::runtime_error(std::string("cannot write ") + path);
}
// A 32-bit float WAV of the channels `samples` (all of one length).
void saveFloat(const char* path, int rate, const std::vector<std::vector<double>>& samples)
{
    const size_t channels = samples.size();
    const size_t frames = channels == 0 ? 0 : samples[0].size();
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 4);
    std::vector<unsigned char> out{'R', 'I', 'F', 'F'};
    writeLe(out, 36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    writeLe(out, 16, 4);
    writeLe(out, 3, 2);
    writeLe(out, static_cast<uint32_t>(channels), 2);
    writeLe(out, static_cast<uint32_t>(rate), 4);
    writeLe(out, static_cast<uint32_t>(static_cast<size_t>(rate) * channels * 4), 4);
    writeLe(out, static_cast<uint32_t>(channels * 4), 2);
    writeLe(out, 32, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    writeLe(out, dataBytes, 4);
    for (size_t f = 0; f < frames; ++f)
        for (const auto& channel : samples)
        {
            const auto f32 = static_cast<float>(channel[f]);
            uint32_t raw = 0;
            std::memcpy(&raw, &f32, 4);
            writeLe(out, raw, 4);
        }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file)
        throw std::runtime_error(std::string("cannot write ") + path);
}

// The plug-in's state wrapping written out by hand, so that hand-made documents (damaged ones too) become states.
void wrapState(const char* textPath, const char* path)
{
    std::ifstream in(textPath, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot open ") + textPath);
    const std::vector<unsigned char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> out{'V', 'C', '2', '!'};
    writeLe(out, static_cast<uint32_t>(text.size()), 4);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file)
        throw std::runtime_error(std::string("cannot write ") + path);
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "write" && (argc == 7 || argc == 8))
            write(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atof(argv[6]),
                  argc == 8 ? std::atof(argv[7]) : 0.4);
        else if (command == "write-notes" && argc == 5)
            write(argv[2], "pcm16", 1, std::atoi(argv[3]), std::atof(argv[4]), 0.0, 4.0);
        else if (command == "info" && argc == 3)
        {
            const auto wav = load(argv[2]);
            std::printf("format=%d channels=%d rate=%d bits=%d frames=%zu\n", wav.format, wav.channels, wav.rate,
                        wav.bits, wav.frames());
        }
        else if (command == "dry-error" && argc == 4)
        {
            const auto in = load(argv[2]);
            const auto out = load(argv[3]);
            if (in.frames() != out.frames() || out.channels < in.channels)
                throw std::runtime_error("input and output do not match in length or channels");
            double largest = 0.0;
            for (int c = 0; c < out.channels; ++c)
                for (size_t f = 0; f < out.frames(); ++f)
                {
                    // A mono input feeds every output channel.
                    const double dry = in.samples[static_cast<size_t>(std::min(c, in.channels - 1))][f];
                    const double expected = 1.5 * std::tanh(static_cast<double>(static_cast<float>(dry)) * 2.0 / 3.0);
                    largest = std::max(largest, std::abs(out.samples[static_cast<size_t>(c)][f] - expected));
                }
            std::printf("%.9g\n", largest);
        }
        else if (command == "peak-rss" && argc >= 3)
        {
            const pid_t child = fork();
            if (child == 0)
            {
                execvp(argv[2], argv + 2);
                _exit(127);
            }
            int status = 0;
            rusage usage{};
            if (child < 0 || wait4(child, &status, 0, &usage) != child)
                throw std::runtime_error("cannot run the program");
            std::fprintf(stderr, "peak_rss_kb=%ld\n", usage.ru_maxrss);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        else if (command == "wrap-state" && argc == 4)
            wrapState(argv[2], argv[3]);
        else if (command == "in-turn" && argc == 4)
        {
            const auto in = load(argv[2]);
            std::vector<double> mono;
            for (const auto& channel : in.samples)
                mono.insert(mono.end(), channel.begin(), channel.end());
            saveFloat(argv[3], in.rate, {mono});
        }
        else if (command == "difference" && argc == 4)
        {
            const auto a = load(argv[2]);
            const auto b = load(argv[3]);
            if (a.channels != b.channels || a.frames() != b.frames())
                throw std::runtime_error("the files differ in channels or length");
            double largest = 0.0;
            for (size_t c = 0; c < a.samples.size(); ++c)
                for (size_t f = 0; f < a.frames(); ++f)
                    largest = std::max(largest, std::abs(a.samples[c][f] - b.samples[c][f]));
            std::printf("%.9g\n", largest);
        }
        else
        {
            std::fputs(
                "usage: wavtool write FILE pcm16|pcm24|pcm32|float32[-ext] CHANNELS RATE SECONDS [SILENCE] | info FILE"
                " | dry-error IN OUT"
                " | wrap-state TEXT OUT | in-turn IN OUT | difference A B\n",
                stderr);
            return 2;
        }
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "wavtool: %s\n", error.what());
        return 1;
    }
}
