// The whole effect on realistic guitar signals: synthesised plucked notes and the demo phrase go through the real
// processor block by block, as a host would send them.

#include "TestSupport.h"

#include "DemoPhrase.h"
#include "dsp/DifferenceFunction.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

using namespace ostrevane;
using plugin::FeedbackState;

namespace ostrevane::plugin
{
// Readable states in failure messages.
void PrintTo(FeedbackState state, std::ostream* out)
{
    static const char* names[] = {"Idle", "Tracking", "Armed", "Rising", "Sustain", "Decay"};
    *out << names[static_cast<int>(state)];
}
} // namespace ostrevane::plugin

namespace
{
struct BlockRecord
{
    int start = 0, length = 0;
    FeedbackState state = FeedbackState::Idle;
    float level = 0.0f;
    float lockedPitch = 0.0f; // 0 when none
};

struct Transition
{
    double seconds; // end of the block whose step made the change
    FeedbackState to;
};

struct Rendered
{
    double sampleRate = 0.0;
    std::vector<BlockRecord> blocks;
    std::vector<Transition> transitions;
    juce::AudioBuffer<float> output;
    bool finite = true;

    std::vector<FeedbackState> states() const
    {
        std::vector<FeedbackState> result;
        for (const auto& t : transitions)
            result.push_back(t.to);
        return result;
    }

    // Time of the first entry into the state at or after a time; negative when there is none.
    double entry(FeedbackState state, double after = 0.0) const
    {
        for (const auto& t : transitions)
            if (t.to == state && t.seconds >= after)
                return t.seconds;
        return -1.0;
    }

