/*
 * Drives the whole processor through prepare and process calls and checks the audio it returns.
 * Input kept below the gate leaves the tone silent, so the output depends on the dry input, the
 * mix and the final clip, and expected samples can be computed directly. Louder sines make the
 * effect sound for the longer runs. A mix set before prepareToPlay is where the smoother starts;
 * one set afterwards is a target it ramps to.
 */
#include "TestSupport.h"

#include "dsp/OutputStage.h"

#include <cmath>

using namespace ostrevane;
using test::makeProcessor;

namespace
{
// The dry path at mix 0 and 0 dB. Evaluated at run time: a compile-time tanh of a constant is correctly
// rounded and may differ in the last bit from the library's.
float clipped(float dry)
{
    volatile float atRunTime = dry;
    return plugin::OutputStage::process(atRunTime, 0.0f, 0.0f, 1.0f);
}

// Quiet enough to keep the effect idle (below half the -40 dB gate), so the tone is exactly 0.
constexpr float quietLevel = 0.003f;

// Overwrites one channel with a sine of 0.05 radians per sample, about 382 Hz at 48 kHz. The
// offset is the position of the buffer's first sample in the running signal: passing block * 256
// carries the phase on from one 256-sample block to the next.
void fillChannel(juce::AudioBuffer<float>& buffer, int channel, float scale, int offset = 0)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample(channel, i, scale * std::sin(0.05f * static_cast<float>(i + offset)));
}
} // namespace

TEST(Processor, Identity)
{
    plugin::PluginProcessor processor;
    EXPECT_EQ(processor.getName(), "OstrevaneFx");
    EXPECT_EQ(processor.getTailLengthSeconds(), 2.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getMainBusNumInputChannels(), 1);
    EXPECT_EQ(processor.getMainBusNumOutputChannels(), 1);
    // Nothing has been prepared or processed yet, so these are the telemetry's starting values.
    EXPECT_EQ(processor.telemetry.state.load(), 0);
    EXPECT_EQ(processor.telemetry.pitchHz.load(), 0.0f);
}

