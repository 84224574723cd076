// ostrevane-render: runs the effect over an audio file exactly as a host would, or over a built-in demo phrase.

#include "DemoPhrase.h"
#include "FlacInput.h"
#include "Plot.h"
#include "PluginProcessor.h"
#include "SavedState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <unistd.h>

namespace
{
using ostrevane::plugin::PluginProcessor;

constexpr const char* usage =
    "usage: ostrevane-render --out FILE [--in FILE] [options]\n"
    "  --in FILE            mono or stereo WAV, AIFF or FLAC (without it: the built-in demo phrase)\n"
    "  --out FILE           output WAV (32-bit float)\n"
    "  --block N            block size, 1..65536 (default 512)\n"
    "  --out-channels 1|2   output channels (default: as many as the input)\n"
    "  --rate HZ            sample rate of the demo phrase, 8000..384000 (default 48000)\n"
    "  --program N          factory program 0..4, applied first\n"
    "  --state-in FILE      restore saved state bytes, applied after --program\n"
    "  --set ID=VALUE       set a parameter in its own units (harmonic_mode as an index), applied last\n"
    "  --trace FILE.csv     one row per block: state, level, pitch, confidence, duck gain\n"
    "  --state-out FILE     write the saved state bytes after rendering\n"
    "  --plot FILE.svg      draw levels, states, pitch, feedback level and duck gain over time\n"
    "  --version            print the version and the licence\n";

struct UsageError
{
    juce::String message;
};

struct Options
{
    juce::File in, out, trace, stateIn, stateOut, plot;
    bool hasIn = false, hasTrace = false, hasStateIn = false, hasStateOut = false, hasPlot = false;
    int block = 512;
    int outChannels = 0;
    double demoRate = 48000.0;
    std::optional<int> program;
    std::vector<std::pair<juce::String, float>> sets;
};

// Whole-text parses: "1-2", "-" or "0.5.5" are refused rather than read as their first number.
std::optional<long> parseWholeNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("+-0123456789") || trimmed.length() > 9)
        return std::nullopt;
    const std::string utf8 = trimmed.toStdString();
    char* end = nullptr;
    const long value = std::strtol(utf8.c_str(), &end, 10);
    if (end != utf8.c_str() + utf8.size())
        return std::nullopt;
    return value;
}

int parseInt(const juce::String& option, const juce::String& text, int low, int high)
{
    const auto value = parseWholeNumber(text);
    if (!value)
        throw UsageError{option + " expects a whole number, got '" + text + "'"};
    if (*value < low || *value > high)
        throw UsageError{option + " must be within " + juce::String(low) + ".." + juce::String(high) + ", got " +
                         text.trim()};
    return static_cast<int>(*value);
}

std::optional<float> parseFloat(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("+-0123456789.eE"))
        return std::nullopt;
    const std::string utf8 = trimmed.toStdString();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return static_cast<float>(value);
}

juce::File fileArgument(const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

Options parseArguments(const juce::StringArray& args)
{
    Options options;
    bool hasOut = false, hasRate = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];
        // An option in the value's place means the value was left out ("--out --trace t.csv").
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size() || args[i + 1].startsWith("--"))
                throw UsageError{option + " needs a value"};
            return args[++i];
        };
        if (option == "--in")
            options.in = fileArgument(value()), options.hasIn = true;
        else if (option == "--out")
            options.out = fileArgument(value()), hasOut = true;
        else if (option == "--block")
            options.block = parseInt(option, value(), 1, 65536);
        else if (option == "--out-channels")
            options.outChannels = parseInt(option, value(), 1, 2);
        else if (option == "--rate")
            options.demoRate = parseInt(option, value(), 8000, 384000), hasRate = true;
        else if (option == "--program")
            options.program = parseInt(option, value(), 0, 4);
        else if (option == "--state-in")
            options.stateIn = fileArgument(value()), options.hasStateIn = true;
        else if (option == "--state-out")
            options.stateOut = fileArgument(value()), options.hasStateOut = true;
        else if (option == "--trace")
            options.trace = fileArgument(value()), options.hasTrace = true;
        else if (option == "--plot")
            options.plot = fileArgument(value()), options.hasPlot = true;
        else if (option == "--set")
        {
            const auto assignment = value();
            if (!assignment.contains("="))
                throw UsageError{"--set expects ID=VALUE, got '" + assignment + "'"};
            const auto id = assignment.upToFirstOccurrenceOf("=", false, false).trim();
            const auto number = parseFloat(assignment.fromFirstOccurrenceOf("=", false, false));
            if (!number)
                throw UsageError{"--set " + id + ": '" + assignment.fromFirstOccurrenceOf("=", false, false) +
                                 "' is not a number"};
            options.sets.emplace_back(id, *number);
        }
        else if (option == "--help" || option == "-h")
        {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        else
            throw UsageError{"unknown option '" + option + "'"};
    }
    if (!hasOut)
        throw UsageError{"--out FILE is required"};
    if (hasRate && options.hasIn)
        throw UsageError{"--rate applies to the demo phrase only; an input file is rendered at its own rate"};
    return options;
}

