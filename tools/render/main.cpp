// ostrevane-render: runs the effect over an audio file exactly as a host would, or over a built-in demo phrase.

#include "AudioInput.h"
#include "DemoPhrase.h"
#include "OutputWriter.h"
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
#include <new>
#include <optional>
#include <unistd.h>

namespace
{
using ostrevane::plugin::PluginProcessor;

// The ranges quoted here are written out again in the parseInt calls of parseArguments, so a
// changed limit has to be changed in both places.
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

// Ends the run with exit code 2 once main catches it. Besides bad arguments it also carries
// unreadable state files and outputs that cannot be written, so the message has to make sense on
// its own after the program name.
struct UsageError
{
    juce::String message;
};

// The parsed command line. Nothing here has been checked against the processor or the input yet;
// applySettings, Source and run do that.
struct Options
{
    juce::File in, out, trace, stateIn, stateOut, plot;
    bool hasIn = false, hasTrace = false, hasStateIn = false, hasStateOut = false, hasPlot = false;
    int block = 512;
    // 0 means the option was not given, and run then takes the input's channel count. The parser
    // accepts only 1 or 2, so 0 cannot come from the user.
    int outChannels = 0;
    double demoRate = 48000.0;
    // Empty means setCurrentProgram is not called at all, which is different from asking for
    // program 0.
    std::optional<int> program;
    // A list in command-line order rather than a map, so when an ID is given twice both values are
    // applied and the later one stands.
    std::vector<std::pair<juce::String, float>> sets;
};

// Whole-text parses: "1-2", "-" or "0.5.5" are refused rather than read as their first number.
std::optional<long> parseWholeNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    // At most 9 characters gives at most 999999999, which fits even a 32-bit long, so strtol
    // cannot overflow and errno need not be looked at.
    if (trimmed.isEmpty() || !trimmed.containsOnly("+-0123456789") || trimmed.length() > 9)
        return std::nullopt;
    const std::string utf8 = trimmed.toStdString();
    char* end = nullptr;
    const long value = std::strtol(utf8.c_str(), &end, 10);
    // strtol stops at the first character it cannot use. For "1-2" it stops after 1 of 3
    // characters, so the end does not match and the text is refused.
    if (end != utf8.c_str() + utf8.size())
        return std::nullopt;
    return value;
}

// Both limits are inclusive. Text that is no number and a number out of range get different
// messages, and the narrowing to int is exact because the value already lies between two ints.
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
    // The character set keeps out words and forms strtod would otherwise accept, such as "nan",
    // "inf" and hexadecimal numbers.
    if (trimmed.isEmpty() || !trimmed.containsOnly("+-0123456789.eE"))
        return std::nullopt;
    const std::string utf8 = trimmed.toStdString();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // make a good number look bad. With it cleared, "1e400" is refused here.
    errno = 0;
    const double value = std::strtod(utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return static_cast<float>(value);
}

