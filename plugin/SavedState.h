#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ostrevane::plugin
{

// The saved state's bytes: JUCE's binary wrapping of the parameter tree as XML, that is the mark "VC2!", the text's
// length (32-bit little-endian), the XML text on one line and a zero byte. Hosts keep these bytes in their projects.

// Replaces destination's contents with the bytes of the given parameter tree.
void writeSavedState(const juce::ValueTree& state, juce::MemoryBlock& destination);

// What restoring a block of bytes would do. Either the whole state is ignored (rejection says why, in a few words
// fit for one line of a message) or tree holds what the parameter container takes: the root named as our state
// type, without the entries that were dropped as damaged (droppedEntries says which and why, one line each).
struct SavedStateReading
{
    juce::ValueTree tree;
    juce::String rejection;
    juce::StringArray droppedEntries;

    bool applies() const noexcept { return tree.isValid(); }
};

// Checks and reads the bytes; never lets JUCE's XML reader see text it cannot take safely. A parameter that the
// bytes hold no usable entry for keeps its value: its entry in current (the container's tree as it stands) is
// carried over, since the container would otherwise reset it to its default.
SavedStateReading readSavedState(const void* data, int sizeInBytes, const juce::ValueTree& current = {});

} // namespace ostrevane::plugin