void applySettings(PluginProcessor& processor, const Options& options)
{
    if (options.program)
        processor.setCurrentProgram(*options.program);

    if (options.hasStateIn)
    {
        juce::MemoryBlock bytes;
        if (!options.stateIn.existsAsFile() || !options.stateIn.loadFileAsData(bytes))
            throw UsageError{"cannot read state file '" + options.stateIn.getFullPathName() + "'"};
        if (bytes.getSize() > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw UsageError{"state file '" + options.stateIn.getFullPathName() + "' is too large to be a state"};
        const auto size = static_cast<int>(bytes.getSize());
        const auto reading = ostrevane::plugin::readSavedState(bytes.getData(), size);
        if (!reading.applies())
            throw UsageError{"state file '" + options.stateIn.getFullPathName() + "' " + reading.rejection +
                             "; the plug-in would ignore it"};
        if (!reading.droppedEntries.isEmpty())
            std::fprintf(stderr,
                         "ostrevane-render: warning: state file '%s': the plug-in drops %d damaged %s (%s); "
                         "those parameters keep their values\n",
                         options.stateIn.getFullPathName().toRawUTF8(), reading.droppedEntries.size(),
                         reading.droppedEntries.size() == 1 ? "entry" : "entries",
                         reading.droppedEntries.joinIntoString("; ").toRawUTF8());
        processor.setStateInformation(bytes.getData(), size);
    }

    for (const auto& [id, value] : options.sets)
    {
        auto* parameter = processor.parameters.getParameter(id);
        if (parameter == nullptr)
            throw UsageError{"unknown parameter '" + id + "' (IDs: " +
                             juce::StringArray(ostrevane::plugin::parameterIdsInOrder.data(),
                                               static_cast<int>(ostrevane::plugin::parameterIdsInOrder.size()))
                                 .joinIntoString(", ") +
                             ")"};
        const auto range = processor.parameters.getParameterRange(id);
        if (value < range.start || value > range.end)
            throw UsageError{"--set " + id + "=" + juce::String(value) + " is outside " + juce::String(range.start) +
                             ".." + juce::String(range.end)};
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
            choice != nullptr && value != std::round(value))
            throw UsageError{"--set " + id + " expects a whole index 0.." + juce::String(choice->choices.size() - 1) +
                             " (" + choice->choices.joinIntoString(", ") + "), got " + juce::String(value)};
        parameter->setValueNotifyingHost(range.convertTo0to1(value));
    }
}

// Notes when a read returns less than asked for, that is when the audio runs into the end of the file.
class ShortReadWatch : public juce::InputStream
{
public:
    explicit ShortReadWatch(std::unique_ptr<juce::InputStream> source) : inner(std::move(source)) {}
    juce::int64 getTotalLength() override { return inner->getTotalLength(); }
    bool isExhausted() override { return inner->isExhausted(); }
    int read(void* destination, int maxBytes) override
    {
        const int count = inner->read(destination, maxBytes);
        shortRead = shortRead || count < maxBytes;
        return count;
    }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool setPosition(juce::int64 position) override { return inner->setPosition(position); }

    bool shortRead = false;

private:
    std::unique_ptr<juce::InputStream> inner;
};

struct Input
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
};