TEST(Processor, BusLayouts)
{
    plugin::PluginProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
    };
    // The accepted rows are mono or stereo inputs with at least as many outputs, up to stereo.
    // Folding stereo down to mono is refused, and so is a disabled or wider bus.
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::stereo(), Set::mono(), false},
        {Set::disabled(), Set::mono(), false},
        {Set::mono(), Set::disabled(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::mono(), Set::quadraphonic(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(Processor, DryPathsPerChannel)
{
    struct Case
    {
        int in, out;
    };
    for (const auto& c : {Case{1, 1}, Case{1, 2}, Case{2, 2}})
    {
        SCOPED_TRACE(std::to_string(c.in) + "->" + std::to_string(c.out));
        auto processor = makeProcessor(c.in, c.out, 48000.0, 256);
        test::setPlain(*processor, "mix", 0.0f);
        processor->prepareToPlay(48000.0, 256); // smoothers start at mix 0
        juce::AudioBuffer<float> buffer(c.out, 256);
        // With mono in and stereo out, channel 1 stays at zero, so passing that channel through
        // instead of the mono signal would fail below.
        buffer.clear();
        fillChannel(buffer, 0, quietLevel);
        // Half the level and a 17-sample shift make the two inputs differ, so swapped or shared
        // channels cannot pass.
        if (c.in == 2)
            fillChannel(buffer, 1, 0.5f * quietLevel, 17);
        // processBlock works in place, so the dry input has to be copied before the call.
        juce::AudioBuffer<float> input(buffer);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        for (int i = 0; i < 256; ++i)
        {
            // Exact equality is possible because clipped() runs the same output stage with a tone
            // of 0, mix 0 and gain 1.
            ASSERT_EQ(buffer.getSample(0, i), clipped(input.getSample(0, i))) << i;
            if (c.out == 2)
            {
                // The second output mixes its own input, or the mono signal when the input is mono.
                const float dry = c.in == 2 ? input.getSample(1, i) : input.getSample(0, i);
                ASSERT_EQ(buffer.getSample(1, i), clipped(dry)) << i;
            }
        }
    }
}

TEST(Processor, MixSmootherRampsAcrossBlocks)
{
    auto processor = makeProcessor(1, 1, 48000.0, 100);
    test::setPlain(*processor, "mix", 0.0f);
    processor->prepareToPlay(48000.0, 100);
    // Set after the prepare, so the ramp from 0 to 1 begins with the first processed sample.
    test::setPlain(*processor, "mix", 1.0f);

    // Constant quiet dry, silent tone: out = clip(dry * (1 - mix)), so the mix can be read back exactly.
    const float dry = quietLevel;
    std::vector<float> out;
    juce::MidiBuffer midi;
    // Twelve blocks of 100 make 1200 samples. The 960-sample ramp, 20 ms at 48 kHz, crosses nine
    // block edges, and 240 samples follow it.
    for (int block = 0; block < 12; ++block)
    {
        juce::AudioBuffer<float> buffer(1, 100);
        for (int i = 0; i < 100; ++i)
            buffer.setSample(0, i, dry);
        processor->processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 100);
    }
    // 960 steps of 1/960: the last one lands exactly on the target, at sample index 959.
    for (int i = 0; i < 959; ++i)
        ASSERT_GT(out[static_cast<size_t>(i)], 0.0f) << i;
    // At a mix of exactly 1 the dry part is multiplied by 0 and the tone is silent, so any
    // rounding left over from the ramp would show as a non-zero sample.
    EXPECT_EQ(out[959], 0.0f);
    EXPECT_EQ(out[1199], 0.0f);
    // Index 479 is the 480th step, so the mix is 0.5 and 0.0015 of the dry 0.003 goes into the
    // clip.
    EXPECT_NEAR(out[479], clipped(dry * (1.0f - 480.0f / 960.0f)), 1e-7f);
}

TEST(Processor, NewMixTargetMidRampRestartsFullRamp)
{
    auto processor = makeProcessor(1, 1, 48000.0, 480);
    test::setPlain(*processor, "mix", 0.0f);
    processor->prepareToPlay(48000.0, 480);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(1, 480);
    const auto run = [&]
    {
        // The previous call left its output in the buffer, so the constant input is written again
        // for each block.
        for (int i = 0; i < 480; ++i)
            buffer.setSample(0, i, quietLevel);
        processor->processBlock(buffer, midi);
    };
    test::setPlain(*processor, "mix", 1.0f);
    run(); // halfway: mix 0.5
    test::setPlain(*processor, "mix", 0.0f);
    run(); // a new full-length ramp from 0.5 back to 0: after 480 of 960 steps mix is 0.25
    // The clip gets 0.003 * (1 - 0.25) = 0.00225. Had the second ramp taken only the 480 steps
    // left over from the first, the mix would already be 0 here and the clip would get the full
    // 0.003.
    EXPECT_NEAR(buffer.getSample(0, 479), clipped(quietLevel * 0.75f), 1e-7f);
    run();
    // The last 480 steps end exactly on the target, so this one needs no tolerance.
    EXPECT_EQ(buffer.getSample(0, 479), clipped(quietLevel));
}

TEST(Processor, OutputStageValues)
{
    // The expected values follow 1.5 * tanh(x / 1.5): an input of 1 gives tanh(0.6667) = 0.5828,
    // times 1.5 = 0.8742. Small inputs pass almost unchanged, and 1.5 is the ceiling that the last
    // check relies on.
    EXPECT_NEAR(plugin::OutputStage::process(0.1f, 0.0f, 0.0f, 1.0f), 0.09985f, 5e-6f);
    EXPECT_NEAR(plugin::OutputStage::process(0.5f, 0.0f, 0.0f, 1.0f), 0.48227f, 5e-6f);
    EXPECT_NEAR(plugin::OutputStage::process(1.0f, 0.0f, 0.0f, 1.0f), 0.87417f, 5e-6f);
    EXPECT_EQ(plugin::OutputStage::process(0.7f, 0.0f, 1.0f, 1.0f), 0.0f); // mix 1: only the tone
    EXPECT_LE(std::abs(plugin::OutputStage::process(1.0f, 2.25f, 0.5f, 1.9953f)), 1.5f);
}

TEST(Processor, EdgeBlocks)
{
    auto processor = makeProcessor(1, 2, 44100.0, 128);
    juce::MidiBuffer midi;
    // The plugin takes no MIDI, but the event gives the final comparison something to find
    // changed.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
    const auto midiBefore = midi;

    // An empty block right after prepare still starts the first analysis and changes no audio.
    juce::AudioBuffer<float> empty(2, 0);
    processor->processBlock(empty, midi);
    // A prepared processor has its counter at a full hop, so even a block without samples triggers
    // the analysis. That resets the counter to 0, and nothing is added to it.
    EXPECT_EQ(processor->getHopCounter(), 0);

    // A block four times the announced maximum is processed completely.
    juce::AudioBuffer<float> big(2, 512);
    fillChannel(big, 0, 0.5f);
    processor->processBlock(big, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE(std::isfinite(big.getSample(1, i)));
    // Index 511 lies in the fourth stretch of 128 samples, so the check reaches the very end of
    // the oversized block.
    EXPECT_NE(big.getSample(1, 511), 0.0f);

    // After releaseResources a block without a new prepare still works.
    processor->releaseResources();
    juce::AudioBuffer<float> after(2, 64);
    fillChannel(after, 0, 0.5f);
    processor->processBlock(after, midi);
    EXPECT_NE(after.getSample(0, 63), 0.0f);

    ASSERT_EQ(midi.getNumEvents(), midiBefore.getNumEvents());
    // Compares the raw event bytes, so a changed timestamp or velocity counts as well as a changed
    // note.
    EXPECT_TRUE(std::equal(midi.data.begin(), midi.data.end(), midiBefore.data.begin()));
}

TEST(Processor, PitchScheduleFollowsSampleRateAndBlockSize)
{
    // Above 50 kHz the hop counts samples of the analysis rate (44.1 or 48 kHz) and a block's lag budget is that of
    // a block of the same duration at that rate.
    struct Case
    {
        double rate;
        int block, hop, lags;
        double analysisRate;
    };
    // The 176400 Hz row shows the conversion: the analysis runs at a quarter of the rate, 44100
    // Hz, where 512 samples last as long as 128. Its hop and lags are therefore those of the 44100
    // Hz row with block 128, 511 and 257. Both hops last about 11.6 ms.
    for (const auto& c : {Case{44100.0, 512, 511, 1024, 44100.0}, Case{44100.0, 128, 511, 257, 44100.0},
                          Case{48000.0, 512, 556, 942, 48000.0}, Case{48000.0, 128, 556, 236, 48000.0},
                          Case{88200.0, 1024, 511, 1024, 44100.0}, Case{96000.0, 1024, 556, 942, 48000.0},
                          Case{96000.0, 256, 556, 236, 48000.0}, Case{192000.0, 2048, 556, 942, 48000.0},
                          Case{176400.0, 512, 511, 257, 44100.0}})
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, block " + std::to_string(c.block));
        auto processor = makeProcessor(1, 1, c.rate, c.block);
        EXPECT_EQ(processor->getAnalysisRate(), c.analysisRate);
        EXPECT_EQ(processor->getHopSamples(), c.hop);
        EXPECT_EQ(processor->getHopCounter(), c.hop); // the first block starts an analysis
        if (c.lags > 0)
        {
            EXPECT_EQ(processor->getLagsPerBlock(), c.lags);
        }
    }
}

TEST(Processor, NonFiniteInputLeavesOutputFinite)
{
    auto processor = makeProcessor(2, 2, 48000.0, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 400; ++block)
    {
        juce::AudioBuffer<float> buffer(2, 256);
        fillChannel(buffer, 0, 0.4f, block * 256);
        fillChannel(buffer, 1, 0.4f, block * 256);
        // The bad samples come once, after 50 good blocks. The 349 blocks that follow show whether
        // a NaN stays behind in some running state instead of passing with its block.
        if (block == 50)
        {
            buffer.setSample(0, 10, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample(1, 11, std::numeric_limits<float>::infinity());
            buffer.setSample(0, 12, -std::numeric_limits<float>::infinity());
        }
        processor->processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(channel, i))) << block << " " << i;
    }
    // A bad value kept in the pitch analysis could show here even while the audio is finite.
    EXPECT_TRUE(std::isfinite(processor->telemetry.pitchHz.load()));
}

TEST(Processor, NaNAutomationCountsAsTheDefault)
{
    // Hosts hand over normalised values unchecked; a NaN must not turn the output into NaN.
    for (const auto* id : plugin::parameterIdsInOrder)
    {
        SCOPED_TRACE(id);
        // A new processor for each parameter, so that just one of them has been given a NaN.
        auto processor = makeProcessor(1, 2, 48000.0, 256);
        processor->parameters.getParameter(id)->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
        juce::MidiBuffer midi;
        for (int block = 0; block < 300; ++block)
        {
            juce::AudioBuffer<float> buffer(2, 256);
            fillChannel(buffer, 0, 0.4f, block * 256);
            processor->processBlock(buffer, midi);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE(std::isfinite(buffer.getSample(channel, i))) << block << " " << i;
        }
        // Silence is finite too, so the loop above would accept an effect that had stopped; a
        // fresh processor reports state 0.
        EXPECT_EQ(processor->telemetry.state.load(), 4); // the held note still feeds back
    }
}

TEST(Processor, NoAllocationInProcessBlock)
{
    if (!test::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    // The two higher rates are analysed at 48 kHz, so the reduction to that rate is measured along
    // with the direct path.
    for (const double rate : {48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        auto processor = makeProcessor(2, 2, rate, 512);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        juce::Random random(7);
        long allocations = 0;
        {
            // The counter lives only in this scope. Processor and buffer are built before it and
            // the count is copied out, so the test framework's own allocations stay out of the
            // result.
            test::AllocationCounter counter;
            int offset = 0;
            for (int block = 0; block < 600; ++block)
            {
                // nextInt(513) gives 0 to 512, so empty blocks can occur, and each seventh block
                // is a full one. The fixed seed repeats the same sizes for each rate and run.
                const int n = block % 7 == 0 ? 512 : random.nextInt(513);
                // Refers to the existing sample memory, so a shorter block needs no allocation of
                // its own inside the measured loop.
                juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
                for (int i = 0; i < n; ++i)
                {
                    // 0.0157 radians per sample is about 120 Hz at 48 kHz; the factor 48000 / rate
                    // keeps that pitch at the other rates.
                    const float s =
                        0.4f * std::sin(0.0157f * 48000.0f / static_cast<float>(rate) * static_cast<float>(offset + i));
                    view.setSample(0, i, s);
                    view.setSample(1, i, s);
                }
                offset += n;
                processor->processBlock(view, midi);
            }
            allocations = counter.allocations();
        }
        EXPECT_EQ(allocations, 0);
    }
}
