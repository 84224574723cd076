// The processor as a host drives it from two threads at once. The audio thread processes blocks and applies the
// host's automation (a VST3 host delivers it with the audio); the message thread, running JUCE's real dispatch
// loop with the parameter container's own timer, moves controls as the editor does, selects programs, saves and
// reloads the project and reads the telemetry at the editor's 20 Hz. Run it under the thread sanitizer.

#include "GuitarInput.h"
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

using namespace ostrevane;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;

double runSeconds()
{
    const char* value = std::getenv("OSTREVANE_THREAD_TEST_SECONDS");
    return value != nullptr ? std::atof(value) : 4.0;
}

// What the audio thread saw; read by the test after the thread has ended.
struct AudioThreadReport
{
    long blocks = 0;
    long badSamples = 0;
    long badTelemetry = 0;
    float firstBadSample = 0.0f;
    std::array<long, 6> blocksInState{};
};

void runAudioThread(plugin::PluginProcessor& processor, const std::atomic<bool>& stop, AudioThreadReport& report)
{
    std::mt19937 random(11);
    test::GuitarInput guitar(sampleRate, 5);
    juce::AudioBuffer<float> storage(2, 4 * maxBlock);
    juce::MidiBuffer midi;
    while (!stop.load())
    {
        // Host automation arrives with the block, on this thread.
        if (random() % 4 == 0)
        {
            const auto which = random() % plugin::numParameters;
            processor.parameters.getParameter(plugin::parameterIdsInOrder[which])
                ->setValueNotifyingHost(std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
        }

        const int n = random() % 50 == 0 ? static_cast<int>(random() % (4 * maxBlock + 1))
                                         : static_cast<int>(random() % (maxBlock + 1));
        guitar.prepareAhead(n);
        juce::AudioBuffer<float> buffer(storage.getArrayOfWritePointers(), 2, n);
        guitar.fill(buffer.getWritePointer(0), buffer.getWritePointer(1), n);
        processor.processBlock(buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < n; ++i)
            {
                const float y = buffer.getSample(channel, i);
                if (!std::isfinite(y) || std::abs(y) > 1.5f)
                {
                    if (report.badSamples++ == 0)
                        report.firstBadSample = y;
                }
            }
        const int state = processor.telemetry.state.load(std::memory_order_relaxed);
        if (state < 0 || state > 5)
            ++report.badTelemetry;
        else
            ++report.blocksInState[static_cast<size_t>(state)];
        ++report.blocks;

        // Roughly real time, so that the message thread's work interleaves with many blocks.
        std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / static_cast<int>(sampleRate) / 8));
    }
}

// The message thread's side: one small action per timer tick, and the editor's telemetry reads at 20 Hz.
class MessageThreadHost : private juce::Timer
{
public:
    MessageThreadHost(plugin::PluginProcessor& processorToUse, double seconds)
        : processor(processorToUse), endTime(juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0)
    {
        startTimer(1);
    }

    long actions = 0, telemetryReads = 0, restores = 0, badTelemetry = 0;

private:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now >= endTime)
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        if (now >= nextTelemetryRead)
        {
            readTelemetry();
            nextTelemetryRead = now + 50.0;
        }

        ++actions;
        switch (random() % 6)
        {
        case 0:
        case 1: // a knob dragged in the editor: a gesture around a few moves
        {
            auto* parameter = processor.parameters.getParameter(plugin::parameterIdsInOrder[random() % 11]);
            parameter->beginChangeGesture();
            for (int step = 0; step < 3; ++step)
                parameter->setValueNotifyingHost(std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
            parameter->endChangeGesture();
            break;
        }
        case 2:
            processor.setCurrentProgram(static_cast<int>(random() % 5));
            break;
        case 3: // the host saves the project
            processor.getStateInformation(saved);
            break;
        case 4: // and loads it again
            if (saved.getSize() > 0)
            {
                processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
                ++restores;
            }
            break;
        default: // the editor's relays read the values they show
            for (const auto* id : plugin::parameterIdsInOrder)
            {
                auto* parameter = processor.parameters.getParameter(id);
                juce::ignoreUnused(parameter->getValue(), parameter->getCurrentValueAsText());
            }
            juce::ignoreUnused(processor.getProgramName(processor.getCurrentProgram()));
            break;
        }
    }

    void readTelemetry()
    {
        const float pitch = processor.telemetry.pitchHz.load(std::memory_order_relaxed);
        const float confidence = processor.telemetry.confidence.load(std::memory_order_relaxed);
        const int state = processor.telemetry.state.load(std::memory_order_relaxed);
        if (!std::isfinite(pitch) || pitch < 0.0f || !(confidence >= 0.0f && confidence <= 1.0f) || state < 0 ||
            state > 5)
            ++badTelemetry;
        ++telemetryReads;
    }

    plugin::PluginProcessor& processor;
    const double endTime;
    double nextTelemetryRead = 0.0;
    std::mt19937 random{3};
    juce::MemoryBlock saved;
};
} // namespace

TEST(Threads, AudioAndMessageThreadsShareTheProcessor)
{
    auto processor = test::makeProcessor(2, 2, sampleRate, maxBlock);
    std::atomic<bool> stop{false};
    AudioThreadReport audio;
    std::thread audioThread([&] { runAudioThread(*processor, stop, audio); });

    MessageThreadHost host(*processor, runSeconds());
    juce::MessageManager::getInstance()->runDispatchLoop(); // until the host's script has run its time
    stop = true;
    audioThread.join();

    EXPECT_EQ(audio.badSamples, 0) << "first: " << audio.firstBadSample;
    EXPECT_EQ(audio.badTelemetry, 0);
    EXPECT_EQ(host.badTelemetry, 0);
    EXPECT_GT(audio.blocks, 200);
    EXPECT_GT(host.actions, 100);
    EXPECT_GT(host.restores, 10);
    EXPECT_GT(host.telemetryReads, 20);
    std::printf("[threads] %ld blocks (Idle .. Decay: %ld %ld %ld %ld %ld %ld); %ld message-thread actions, "
                "%ld restores, %ld telemetry reads\n",
                audio.blocks, audio.blocksInState[0], audio.blocksInState[1], audio.blocksInState[2],
                audio.blocksInState[3], audio.blocksInState[4], audio.blocksInState[5], host.actions, host.restores,
                host.telemetryReads);
}

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // this thread is the message thread
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