    // Blocks lying completely within [from, to) seconds.
    std::vector<BlockRecord> blocksWithin(double from, double to) const
    {
        std::vector<BlockRecord> result;
        for (const auto& b : blocks)
            if (b.start >= from * sampleRate && b.start + b.length <= to * sampleRate)
                result.push_back(b);
        return result;
    }
};

// Runs the input (one buffer channel per input channel) through the processor in blocks of the given size.
Rendered render(plugin::PluginProcessor& processor, const juce::AudioBuffer<float>& input, double sampleRate,
                int blockSize, int outChannels)
{
    Rendered rendered;
    rendered.sampleRate = sampleRate;
    const int total = input.getNumSamples();
    rendered.output.setSize(outChannels, total);
    rendered.output.clear();
    for (int channel = 0; channel < input.getNumChannels(); ++channel)
        rendered.output.copyFrom(channel, 0, input, channel, 0, total);
    juce::MidiBuffer midi;
    auto previous = FeedbackState::Idle;
    for (int start = 0; start < total; start += blockSize)
    {
        // Processed in place: each block is a view into the output.
        const int n = std::min(blockSize, total - start);
        juce::AudioBuffer<float> view(rendered.output.getArrayOfWritePointers(), outChannels, start, n);
        processor.processBlock(view, midi);
        for (int channel = 0; channel < outChannels; ++channel)
            for (int i = 0; i < n; ++i)
                rendered.finite = rendered.finite && std::isfinite(view.getSample(channel, i));

        const auto& machine = processor.getStateMachine();
        rendered.blocks.push_back(
            {start, n, machine.getState(), machine.getLevel(), machine.getLockedPitch().value_or(0.0f)});
        if (machine.getState() != previous)
            rendered.transitions.push_back({(start + n) / sampleRate, machine.getState()});
        previous = machine.getState();
    }
    return rendered;
}

// Silence, then a plucked note held for the given time (muted over its last 80 ms), then silence.
juce::AudioBuffer<float> heldNote(double sampleRate, float frequency, double startSeconds, float seconds,
                                  double totalSeconds, int channels = 1)
{
    const auto note = tools::makePluckedNote(sampleRate, frequency, seconds, 0.4f);
    juce::AudioBuffer<float> buffer(channels, static_cast<int>(totalSeconds * sampleRate));
    buffer.clear();
    const auto start = static_cast<int>(startSeconds * sampleRate);
    for (int channel = 0; channel < channels; ++channel)
        buffer.copyFrom(channel, start, note.data(), static_cast<int>(note.size()));
    return buffer;
}

juce::AudioBuffer<float> demoPhrase(double sampleRate)
{
    const auto phrase = tools::makeDemoPhrase(sampleRate);
    juce::AudioBuffer<float> buffer(1, static_cast<int>(phrase.size()));
    buffer.copyFrom(0, 0, phrase.data(), static_cast<int>(phrase.size()));
    return buffer;
}

// The same sound at another sample rate: band-limited interpolation (a Kaiser-windowed sinc, 32 zero crossings
// each side, its cut-off at the lower of the two Nyquist frequencies), as a recording resampled for a session.
// Both rates are whole hertz, so the output's positions fall on a few source phases whose kernels are tabled.
juce::AudioBuffer<float> resampled(const juce::AudioBuffer<float>& input, double fromRate, double toRate)
{
    if (fromRate == toRate)
        return input;
    const auto from = static_cast<int64_t>(fromRate), to = static_cast<int64_t>(toRate);
    const int64_t divisor = std::gcd(from, to);
    const int64_t step = from / divisor, phases = to / divisor; // output m sits at source m * step / phases
    const double cutoff = std::min(1.0, toRate / fromRate);
    const int halfWidth = static_cast<int>(std::ceil(32.0 / cutoff));
    const auto besselI0 = [](double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
            sum += (term *= 0.25 * x * x / (static_cast<double>(k) * k));
        return sum;
    };
    const double beta = 9.0, norm = besselI0(beta);
    // kernels[phase][j] weighs source sample base - halfWidth + 1 + j, for j = 0..2 halfWidth - 1.
    const int taps = 2 * halfWidth;
    std::vector<double> kernels(static_cast<size_t>(phases * taps));
    for (int64_t phase = 0; phase < phases; ++phase)
        for (int j = 0; j < taps; ++j)
        {
            const double d = static_cast<double>(phase) / static_cast<double>(phases) + halfWidth - 1 - j;
            const double r = d / halfWidth, arg = juce::MathConstants<double>::pi * cutoff * d;
            const double sinc = d == 0.0 ? 1.0 : std::sin(arg) / arg;
            kernels[static_cast<size_t>(phase * taps + j)] =
                cutoff * sinc * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        }

    const int inLength = input.getNumSamples();
    const auto outLength = static_cast<int>(inLength * to / from);
    juce::AudioBuffer<float> output(input.getNumChannels(), outLength);
    for (int channel = 0; channel < input.getNumChannels(); ++channel)
    {
        const float* x = input.getReadPointer(channel);
        for (int m = 0; m < outLength; ++m)
        {
            const int64_t position = m * step;
            const auto base = static_cast<int>(position / phases);
            const double* kernel = &kernels[static_cast<size_t>((position % phases) * taps)];
            double sum = 0.0;
            for (int j = 0; j < taps; ++j)
                if (const int k = base - halfWidth + 1 + j; k >= 0 && k < inLength)
                    sum += static_cast<double>(x[k]) * kernel[j];
            output.setSample(channel, m, static_cast<float>(sum));
        }
    }
    return output;
}

// Distance in cents from f to the nearest of reference × 2^k.
double centsFromOctaves(double f, double reference)
{
    const double cents = 1200.0 * std::log2(f / reference);
    return std::abs(cents - 1200.0 * std::round(cents / 1200.0));
}

std::string describe(const Rendered& rendered)
{
    static const char* names[] = {"Idle", "Tracking", "Armed", "Rising", "Sustain", "Decay"};
    std::string text;
    for (const auto& t : rendered.transitions)
        text += std::to_string(t.seconds).substr(0, 6) + " " + names[static_cast<int>(t.to)] + "; ";
    return text;
}

// In-place radix-2 FFT; size must be a power of two.
void fft(std::vector<std::complex<double>>& data)
{
    const size_t size = data.size();
    for (size_t i = 1, j = 0; i < size; ++i)
    {
        size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= size; length <<= 1)
    {
        const double angle = -2.0 * juce::MathConstants<double>::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < size; i += length)
        {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto a = data[i + k];
                const auto b = data[i + k + length / 2] * w;
                data[i + k] = a + b;
                data[i + k + length / 2] = a - b;
                w *= step;
            }
        }
    }
}

