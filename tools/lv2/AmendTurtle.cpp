// ostrevane-lv2-turtle BUNDLE_FOLDER PLUGIN_URI
//
// Completes the Turtle files that JUCE's LV2 helper wrote into the bundle, so that the bundle validates and hosts
// see each parameter's unit:
// - dsp.ttl: the maintainer and the release move from the plug-in to its project (lv2:project), where they belong,
//   and the maintainer's empty e-mail address (which hosts would read as the file's own address) goes; the plug-in
//   is a distortion effect, as its VST3 category says; the property that the factory presets set is declared;
//   each parameter with a unit label ("s", "dB") gets its LV2 unit; and the choice parameter loses
//   lv2:portProperty, which belongs to ports only (its scale points still list the choices).
// - ui.ttl: ui:noUserResize is a feature, not extension data, and opts:interface is extension data, not a feature.
// Text that JUCE's helper no longer writes as expected is reported and the bundle is left unfinished (exit 1).

#include "PluginProcessor.h"

#include <cstdio>
#include <map>

namespace
{
struct Failure
{
    juce::String message;
};

juce::String load(const juce::File& file)
{
    if (!file.existsAsFile())
        throw Failure{file.getFullPathName() + " does not exist"};
    return file.loadFileAsString();
}

void save(const juce::File& file, const juce::String& text)
{
    if (!file.replaceWithText(text, false, false, "\n"))
        throw Failure{"cannot write " + file.getFullPathName()};
}

// Removes the line `line` from the block that starts at the first `blockStart` and ends at the next " ;" line end.
juce::String removeLineFromBlock(const juce::String& text, const juce::String& blockStart, const juce::String& line,
                                 const juce::String& fileName)
{
    const int start = text.indexOf(blockStart);
    const int end = start < 0 ? -1 : text.indexOf(start, " ;\n");
    const int at = start < 0 ? -1 : text.indexOf(start, line);
    if (start < 0 || at < 0 || at > end)
        throw Failure{fileName + ": no '" + line.trim() + "' under '" + blockStart.trim() + "'"};
    return text.substring(0, at) + text.substring(at + line.length());
}

const std::map<juce::String, juce::String> unitsByLabel = {{"s", "units:s"}, {"dB", "units:db"}};

// Cuts the plug-in's maintainer and release blocks out of `text` and returns them as the description of its project.
juce::String moveMaintainerToProject(juce::String& text)
{
    const int start = text.indexOf("\tdoap:maintainer [\n");
    const int release = start < 0 ? -1 : text.indexOf(start, "\tdoap:release [\n");
    const int releaseEnd = release < 0 ? -1 : text.indexOf(release, "\t] ;\n");
    if (releaseEnd < 0)
        throw Failure{"dsp.ttl: the plug-in's doap:maintainer and doap:release are missing"};
    const int end = releaseEnd + 5;
    auto blocks = text.substring(start, end).replace("\t\tfoaf:mbox <> ;\n", "");
    text = text.substring(0, start) + "\tlv2:project plug:project ;\n" + text.substring(end);
    return "plug:project\n\ta doap:Project ;\n\tdoap:name \"" + juce::String(JucePlugin_Name) + "\" ;\n" +
           blocks.dropLastCharacters(3) + " .\n";
}

juce::String amendDsp(juce::String text, const juce::String& pluginUri, juce::AudioProcessor& processor)
{
    const juce::String enumeration = "\tlv2:portProperty lv2:enumeration ;\n";
    if (!text.contains(enumeration))
        throw Failure{"dsp.ttl: the choice parameter's lv2:enumeration is missing"};
    text = text.replace(enumeration, "");
    const auto project = moveMaintainerToProject(text);

    text << "\n<" << pluginUri << ">\n\ta lv2:DistortionPlugin .\n\n"
         << project << "\n"
         << "plug:Program\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n"
         << "\trdfs:comment \"Index of the factory program that a preset selects.\" ;\n\trdfs:range xsd:int .\n";

    for (auto* parameter : processor.getParameters())
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter);
        const auto label = parameter->getLabel();
        if (withId == nullptr || label.isEmpty())
            continue;
        const auto unit = unitsByLabel.find(label);
        if (unit == unitsByLabel.end())
            throw Failure{"parameter " + withId->paramID + ": no LV2 unit for the label '" + label + "'"};
        const auto subject = "plug:" + withId->paramID;
        if (!text.contains("\n" + subject + "\n\ta lv2:Parameter"))
            throw Failure{"dsp.ttl: parameter " + subject + " is not described"};
        text << "\n" << subject << " units:unit " << unit->second << " .\n";
    }
    return text;
}

juce::String amendUi(juce::String text)
{
    text = removeLineFromBlock(text, "\tlv2:extensionData\n", "\t\tui:noUserResize ,\n", "ui.ttl");
    return removeLineFromBlock(text, "\tlv2:optionalFeature\n", "\t\topts:interface ,\n", "ui.ttl");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("usage: ostrevane-lv2-turtle BUNDLE_FOLDER PLUGIN_URI\n", stderr);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        const juce::File bundle(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
        const juce::String pluginUri(argv[2]);
        ostrevane::plugin::PluginProcessor processor;

        const auto dsp = bundle.getChildFile("dsp.ttl"), ui = bundle.getChildFile("ui.ttl");
        const auto dspText = amendDsp(load(dsp), pluginUri, processor);
        const auto uiText = amendUi(load(ui));
        save(dsp, dspText);
        save(ui, uiText);
    }
    catch (const Failure& failure)
    {
        std::fprintf(stderr, "ostrevane-lv2-turtle: %s\n", failure.message.toRawUTF8());
        return 1;
    }
    return 0;
}
