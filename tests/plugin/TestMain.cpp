#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Parameter containers and editors expect JUCE's message machinery to exist, as it does in any host.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
