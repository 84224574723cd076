// The sanitizer and fuzz builds compile the processor without its editor, the editor's window code and the plug-in
// formats: nothing there opens an editor, and leaving them out keeps those builds short.
#include "PluginProcessor.h"

juce::AudioProcessorEditor* ostrevane::plugin::PluginProcessor::createEditor()
{
    jassertfalse;
    return nullptr;
}