Input readInput(const Options& options)
{
    Input input;
    if (!options.hasIn)
    {
        const auto phrase = ostrevane::tools::makeDemoPhrase(options.demoRate);
        input.sampleRate = options.demoRate;
        input.audio.setSize(1, static_cast<int>(phrase.size()));
        input.audio.copyFrom(0, 0, phrase.data(), static_cast<int>(phrase.size()));
        return input;
    }

    const auto name = "input file '" + options.in.getFullPathName() + "'";
    if (options.in.isDirectory())
        throw UsageError{"input '" + options.in.getFullPathName() + "' is a directory, not an audio file"};
    if (!options.in.existsAsFile())
        throw UsageError{name + " does not exist"};

    // The format is found from the contents, not the file's name.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const auto flac = ostrevane::tools::makeFlacFormat();
    std::unique_ptr<juce::AudioFormatReader> reader;
    ShortReadWatch* watchedStream = nullptr;
    for (auto* format : {static_cast<juce::AudioFormat*>(&wav), static_cast<juce::AudioFormat*>(&aiff), flac.get()})
    {
        auto stream = options.in.createInputStream();
        if (stream == nullptr)
            throw UsageError{"cannot read " + name};
        watchedStream = new ShortReadWatch(std::move(stream));
        reader.reset(format->createReaderFor(watchedStream, true)); // takes the stream, or deletes it
        if (reader != nullptr)
            break;
    }
    if (reader == nullptr)
        throw UsageError{name + " is not a WAV, AIFF or FLAC file"};
    const bool isFlac = reader->getFormatName() == flac->getFormatName();
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw UsageError{"input file has " + juce::String(reader->numChannels) +
                         " channels; only mono and stereo are supported"};
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        throw UsageError{"input file is too long"};
    if (reader->sampleRate < 1000.0 || reader->sampleRate > 768000.0)
        throw UsageError{"input sample rate " + juce::String(reader->sampleRate) + " Hz is not supported"};
    // JUCE's FLAC reader fills a cut-off or damaged stream with silence and says nothing: the stream is checked first.
    if (isFlac)
        if (const auto damage = ostrevane::tools::findFlacDamage(options.in))
            throw UsageError{name + " " + *damage};
    input.sampleRate = reader->sampleRate;
    input.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    watchedStream->shortRead = false; // the header is read; from here on only the audio counts
    if (!reader->read(&input.audio, 0, static_cast<int>(reader->lengthInSamples), 0, true, true))
        throw UsageError{"cannot read the audio of " + name};
    // The reader fills what the file lacks with silence; a cut-off recording must not pass for a whole one. (The
    // FLAC decoder reads ahead in large chunks, so a short read is no sign there; its stream was checked above.)
    if (!isFlac && watchedStream->shortRead)
        throw UsageError{name + " is truncated: its header announces " + juce::String(reader->lengthInSamples) +
                         " frames, the file holds fewer"};
    return input;
}

// Writes to a temporary file beside the target and renames it at the end, so a failure leaves nothing behind.
class PendingFile
{
public:
    explicit PendingFile(const juce::File& target)
        : final(target), temporary(target.getSiblingFile("." + target.getFileName() + ".partial"))
    {
        // A file stream appends to an existing file: a partial file left by a killed run must go first.
        temporary.deleteFile();
    }
    ~PendingFile() { temporary.deleteFile(); }
    const juce::File& file() const { return temporary; }
    void commit()
    {
        if (!temporary.moveFileTo(final))
            throw UsageError{"cannot write '" + final.getFullPathName() + "'"};
    }

private:
    juce::File final, temporary;
};

// The plot's heading: what was rendered and with which settings.
ostrevane::tools::PlotHeading makeHeading(const Options& options, PluginProcessor& processor, const Input& input)
{
    ostrevane::tools::PlotHeading heading;
    heading.title = options.hasIn ? options.in.getFileName().toStdString() : "built-in demo phrase";
    juce::StringArray settings;
    settings.add(options.program ? "program " + juce::String(*options.program) + " \"" +
                                       processor.getProgramName(*options.program) + "\""
                                 : juce::String("no program (parameter defaults)"));
    if (options.hasStateIn)
        settings.add("state " + options.stateIn.getFileName());
    for (const auto& [id, value] : options.sets)
        settings.add(id + "=" + juce::String(value));
    settings.add(juce::String(input.sampleRate, 0) + " Hz, blocks of " + juce::String(options.block));
    heading.settings = settings.joinIntoString(", ").toStdString();
    heading.totalSeconds = input.audio.getNumSamples() / input.sampleRate;
    heading.gateThresholdDb =
        processor.parameters.getRawParameterValue(ostrevane::plugin::ParameterIds::gateThreshold)->load();
    return heading;
}