juce::File fileArgument(const juce::String& text)
{
    // getChildFile resolves a relative path against the working directory and returns an absolute
    // one unchanged, so both forms work. A juce::File itself expects an absolute path.
    return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

// Walks the arguments once, left to right. A repeated option overwrites its earlier value, except
// --set, which collects. Rules that involve two options wait until the loop is over, so the order
// of options does not matter to them.
Options parseArguments(const juce::StringArray& args)
{
    Options options;
    bool hasOut = false, hasRate = false;
    for (int i = 0; i < args.size(); ++i)
    {
        // A reference to the string itself, so it still names the option after value() has moved i
        // on to the next argument.
        const auto& option = args[i];
        // An option in the value's place means the value was left out ("--out --trace t.csv").
        const auto value = [&]() -> juce::String
        {
            // Only a double dash counts as an option, so a negative number such as "-6" passes as
            // a value.
            if (i + 1 >= args.size() || args[i + 1].startsWith("--"))
                throw UsageError{option + " needs a value"};
            // Moves i past the value, so the loop does not read it as an option. Each branch must
            // therefore call value() exactly once.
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
            // Split at the first "=". With "a=1=2" the ID is "a" and the number text "1=2", which
            // parseFloat refuses. Whether the ID exists and the value is in range is checked in
            // applySettings, where there is a processor to ask.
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
            // Leaves at once without unwinding the stack. That is harmless here because parsing
            // comes before run creates any temporary file.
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

// Applies the settings from the broadest to the narrowest: program, saved state, single
// parameters. Each step can override the one before, so changing the order changes the result. Any
// problem other than damaged state entries throws.
void applySettings(PluginProcessor& processor, const Options& options)
{
    if (options.program)
        processor.setCurrentProgram(*options.program);

    if (options.hasStateIn)
    {
        juce::MemoryBlock bytes;
        if (!options.stateIn.existsAsFile() || !options.stateIn.loadFileAsData(bytes))
            throw UsageError{"cannot read state file '" + options.stateIn.getFullPathName() + "'"};
        // setStateInformation takes its size as an int, so a larger file has to be refused before
        // the cast below.
        if (bytes.getSize() > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw UsageError{"state file '" + options.stateIn.getFullPathName() + "' is too large to be a state"};
        const auto size = static_cast<int>(bytes.getSize());
        // The bytes are examined before the processor gets them, because setStateInformation
        // returns nothing. Without this, a state that does not apply would go unnoticed and the
        // render would run with other settings.
        const auto reading = ostrevane::plugin::readSavedState(bytes.getData(), size);
        if (!reading.applies())
            throw UsageError{"state file '" + options.stateIn.getFullPathName() + "' " + reading.rejection +
                             "; the plug-in would ignore it"};
        // Damaged entries do not stop the run; they are named on stderr and the rest of the state
        // is still applied.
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
        // The range is in the parameter's own units, the same as the value from --set, and both
        // ends are allowed. A value outside is an error rather than being clamped.
        const auto range = processor.parameters.getParameterRange(id);
        if (value < range.start || value > range.end)
            throw UsageError{"--set " + id + "=" + juce::String(value) + " is outside " + juce::String(range.start) +
                             ".." + juce::String(range.end)};
        // A choice parameter is set by index, so 1 is accepted and 1.5 refused instead of being
        // rounded to a neighbour.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
            choice != nullptr && value != std::round(value))
            throw UsageError{"--set " + id + " expects a whole index 0.." + juce::String(choice->choices.size() - 1) +
                             " (" + choice->choices.joinIntoString(", ") + "), got " + juce::String(value)};
        // Hosts set parameters on a 0..1 scale. In a linear range of -60..0, for example, -15
        // becomes 0.75.
        parameter->setValueNotifyingHost(range.convertTo0to1(value));
    }
}

// The input, read a chunk at a time: the file through AudioInput, or the demo phrase from memory.
class Source
{
public:
    // Sets channels, sampleRate and frames, which run relies on for the bus layout, the plot's
    // size and the loop's end. The demo phrase is mono, so channels keeps its default of 1.
    explicit Source(const Options& options)
    {
        if (!options.hasIn)
        {
            demo = ostrevane::tools::makeDemoPhrase(options.demoRate);
            sampleRate = options.demoRate;
            frames = static_cast<juce::int64>(demo.size());
            return;
        }
        const auto name = "input file '" + options.in.getFullPathName() + "'";
        // Tested before existsAsFile, which is false for a directory too and would lead to the
        // misleading message that it does not exist.
        if (options.in.isDirectory())
            throw UsageError{"input '" + options.in.getFullPathName() + "' is a directory, not an audio file"};
        if (!options.in.existsAsFile())
            throw UsageError{name + " does not exist"};
        const auto file = options.in;
        // The opener holds its own copy of the File, so it does not depend on options staying
        // alive.
        fileInput.emplace([file]() -> std::unique_ptr<juce::InputStream> { return file.createInputStream(); }, name);
        channels = fileInput->getNumChannels();
        sampleRate = fileInput->getSampleRate();
        frames = fileInput->getLengthInFrames();
    }

    // The next n frames into the first channels of buffer.
    void readNext(juce::AudioBuffer<float>& buffer, int n)
    {
        // Reading goes forward only, and the demo branch does not check its end. Callers must keep
        // n within the frames that remain, as run does by limiting each chunk to total -
        // chunkStart.
        if (fileInput)
            return fileInput->readNext(buffer, n);
        buffer.copyFrom(0, 0, demo.data() + position, n);
        position += n;
    }

    int channels = 1;
    double sampleRate = 48000.0;
    juce::int64 frames = 0;

private:
    std::optional<ostrevane::tools::AudioInput> fileInput;
    std::vector<float> demo;
    // The next unread frame of the demo phrase; not used when there is an input file.
    juce::int64 position = 0;
};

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
    // Runs on success and on failure. After a commit the temporary file has already moved away, so
    // there is nothing left to delete.
    ~PendingFile() { temporary.deleteFile(); }
    const juce::File& file() const { return temporary; }
    // Call this only when the content is complete and its stream is closed. An existing target is
    // replaced at this point and not earlier.
    void commit()
    {
        if (!temporary.moveFileTo(final))
            throw UsageError{"cannot write '" + final.getFullPathName() + "'"};
    }

private:
    juce::File final, temporary;
};

// The plot's heading: what was rendered and with which settings.
ostrevane::tools::PlotHeading makeHeading(const Options& options, PluginProcessor& processor, const Source& input)
{
    ostrevane::tools::PlotHeading heading;
    heading.title = options.hasIn ? options.in.getFileName().toStdString() : "built-in demo phrase";
    juce::StringArray settings;
    // The program's name is put in quotes so that it stands apart from the commas that join the
    // settings.
    settings.add(options.program ? "program " + juce::String(*options.program) + " \"" +
                                       processor.getProgramName(*options.program) + "\""
                                 : juce::String("no program (parameter defaults)"));
    if (options.hasStateIn)
        settings.add("state " + options.stateIn.getFileName());
    // Lists each --set as given, including an earlier value that a later one for the same ID has
    // replaced.
    for (const auto& [id, value] : options.sets)
        settings.add(id + "=" + juce::String(value));
    settings.add(juce::String(input.sampleRate, 0) + " Hz, blocks of " + juce::String(options.block));
    heading.settings = settings.joinIntoString(", ").toStdString();
    heading.totalSeconds = static_cast<double>(input.frames) / input.sampleRate;
    using ostrevane::plugin::Parameter;
    // The raw value is in the parameter's own units, not 0..1. It is read from the processor, so
    // it reflects program, state file and --set together.
    heading.gateThresholdDb = processor.parameters.getRawParameterValue(parameterId(Parameter::gateThreshold))->load();
    return heading;
}

const char* stateName(int state)
{
    // The order must follow the numbers of the processor's state enum, because run casts the enum
    // to int and uses it as the index. The guard turns any other number into "?".
    static constexpr std::array<const char*, 6> names{"idle", "tracking", "armed", "rising", "sustain", "decay"};
    return state >= 0 && state < 6 ? names[static_cast<size_t>(state)] : "?";
}

// Checks everything it can before creating a file, then renders into temporary files, finishes
// each of them, and renames them last. Failures leave by exception, so the PendingFile destructors
// do the cleaning up.
int run(const juce::StringArray& args)
{
    const auto options = parseArguments(args);
    Source input(options);
    const int inChannels = input.channels;
    const int outChannels = options.outChannels > 0 ? options.outChannels : inChannels;
    // From here on outChannels is at least inChannels, which the copy loops and the size of the
    // block buffer depend on.
    if (outChannels < inChannels)
        throw UsageError{"--out-channels 1 with a stereo input is not supported (stereo in needs stereo out)"};

    PluginProcessor processor;
    PluginProcessor::BusesLayout layout;
    layout.inputBuses.add(inChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add(outChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    if (!processor.setBusesLayout(layout))
        throw UsageError{"channel layout not supported"};
    // Done before the first output is opened, so a bad setting ends the run without touching the
    // output folder. It also precedes prepareToPlay, so the settings are in place when processing
    // begins.
    applySettings(processor, options);

    // Every output goes to its temporary file as it is made; all are renamed at the end.
    PendingFile pendingOut(options.out);
    ostrevane::tools::OutputWriter writer(pendingOut.file(), input.sampleRate, outChannels);
    if (!writer.isOpen())
        throw UsageError{"cannot write '" + options.out.getFullPathName() + "'"};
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

    const juce::int64 total = input.frames;
    // Sets the rate and block size the processor reports about itself; prepareToPlay alone does
    // not change them. Hosts make the two calls in this order as well.
    processor.setRateAndBufferSizeDetails(input.sampleRate, options.block);
    processor.prepareToPlay(input.sampleRate, options.block);
    std::optional<ostrevane::tools::PlotRecorder> plot;
    // The block count is rounded up so that a short last block is counted: 1000 frames in blocks
    // of 512 give (1000 + 511) / 512 = 2.
    if (options.hasPlot)
        plot.emplace(static_cast<double>(total) / input.sampleRate,
                     static_cast<size_t>((total + options.block - 1) / options.block));

    // Read and written a chunk of whole blocks at a time, processed a block at a time: memory stays the same
    // whatever the length.
    const int chunk = options.block * juce::jmax(1, 65536 / options.block);
    juce::AudioBuffer<float> chunkIn(inChannels, chunk), chunkOut(outChannels, chunk);
    // Processing happens in place, so the buffer needs the larger of the two channel counts.
    juce::AudioBuffer<float> block(juce::jmax(inChannels, outChannels), options.block);

    // The bar is drawn only on a terminal, which keeps it out of redirected logs, and only for
    // more than five seconds of audio. An empty input fails this test too.
    const bool showProgress = isatty(STDERR_FILENO) && static_cast<double>(total) > 5.0 * input.sampleRate;
    std::array<int64_t, 6> samplesInState{};
    // Stays empty on this side: processBlock needs a MIDI buffer, but the tool has no notes to
    // send.
    juce::MidiBuffer midi;
    double processingSeconds = 0.0;
    juce::int64 blockIndex = 0;
    int lastPercent = -1;
    for (juce::int64 chunkStart = 0; chunkStart < total; chunkStart += chunk)
    {
        // The last chunk may be shorter. With 100000 frames and chunks of 65536, the second one
        // holds 34464.
        const int m = static_cast<int>(juce::jmin<juce::int64>(chunk, total - chunkStart));
        input.readNext(chunkIn, m);
        for (int offset = 0; offset < m; offset += options.block, ++blockIndex)
        {
            const juce::int64 start = chunkStart + offset;
            const int n = juce::jmin(options.block, m - offset);
            // Refers to the memory of block without copying, but with the length n, so the
            // processor sees the true size of a short last block.
            juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), block.getNumChannels(), n);
            // With mono input and stereo output the second channel gets no input below and would
            // otherwise still hold the previous block's output.
            view.clear();
            for (int channel = 0; channel < inChannels; ++channel)
                view.copyFrom(channel, 0, chunkIn, channel, offset, n);

            // Has to be measured before processBlock, which overwrites the input in the same
            // buffer. An extra output channel is silent here and cannot raise the peak.
            const float inputPeak = plot ? view.getMagnitude(0, n) : 0.0f;
            const auto begin = std::chrono::steady_clock::now();
            // Only this call is timed, so the speed in the summary leaves out file reading,
            // writing and plotting.
            processor.processBlock(view, midi);
            processingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

            for (int channel = 0; channel < outChannels; ++channel)
                chunkOut.copyFrom(channel, offset, view, channel, 0, n);

            // Read after processing, so the values describe the end of the block. The whole block
            // is credited to that one state, which makes the times per state only as fine as the
            // block size.
            const auto& machine = processor.getStateMachine();
            const int state = static_cast<int>(machine.getState());
            samplesInState[static_cast<size_t>(state)] += n;
            if (plot)
            {
                ostrevane::tools::BlockRecord record;
                record.startSeconds = static_cast<double>(start) / input.sampleRate;
                record.endSeconds = static_cast<double>(start + n) / input.sampleRate;
                record.inputPeak = inputPeak;
                for (int channel = 0; channel < outChannels; ++channel)
                    record.outputPeak = juce::jmax(record.outputPeak, view.getMagnitude(channel, 0, n));
                record.state = state;
                record.level = machine.getLevel();
                // An absent pitch becomes 0, here and in the trace, so both can be read in the
                // same way.
                record.lockedPitchHz = machine.getLockedPitch().value_or(0.0f);
                record.pitchHz = processor.getLatestPitch().value_or(0.0f);
                record.duckGain = processor.getOnsetDucker().getRampEnd();
                plot->add(record);
            }
            if (traceStream != nullptr)
            {
                char row[256];
                // Nine significant digits are enough to restore a float exactly. Even with every
                // number at its widest, the row stays well below 256 characters.
                std::snprintf(row, sizeof(row), "%lld,%lld,%d,%.9g,%.9g,%.9g,%.9g,%.9g\n",
                              static_cast<long long>(blockIndex), static_cast<long long>(start), state,
                              static_cast<double>(machine.getLevel()),
                              static_cast<double>(machine.getLockedPitch().value_or(0.0f)),
                              static_cast<double>(processor.getLatestPitch().value_or(0.0f)),
                              static_cast<double>(processor.getLatestConfidence()),
                              static_cast<double>(processor.getOnsetDucker().getRampEnd()));
                *traceStream << row;
            }
        }
        // Passes m rather than the buffer's length, since after a short last chunk the tail still
        // holds frames of the one before.
        if (!writer.write(chunkOut, m))
            throw UsageError{"cannot write '" + options.out.getFullPathName() + "'"};
        if (showProgress)
        {
            const int percent =
                static_cast<int>(100.0 * static_cast<double>(chunkStart + m) / static_cast<double>(total));
            // Redraws only when the whole percentage changes. At 50 percent the bar has 50 * 40 /
            // 100 = 20 marks, and the carriage return draws over the old line.
            if (percent != lastPercent)
            {
                lastPercent = percent;
                std::fprintf(stderr, "\r[%-40s] %3d%%",
                             std::string(static_cast<size_t>(percent * 40 / 100), '#').c_str(), percent);
            }
        }
    }
    // The bar ends without a line break, so later messages would otherwise continue on its line.
    if (showProgress)
        std::fputs("\n", stderr);

    // Must succeed before the commit below, or an incomplete file could take the target's name.
    if (!writer.finish())
        throw UsageError{"cannot write '" + options.out.getFullPathName() + "'"};
    if (traceStream != nullptr)
    {
        // Rows are written without a check and may still sit in the stream's buffer. Flushing
        // first lets a late failure, such as a full disk, show up in the status.
        traceStream->flush();
        if (traceStream->getStatus().failed())
            throw UsageError{"cannot write '" + options.trace.getFullPathName() + "'"};
        // Closes the file before it is renamed.
        traceStream.reset();
    }
    // Declared outside the branch so that the temporary file lives until the commits; inside, its
    // destructor would delete it at the closing brace.
    std::optional<PendingFile> pendingPlot;
    if (plot)
    {
        const auto svg = plot->svg(makeHeading(options, processor, input));
        pendingPlot.emplace(options.plot);
        if (!pendingPlot->file().replaceWithData(svg.data(), svg.size()))
            throw UsageError{"cannot write '" + options.plot.getFullPathName() + "'"};
    }
    if (options.hasStateOut)
    {
        // Taken after rendering, so it holds the processor's state at the end of the run rather
        // than a copy of --state-in.
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        PendingFile pendingState(options.stateOut);
        if (!pendingState.file().replaceWithData(state.getData(), state.getSize()))
            throw UsageError{"cannot write '" + options.stateOut.getFullPathName() + "'"};
        pendingState.commit();
    }
    // By now each requested output has been written in full, so an earlier rendering or writing
    // error leaves an existing audio, trace or plot target as it was.
    pendingOut.commit();
    if (pendingTrace)
        pendingTrace->commit();
    if (pendingPlot)
        pendingPlot->commit();

    const double seconds = static_cast<double>(total) / input.sampleRate;
    juce::String summary;
    // Ten seconds of audio processed in 0.05 s reads as 200.0x. The floor of 1e-9 avoids dividing
    // by zero when no block was processed.
    summary << "rendered " << juce::String(seconds, 2) << " s at " << juce::String(input.sampleRate, 0) << " Hz to "
            << options.out.getFileName() << ", " << juce::String(seconds / juce::jmax(processingSeconds, 1e-9), 1)
            << "x real time; states:";
    // Each rendered frame was counted under one state, so these times add up to the length of the
    // audio, apart from rounding.
    for (size_t s = 0; s < samplesInState.size(); ++s)
        summary << " " << stateName(static_cast<int>(s)) << " "
                << juce::String(static_cast<double>(samplesInState[s]) / input.sampleRate, 2) << " s";
    std::puts(summary.toRawUTF8());
    return 0;
}
} // namespace

// Returns 0 on success, 2 when the arguments, the input or an output file are refused, and 1 for
// other exceptions, so scripts can tell them apart.
int main(int argc, char** argv)
{
    juce::StringArray args;
    // The plain juce::String constructor expects ASCII, so file names with other characters need
    // the UTF-8 conversion.
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    // Looked for before parsing, so it works without --out and wins over errors elsewhere on the
    // command line.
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
    catch (const ostrevane::tools::InputRefused& refused)
    {
        std::fprintf(stderr, "ostrevane-render: %s\n", refused.message.toRawUTF8());
        return 2;
    }
    catch (const std::bad_alloc&)
    {
        // Caught before std::exception, its base class, which would otherwise take it. The text is
        // fixed, so reporting it needs no further string to be built.
        std::fputs("ostrevane-render: out of memory\n", stderr);
        return 1;
    }
    // Caught so that the stack unwinds and no partial file stays behind.
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "ostrevane-render: %s\n", error.what());
        return 1;
    }
}