// Frequency of the strongest spectral peak between 40 Hz and 5 kHz: the largest bin of a Hann-windowed FFT,
// then a direct DFT scan around it in 0.02 Hz steps.
double strongestPeak(const float* samples, int size, double sampleRate)
{
    std::vector<double> windowed(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        windowed[static_cast<size_t>(i)] =
            static_cast<double>(samples[i]) *
            (0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / (size - 1)));

    std::vector<std::complex<double>> spectrum(windowed.begin(), windowed.end());
    fft(spectrum);
    const double binHz = sampleRate / size;
    size_t best = 0;
    for (auto k = static_cast<size_t>(40.0 / binHz); k < static_cast<size_t>(5000.0 / binHz); ++k)
        if (best == 0 || std::norm(spectrum[k]) > std::norm(spectrum[best]))
            best = k;

    const auto power = [&](double hz)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
        std::complex<double> sum;
        for (int i = 0; i < size; ++i)
            sum += windowed[static_cast<size_t>(i)] * std::polar(1.0, -w * i);
        return std::norm(sum);
    };
    double peakHz = static_cast<double>(best) * binHz;
    double peakPower = power(peakHz);
    for (double hz = (static_cast<double>(best) - 1.0) * binHz; hz <= (static_cast<double>(best) + 1.0) * binHz;
         hz += 0.02)
        if (const double p = power(hz); p > peakPower)
            peakPower = p, peakHz = hz;
    return peakHz;
}

// FNV-1a over the output's bytes with the channels interleaved, as a float WAV file stores them.
uint64_t hashOf(const juce::AudioBuffer<float>& audio)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            const float value = audio.getSample(channel, i);
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            for (int byte = 0; byte < 4; ++byte)
                hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 0x100000001b3u;
        }
    return hash;
}

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
} // namespace

// A held note walks through every state once, each change at the time the note and the settings call for.
TEST(WholeChain, HeldNoteWalksThroughEveryStateOnTime)
{
    struct Case
    {
        double rate;
        int block;
        double frequency, feedback, attack, sensitivity;
    };
    const Case cases[] = {
        {48000.0, 512, 110.0, 0.5, 0.4, 0.6},
        {44100.0, 128, 196.0, 0.8, 1.0, 0.2},
        {96000.0, 64, 329.63, 0.3, 0.2, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, block " + std::to_string(c.block) + ", " +
                     std::to_string(c.frequency) + " Hz");
        auto processor = test::makeProcessor(1, 1, c.rate, c.block);
        test::setPlain(*processor, "feedback_amount", static_cast<float>(c.feedback));
        test::setPlain(*processor, "attack", static_cast<float>(c.attack));
        test::setPlain(*processor, "sensitivity", static_cast<float>(c.sensitivity));

        const double start = 0.5, end = 4.5;
        const auto rendered =
            render(*processor, heldNote(c.rate, static_cast<float>(c.frequency), start, 4.0f, 6.5), c.rate, c.block, 1);
        SCOPED_TRACE(describe(rendered));
        ASSERT_TRUE(rendered.finite);
        ASSERT_EQ(rendered.states(),
                  (std::vector<FeedbackState>{FeedbackState::Tracking, FeedbackState::Armed, FeedbackState::Rising,
                                              FeedbackState::Sustain, FeedbackState::Decay, FeedbackState::Idle}));

        const double blockSeconds = c.block / c.rate;
        const double settle = 0.45 - 0.25 * c.sensitivity; // from the pick attack at the note's start
        const double tracking = rendered.entry(FeedbackState::Tracking);
        const double armed = rendered.entry(FeedbackState::Armed);
        const double rising = rendered.entry(FeedbackState::Rising);
        const double sustain = rendered.entry(FeedbackState::Sustain);
        const double decay = rendered.entry(FeedbackState::Decay);
        const double idle = rendered.entry(FeedbackState::Idle);

        EXPECT_GE(tracking, start);
        EXPECT_LE(tracking, start + 0.15);
        EXPECT_GE(armed, start + settle);
        EXPECT_LE(armed, start + settle + 0.3);
        EXPECT_GE(rising - armed, 0.06 - 1e-9); // the arming delay
        EXPECT_LE(rising - armed, 0.06 + blockSeconds + 1e-9);
        EXPECT_GE(sustain - rising, c.feedback * c.attack - 1e-9); // the level climbs 0..1 over the attack time
        EXPECT_LE(sustain - rising, c.feedback * c.attack + blockSeconds + 1e-9);
        EXPECT_GE(decay, end - 0.08); // the mute starts 80 ms before the end
        EXPECT_LE(decay, end + 0.5);
        // Quiet input decays with the 0.12 s time constant from the feedback amount to 0.005.
        const double quickDecay = 0.12 * std::log(c.feedback / 0.005);
        EXPECT_NEAR(idle - decay, quickDecay, blockSeconds + 0.03);

        // Sustain holds the feedback amount and the note's pitch; idle clears both.
        for (const auto& b : rendered.blocksWithin(sustain + 0.1, decay - 0.1))
        {
            ASSERT_EQ(b.state, FeedbackState::Sustain) << b.start;
            ASSERT_EQ(b.level, test::plain(*processor, "feedback_amount")) << b.start;
            ASSERT_LT(centsFromOctaves(static_cast<double>(b.lockedPitch), c.frequency), 20.0)
                << b.start << " " << b.lockedPitch;
        }
        const auto& last = rendered.blocks.back();
        EXPECT_EQ(last.level, 0.0f);
        EXPECT_EQ(last.lockedPitch, 0.0f);
    }
}