const char* stateName(int state)
{
    static constexpr std::array<const char*, 6> names{"idle", "tracking", "armed", "rising", "sustain", "decay"};
    return state >= 0 && state < 6 ? names[static_cast<size_t>(state)] : "?";
}

int run(const juce::StringArray& args)
{
    const auto options = parseArguments(args);
    const auto input = readInput(options);
    const int inChannels = input.audio.getNumChannels();
    const int outChannels = options.outChannels > 0 ? options.outChannels : inChannels;
    if (outChannels < inChannels)
        throw UsageError{"--out-channels 1 with a stereo input is not supported (stereo in needs stereo out)"};

    PluginProcessor processor;
    PluginProcessor::BusesLayout layout;
    layout.inputBuses.add(inChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add(outChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    if (!processor.setBusesLayout(layout))
        throw UsageError{"channel layout not supported"};
    applySettings(processor, options);

    PendingFile pendingOut(options.out);
    std::optional<PendingFile> pendingTrace;
    std::unique_ptr<juce::FileOutputStream> traceStream;
    if (options.hasTrace)
    {
        pendingTrace.emplace(options.trace);
        traceStream = pendingTrace->file().createOutputStream();
        if (traceStream == nullptr)
            throw UsageError{"cannot write '" + options.trace.getFullPathName() + "'"};
        *traceStream << "block,sample,state,level,locked_pitch_hz,pitch_hz,confidence,duck_gain\n";
    }

    const int total = input.audio.getNumSamples();
    juce::AudioBuffer<float> output(outChannels, total);
    juce::AudioBuffer<float> block(juce::jmax(inChannels, outChannels), options.block);
    processor.setRateAndBufferSizeDetails(input.sampleRate, options.block);
    processor.prepareToPlay(input.sampleRate, options.block);

    const bool showProgress = isatty(STDERR_FILENO) && total > 5.0 * input.sampleRate;
    std::array<int64_t, 6> samplesInState{};
    std::vector<ostrevane::tools::BlockRecord> records;
    if (options.hasPlot)
        records.reserve(static_cast<size_t>(total / options.block + 1));
    juce::MidiBuffer midi;
    double processingSeconds = 0.0;
    int blockIndex = 0;
    int lastPercent = -1;
    for (int start = 0; start < total; start += options.block, ++blockIndex)
    {
        const int n = juce::jmin(options.block, total - start);
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), block.getNumChannels(), n);
        view.clear();
        for (int channel = 0; channel < inChannels; ++channel)
            view.copyFrom(channel, 0, input.audio, channel, start, n);

        const float inputPeak = options.hasPlot ? view.getMagnitude(0, n) : 0.0f;
        const auto begin = std::chrono::steady_clock::now();
        processor.processBlock(view, midi);
        processingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

        for (int channel = 0; channel < outChannels; ++channel)
            output.copyFrom(channel, start, view, channel, 0, n);

        const auto& machine = processor.getStateMachine();
        const int state = static_cast<int>(machine.getState());
        samplesInState[static_cast<size_t>(state)] += n;
        if (options.hasPlot)
        {
            ostrevane::tools::BlockRecord record;
            record.startSeconds = start / input.sampleRate;
            record.endSeconds = (start + n) / input.sampleRate;
            record.inputPeak = inputPeak;
            for (int channel = 0; channel < outChannels; ++channel)
                record.outputPeak = juce::jmax(record.outputPeak, view.getMagnitude(channel, 0, n));
            record.state = state;
            record.level = machine.getLevel();
            record.lockedPitchHz = machine.getLockedPitch().value_or(0.0f);
            record.pitchHz = processor.getLatestPitch().value_or(0.0f);
            record.duckGain = processor.getOnsetDucker().getRampEnd();
            records.push_back(record);
        }
        if (traceStream != nullptr)
        {
            char row[256];
            std::snprintf(row, sizeof(row), "%d,%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g\n", blockIndex, start, state,
                          static_cast<double>(machine.getLevel()),
                          static_cast<double>(machine.getLockedPitch().value_or(0.0f)),
                          static_cast<double>(processor.getLatestPitch().value_or(0.0f)),
                          static_cast<double>(processor.getLatestConfidence()),
                          static_cast<double>(processor.getOnsetDucker().getRampEnd()));
            *traceStream << row;
        }
        if (showProgress)
        {
            const int percent = static_cast<int>(100.0 * (start + n) / total);
            if (percent != lastPercent)
            {
                lastPercent = percent;
                std::fprintf(stderr, "\r[%-40s] %3d%%",
                             std::string(static_cast<size_t>(percent * 40 / 100), '#').c_str(), percent);
            }
        }
    }
    if (showProgress)
        std::fputs("\n", stderr);

    {
        auto stream = pendingOut.file().createOutputStream();
        if (stream == nullptr)
            throw UsageError{"cannot write '" + options.out.getFullPathName() + "'"};
        juce::WavAudioFormat wav;
        // 32 bits: IEEE float, so the soft clipper's range above 0 dBFS survives the file.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), input.sampleRate, static_cast<unsigned>(outChannels), 32, {}, 0));
        auto* file = stream.get();
        if (writer != nullptr)
            stream.release(); // the writer owns it now
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(output, 0, total))
            throw UsageError{"cannot write '" + options.out.getFullPathName() + "'"};
        // The header goes out on flush; a full disk shows only in the stream's status.
        const bool headerWritten = writer->flush();
        file->flush();
        if (!headerWritten || file->getStatus().failed())
            throw UsageError{"cannot write '" + options.out.getFullPathName() + "'"};
    }
    if (traceStream != nullptr)
    {
        traceStream->flush();
        if (traceStream->getStatus().failed())
            throw UsageError{"cannot write '" + options.trace.getFullPathName() + "'"};
        traceStream.reset();
    }
    std::optional<PendingFile> pendingPlot;
    if (options.hasPlot)
    {
        const auto svg = ostrevane::tools::makePlotSvg(records, makeHeading(options, processor, input));
        pendingPlot.emplace(options.plot);
        if (!pendingPlot->file().replaceWithData(svg.data(), svg.size()))
            throw UsageError{"cannot write '" + options.plot.getFullPathName() + "'"};
    }
    if (options.hasStateOut)
    {
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        PendingFile pendingState(options.stateOut);
        if (!pendingState.file().replaceWithData(state.getData(), state.getSize()))
            throw UsageError{"cannot write '" + options.stateOut.getFullPathName() + "'"};
        pendingState.commit();
    }
    pendingOut.commit();
    if (pendingTrace)
        pendingTrace->commit();
    if (pendingPlot)
        pendingPlot->commit();

    const double seconds = total / input.sampleRate;
    juce::String summary;
    summary << "rendered " << juce::String(seconds, 2) << " s at " << juce::String(input.sampleRate, 0) << " Hz to "
            << options.out.getFileName() << ", " << juce::String(seconds / juce::jmax(processingSeconds, 1e-9), 1)
            << "x real time; states:";
    for (size_t s = 0; s < samplesInState.size(); ++s)
        summary << " " << stateName(static_cast<int>(s)) << " "
                << juce::String(static_cast<double>(samplesInState[s]) / input.sampleRate, 2) << " s";
    std::puts(summary.toRawUTF8());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    if (args.contains("--version"))
    {
        std::printf("ostrevane-render %s (%s)\n", JucePlugin_VersionString, OSTREVANE_LICENSE);
        return 0;
    }
    try
    {
        return run(args);
    }
    catch (const UsageError& error)
    {
        std::fprintf(stderr, "ostrevane-render: %s\n", error.message.toRawUTF8());
        return 2;
    }
    // Caught so that the stack unwinds and no partial file stays behind.
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "ostrevane-render: %s\n", error.what());
        return 1;
    }
}