// A high sample rate plays what 48 kHz plays: the same notes, resampled, lock the same pitch, sustain as long and
// change state at the same moments, whatever the host's block size. The analysis itself runs at 44.1..48 kHz.
TEST(WholeChain, EveryRateTracksAsFortyEightKilohertzDoes)
{
    struct Clip
    {
        const char* name;
        juce::AudioBuffer<float> audio; // at 48 kHz
        // In the riff, whether the tone resumes on the held D at once or 0.4 s later, after the D's pick attack
        // has settled, hangs on where that attack falls in a block: at 44.1 kHz alone it resumes at 9.5 s in
        // blocks of 256 samples and at 9.9 s in blocks of 512. Its pitch and sustain are compared, not the moment
        // of each change.
        bool sameChanges;
    };
    const double reference = 48000.0;
    const Clip clips[] = {
        {"low E", heldNote(reference, 82.41f, 0.5, 4.0f, 6.5), true},
        {"A", heldNote(reference, 110.0f, 0.5, 4.0f, 6.5), true},
        {"D", heldNote(reference, 146.83f, 0.5, 4.0f, 6.5), true},
        {"demo riff", demoPhrase(reference), false},
    };
    struct Summary
    {
        double sustainSeconds = 0.0;
        float pitch = 0.0f; // median locked pitch in Sustain
        Rendered rendered;
    };
    const auto summarise = [](Rendered rendered)
    {
        Summary summary;
        std::vector<float> pitches;
        for (const auto& b : rendered.blocks)
            if (b.state == FeedbackState::Sustain)
            {
                summary.sustainSeconds += b.length / rendered.sampleRate;
                pitches.push_back(b.lockedPitch);
            }
        if (!pitches.empty())
        {
            std::nth_element(pitches.begin(), pitches.begin() + static_cast<std::ptrdiff_t>(pitches.size() / 2),
                             pitches.end());
            summary.pitch = pitches[pitches.size() / 2];
        }
        summary.rendered = std::move(rendered);
        return summary;
    };
    const auto run = [&](const juce::AudioBuffer<float>& input, double rate, int block)
    {
        auto processor = test::makeProcessor(1, 1, rate, block);
        return summarise(render(*processor, input, rate, block, 1));
    };

    const auto check = [](const Summary& got, const Summary& expected, bool sameChanges)
    {
        EXPECT_TRUE(got.rendered.finite);
        EXPECT_NEAR(got.sustainSeconds, expected.sustainSeconds, 0.1 * expected.sustainSeconds);
        EXPECT_NEAR(got.pitch / expected.pitch, 1.0, 0.01) << got.pitch << " Hz against " << expected.pitch;
        if (!sameChanges)
            return;
        ASSERT_EQ(got.rendered.states(), expected.rendered.states());
        for (size_t i = 0; i < expected.rendered.transitions.size(); ++i)
            EXPECT_NEAR(got.rendered.transitions[i].seconds, expected.rendered.transitions[i].seconds, 0.025)
                << "change " << i;
    };
    for (const auto& clip : clips)
    {
        const auto expected = run(clip.audio, reference, 512);
        SCOPED_TRACE(std::string(clip.name) + ", at 48 kHz: " + describe(expected.rendered));
        ASSERT_GT(expected.sustainSeconds, 0.5);
        for (const double rate : {44100.0, 88200.0, 96000.0, 176400.0, 192000.0})
        {
            const auto input = resampled(clip.audio, reference, rate);
            const int sameDuration = static_cast<int>(512 * rate / reference);
            // The riff is long: one block size is enough for it. Blocks of 3 samples at 192 kHz mostly end before
            // the analysis has a new sample: the level they carry on must not read as silence.
            std::vector<int> blocks =
                clip.sameChanges ? std::vector<int>{sameDuration, 100} : std::vector<int>{sameDuration};
            if (&clip == &clips[0] && rate == 192000.0)
                blocks.push_back(3);
            for (const int block : blocks)
            {
                const auto got = run(input, rate, block);
                SCOPED_TRACE(std::to_string(rate) + " Hz, block " + std::to_string(block) + ": " +
                             describe(got.rendered));
                check(got, expected, clip.sameChanges);
            }
        }
    }
}

// A host that changes its rate between sessions gets, after each prepare, exactly what a new instance gets there.
TEST(WholeChain, PreparingAgainAtAnotherRateBehavesAsANewInstance)
{
    const auto note = heldNote(48000.0, 110.0f, 0.3, 2.5f, 3.5);
    auto reused = test::makeProcessor(1, 1, 48000.0, 512);
    for (const double rate : {48000.0, 192000.0, 44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        const int block = static_cast<int>(512 * rate / 48000.0);
        const auto input = resampled(note, 48000.0, rate);
        reused->setRateAndBufferSizeDetails(rate, block);
        reused->prepareToPlay(rate, block);
        auto fresh = test::makeProcessor(1, 1, rate, block);
        const auto a = render(*reused, input, rate, block, 1);
        const auto b = render(*fresh, input, rate, block, 1);
        ASSERT_EQ(a.blocks.size(), b.blocks.size());
        for (size_t i = 0; i < a.blocks.size(); ++i)
        {
            ASSERT_EQ(a.blocks[i].state, b.blocks[i].state) << i;
            ASSERT_EQ(a.blocks[i].lockedPitch, b.blocks[i].lockedPitch) << i;
            ASSERT_EQ(a.blocks[i].level, b.blocks[i].level) << i;
        }
        EXPECT_GT(a.entry(FeedbackState::Sustain), 0.3) << describe(a); // the note swells into feedback
    }
}

// The demo phrase: a held A swells and dies away, a run of picked notes, then a held D that changes to an E, which
// the tone follows without dropping out, and silence in which everything returns to idle.
TEST(WholeChain, DemoPhraseStatesFollowTheNotes)
{
    const double rate = 48000.0;
    auto processor = test::makeProcessor(1, 1, rate, 512);
    const auto rendered = render(*processor, demoPhrase(rate), rate, 512, 1);
    SCOPED_TRACE(describe(rendered));
    ASSERT_TRUE(rendered.finite);

    // The held A: 0.5 s to 6.5 s, with the default feedback 0.5, attack 0.4 s and sensitivity 0.6.
    const auto states = rendered.states();
    ASSERT_GE(states.size(), 6u);
    const auto firstNote = std::vector<FeedbackState>(states.begin(), states.begin() + 6);
    ASSERT_EQ(firstNote,
              (std::vector<FeedbackState>{FeedbackState::Tracking, FeedbackState::Armed, FeedbackState::Rising,
                                          FeedbackState::Sustain, FeedbackState::Decay, FeedbackState::Idle}));
    const double armed = rendered.entry(FeedbackState::Armed);
    EXPECT_GE(rendered.entry(FeedbackState::Tracking), 0.5);
    EXPECT_LE(rendered.entry(FeedbackState::Tracking), 0.65);
    EXPECT_GE(armed, 0.8);
    EXPECT_LE(armed, 1.1);
    EXPECT_NEAR(rendered.entry(FeedbackState::Rising) - armed, 0.06 + 0.005, 0.006);
    EXPECT_NEAR(rendered.entry(FeedbackState::Sustain) - rendered.entry(FeedbackState::Rising), 0.2 + 0.005, 0.006);
    const double firstDecay = rendered.entry(FeedbackState::Decay);
    EXPECT_GE(firstDecay, 6.42);
    EXPECT_LE(firstDecay, 6.9);
    EXPECT_NEAR(rendered.entry(FeedbackState::Idle) - firstDecay, 0.12 * std::log(0.5 / 0.005), 0.04);
    for (const auto& b : rendered.blocksWithin(1.4, 6.4))
        ASSERT_LT(centsFromOctaves(static_cast<double>(b.lockedPitch), 110.0), 20.0) << b.start;

    // The held D (9.5 s) changing to an E (14.5 s): one unbroken Sustain that follows the pitch.
    for (const auto& b : rendered.blocksWithin(10.5, 19.4))
        ASSERT_EQ(b.state, FeedbackState::Sustain) << b.start;
    for (const auto& b : rendered.blocksWithin(10.5, 14.4))
        ASSERT_LT(centsFromOctaves(static_cast<double>(b.lockedPitch), 146.83), 20.0)
            << b.start << " " << b.lockedPitch;
    for (const auto& b : rendered.blocksWithin(15.5, 19.4))
        ASSERT_LT(centsFromOctaves(static_cast<double>(b.lockedPitch), 164.81), 20.0)
            << b.start << " " << b.lockedPitch;

    // The E is muted at 19.42 to 19.5 s; the tone decays quickly and everything is idle well before the end.
    const auto& transitions = rendered.transitions;
    ASSERT_GE(transitions.size(), 2u);
    const auto lastDecay = transitions[transitions.size() - 2];
    const auto lastIdle = transitions.back();
    EXPECT_EQ(lastDecay.to, FeedbackState::Decay);
    EXPECT_GE(lastDecay.seconds, 19.42);
    EXPECT_LE(lastDecay.seconds, 19.9);
    EXPECT_EQ(lastIdle.to, FeedbackState::Idle);
    EXPECT_NEAR(lastIdle.seconds - lastDecay.seconds, 0.12 * std::log(0.5 / 0.005), 0.04);

    // The voice's 120 ms tail has rung out by the end: the last second is silent (the dry path is silent too).
    const int lastSecond = static_cast<int>(rate);
    const auto* out = rendered.output.getReadPointer(0);
    for (int i = rendered.output.getNumSamples() - lastSecond; i < rendered.output.getNumSamples(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

// "Fundamental" puts all four resonators on the played note folded up by octaves into 250..315 Hz or above, so
// with only the tone in the output its strongest peak is the note or one of its octaves.
TEST(WholeChain, FundamentalModeTonePeaksAtTheNoteOrAnOctave)
{
    const double rate = 48000.0;
    for (const float frequency : {82.41f, 110.0f, 196.0f, 329.63f})
    {
        SCOPED_TRACE(frequency);
        auto processor = test::makeProcessor(1, 1, rate, 256);
        test::setPlain(*processor, "harmonic_mode", 1.0f);
        test::setPlain(*processor, "mix", 1.0f);
        processor->prepareToPlay(rate, 256); // the mix starts at 1
        const auto rendered = render(*processor, heldNote(rate, frequency, 0.25, 4.0f, 4.5), rate, 256, 1);
        ASSERT_TRUE(rendered.finite);

        // A window of 32768 samples (0.68 s) starting 0.5 s into Sustain, which lasts until the note stops.
        const double sustain = rendered.entry(FeedbackState::Sustain);
        ASSERT_GT(sustain, 0.0);
        const int from = static_cast<int>((sustain + 0.5) * rate);
        const int size = 32768;
        ASSERT_LT((from + size) / rate, 4.1);
        for (const auto& b : rendered.blocksWithin(sustain, (from + size) / rate))
            ASSERT_EQ(b.state, FeedbackState::Sustain);

        const float* tone = rendered.output.getReadPointer(0) + from;
        double energy = 0.0;
        for (int i = 0; i < size; ++i)
            energy += static_cast<double>(tone[i]) * static_cast<double>(tone[i]);
        EXPECT_GT(std::sqrt(energy / size), 0.05); // the tone is really there

        const double peak = strongestPeak(tone, size, rate);
        EXPECT_LT(centsFromOctaves(peak, static_cast<double>(frequency)), 15.0) << "peak at " << peak << " Hz";
        EXPECT_GE(peak, 250.0 * std::pow(2.0, -15.0 / 1200.0)) << "not folded up"; // ±5 cents detune, ±10 drift
    }
}

// Non-finite or absurdly large input, as single samples or as a whole block, never reaches the output, and the
// effect keeps working:
// the next held note swells into Sustain as usual.
TEST(WholeChain, NonFiniteInputLeavesOutputFiniteAndEffectWorking)
{
    const double rate = 48000.0;
    const int blockSize = 256;
    struct Case
    {
        const char* name;
        std::function<void(juce::AudioBuffer<float>&, int at)> spoil;
    };
    const Case cases[] = {
        {"single samples",
         [](juce::AudioBuffer<float>& b, int at)
         {
             b.setSample(0, at, notANumber);
             b.setSample(1, at + 1000, infinity);
             b.setSample(0, at + 2000, -infinity);
             b.setSample(1, at + 2001, notANumber);
         }},
        {"a whole block of NaN",
         [](juce::AudioBuffer<float>& b, int at)
         {
             for (int channel = 0; channel < 2; ++channel)
                 juce::FloatVectorOperations::fill(b.getWritePointer(channel, at), notANumber, blockSize);
         }},
        {"a whole block of infinities",
         [](juce::AudioBuffer<float>& b, int at)
         {
             for (int i = 0; i < blockSize; ++i)
                 b.setSample(i % 2, at + i, i % 3 == 0 ? -infinity : infinity);
         }},
        // Finite, but far beyond any signal: squared in the analysis and the resonators, it would overflow.
        {"a whole block of huge values",
         [](juce::AudioBuffer<float>& b, int at)
         {
             for (int i = 0; i < blockSize; ++i)
                 for (int channel = 0; channel < 2; ++channel)
                     b.setSample(channel, at + i, (i / 8) % 2 == 0 ? 1.0e30f : -std::numeric_limits<float>::max());
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two held notes of 3 s at 0.25 s and 4.5 s; the damage lands during the first one's Sustain (2 s), and
        // once more on the second's attack.
        auto input = heldNote(rate, 110.0f, 0.25, 3.0f, 8.0, 2);
        const auto second = heldNote(rate, 146.83f, 4.5, 3.0f, 8.0, 2);
        for (int channel = 0; channel < 2; ++channel)
            input.addFrom(channel, 0, second, channel, 0, input.getNumSamples());
        c.spoil(input, 2 * static_cast<int>(rate) / blockSize * blockSize);
        c.spoil(input, static_cast<int>(4.5 * rate) / blockSize * blockSize);

        auto processor = test::makeProcessor(2, 2, rate, blockSize);
        const auto rendered = render(*processor, input, rate, blockSize, 2);
        SCOPED_TRACE(describe(rendered));
        EXPECT_TRUE(rendered.finite);
        EXPECT_TRUE(std::isfinite(processor->telemetry.pitchHz.load()));
        EXPECT_TRUE(std::isfinite(processor->telemetry.confidence.load()));

        const double secondSustain = rendered.entry(FeedbackState::Sustain, 4.5);
        EXPECT_GT(secondSustain, 4.5);
        EXPECT_LT(secondSustain, 5.8);
        for (const auto& b : rendered.blocksWithin(secondSustain + 0.1, 7.3))
        {
            ASSERT_EQ(b.state, FeedbackState::Sustain) << b.start;
            ASSERT_LT(centsFromOctaves(static_cast<double>(b.lockedPitch), 146.83), 20.0)
                << b.start << " " << b.lockedPitch;
        }
        // And the tone sounds: the output during that Sustain differs from the dry signal alone.
        const int at = static_cast<int>((secondSustain + 0.5) * rate);
        float largest = 0.0f;
        for (int i = at; i < at + 4800; ++i)
            largest = std::max(largest, std::abs(rendered.output.getSample(0, i)));
        EXPECT_GT(largest, 0.1f);
    }
}

// Smaller blocks change the block-rate steps' granularity, not what happens: the demo goes through the same states
// at about the same times with 64- and 512-sample blocks.
TEST(WholeChain, DemoPhraseStatesDoNotDependOnBlockSize)
{
    const double rate = 48000.0;
    const auto input = demoPhrase(rate);
    auto small = test::makeProcessor(1, 1, rate, 64);
    auto large = test::makeProcessor(1, 1, rate, 512);
    const auto a = render(*small, input, rate, 64, 1);
    const auto b = render(*large, input, rate, 512, 1);
    SCOPED_TRACE("64: " + describe(a) + "\n512: " + describe(b));
    ASSERT_EQ(a.states(), b.states());
    ASSERT_GE(a.transitions.size(), 12u);
    for (size_t i = 0; i < a.transitions.size(); ++i)
        EXPECT_NEAR(a.transitions[i].seconds, b.transitions[i].seconds, 0.03) << i;

    // Both outputs carry the same tone: their levels over each half second agree within 1.5 dB where there is sound.
    const int half = static_cast<int>(rate / 2);
    for (int from = 0; from + half <= input.getNumSamples(); from += half)
    {
        const auto ra = static_cast<double>(a.output.getRMSLevel(0, from, half));
        const auto rb = static_cast<double>(b.output.getRMSLevel(0, from, half));
        if (std::max(ra, rb) > 0.01)
        {
            EXPECT_NEAR(20.0 * std::log10(ra / rb), 0.0, 1.5) << from / rate << " s";
        }
    }
}

// Making the code faster must not change a single bit of the effect's output.
// These renders of the demo phrase were recorded (as the renderer's float WAV data) before the pitch analysis was
// vectorised further. Other maths libraries may round tanh, exp and cos differently, so the check is made where the
// values were recorded.
TEST(WholeChain, DemoOutputIsBitIdenticalToTheRecordedRender)
{
#if !(defined(__GLIBC__) && defined(__x86_64__))
    GTEST_SKIP() << "recorded with glibc on x86-64";
#endif
    struct Case
    {
        double rate;
        int block, program, outChannels;
        uint64_t hash;
    };
    const Case cases[] = {
        {48000.0, 128, -1, 1, 0x190cb63c12a55f3du}, // default settings
        {44100.0, 32, 3, 2, 0x5b7b819b4b2282f5u},   // "Harmonic Chaos", mono in, stereo out
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, block " + std::to_string(c.block));
        auto processor = test::makeProcessor(1, c.outChannels, c.rate, c.block);
        if (c.program >= 0)
            processor->setCurrentProgram(c.program);
        processor->prepareToPlay(c.rate, c.block);
        const auto rendered = render(*processor, demoPhrase(c.rate), c.rate, c.block, c.outChannels);
        EXPECT_EQ(hashOf(rendered.output), c.hash);
    }
}

// The plain difference loop and the vectorised one give the same output through the whole chain.
TEST(WholeChain, PlainAndVectorisedPitchAnalysisGiveTheSameOutput)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> input(2, 0);
    {
        const auto phrase = demoPhrase(rate);
        input.setSize(2, phrase.getNumSamples());
        input.copyFrom(0, 0, phrase, 0, 0, phrase.getNumSamples());
        input.copyFrom(1, 0, phrase.getReadPointer(0), phrase.getNumSamples(), 0.8f);
    }
    const auto run = [&](plugin::difference::Kernel kernel)
    {
        plugin::difference::overrideFastKernel(kernel);
        auto processor = test::makeProcessor(2, 2, rate, 128);
        auto rendered = render(*processor, input, rate, 128, 2);
        plugin::difference::overrideFastKernel(nullptr);
        return rendered;
    };
    const auto fast = run(nullptr);
    const auto plain = run(plugin::difference::computePlain);
    ASSERT_EQ(fast.states(), plain.states());
    for (int channel = 0; channel < 2; ++channel)
        ASSERT_EQ(std::memcmp(fast.output.getReadPointer(channel), plain.output.getReadPointer(channel),
                              sizeof(float) * static_cast<size_t>(input.getNumSamples())),
                  0)
            << channel;
}
