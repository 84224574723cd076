// ostrevane-lv2-turtle BUNDLE_FOLDER BINARY_NAME
//
// Writes the LV2 bundle's Turtle files from the parameter table and the port layout, beside the plug-in's binary:
// manifest.ttl (the plug-in, its UI and its factory presets), dsp.ttl (the plug-in and its ports), ui.ttl (the UI)
// and presets.ttl (what each factory preset sets). Each file is written whole or not at all.

#include "Lv2Ports.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace
{
using namespace ostrevane;

// Each of the four documents below starts with this block, because Turtle accepts a prefixed name
// only after its prefix is declared. A new prefix used by a writer must be added here, or the file
// will not parse; one that a document does not use does no harm.
constexpr const char* prefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                                 "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                                 "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                                 "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                                 "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                                 "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                                 "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                 "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                 "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                                 "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                                 "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                                 "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

// A float as Turtle reads it back exactly: the shortest decimal that round-trips, always with a point.
std::string number(float value)
{
    char text[32];
    // Nine significant digits identify every float, so the loop ends with an exact text at the
    // latest there. 0.25 fails with one digit ("0.2") and stops at two. The comparison is made
    // after reading back as float, so 0.1f stops at "0.1" although its value as a double has more
    // digits.
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    std::string result = text;
    // A bare "5" would be an integer in Turtle, so it becomes "5.0". Text with an exponent is
    // already a double and stays as it is: 100 comes out as "1e+02".
    if (result.find_first_of(".e") == std::string::npos)
        result += ".0";
    return result;
}

// Programs count from 0, preset URIs from 1: program 0 is ":preset1". manifest() and presets()
// must both build their subjects here, since a host joins the two descriptions by the URI.
std::string presetUri(int program)
{
    return std::string(lv2::pluginUri) + ":preset" + std::to_string(program + 1);
}

// Reads index + 1 dot-separated parts and keeps the last. With "1.4", index 1 gives 4 and index 2
// gives 0, as the part is absent. A part that does not start with a number makes std::stoi throw,
// which main() reports.
int versionPart(int index)
{
    std::istringstream parts(OSTREVANE_VERSION);
    std::string part;
    for (int i = 0; i <= index; ++i)
        if (!std::getline(parts, part, '.'))
            return 0;
    return std::stoi(part);
}

// Hosts read this document first to discover the bundle, and follow rdfs:seeAlso for the rest. The
// binary's name goes in unescaped as a relative reference, so it must be valid inside a URI and is
// looked up beside the manifest.
std::string manifest(const std::string& binary)
{
    std::ostringstream out;
    out << prefixes << "<" << lv2::pluginUri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary
        << "> ;\n\trdfs:seeAlso <dsp.ttl> .\n\n"
        << "<" << lv2::uiUri << ">\n\ta ui:X11UI ;\n\tlv2:binary <" << binary << "> ;\n\trdfs:seeAlso <ui.ttl> .\n";
    for (int program = 0; program < plugin::numFactoryPrograms; ++program)
        out << "\n<" << presetUri(program) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << lv2::pluginUri
            << "> ;\n\trdfs:label \"" << plugin::factoryProgramNames[static_cast<size_t>(program)]
            << "\" ;\n\trdfs:seeAlso <presets.ttl> .\n";
    return out.str();
}

// Writes only the common head of a port. The caller has already written the opening bracket, and
// `extra` must supply the port's remaining properties and its closing bracket.
void controlPort(std::ostringstream& out, uint32_t index, const char* direction, const char* symbol, const char* name,
                 const char* extra)
{
    out << "\t\ta lv2:" << direction << " , lv2:ControlPort ;\n\t\tlv2:index " << index << " ;\n\t\tlv2:symbol \""
        << symbol << "\" ;\n\t\tlv2:name \"" << name << "\" ;\n"
        << extra;
}

std::string dsp()
{
    std::ostringstream out;
    const std::string project = std::string(lv2::pluginUri) + ":project";
    out << prefixes << "<" << project << ">\n\ta doap:Project ;\n\tdoap:name \"" << OSTREVANE_NAME
        << "\" ;\n\tdoap:license <http://spdx.org/licenses/" << OSTREVANE_LICENSE
        << "> ;\n\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name \"" << OSTREVANE_VENDOR
        << "\" ;\n\t\tfoaf:homepage <" << OSTREVANE_HOMEPAGE << "> ;\n\t] ;\n\tdoap:release [\n\t\ta doap:Version ;\n"
        << "\t\tdoap:revision \"" << OSTREVANE_VERSION << "\" ;\n\t] .\n\n";

    // The LV2 versions are the second and third parts of the release: "1.4.2" gives minor 4 and
    // micro 2. The statement ends inside an open "lv2:port [", which the first port below fills.
    out << "<" << lv2::pluginUri << ">\n\ta lv2:Plugin , lv2:DistortionPlugin ;\n\tdoap:name \"" << OSTREVANE_NAME
        << "\" ;\n\tdoap:description \"" << OSTREVANE_DESCRIPTION << "\" ;\n\tlv2:project <" << project
        << "> ;\n\tlv2:minorVersion " << versionPart(1) << " ;\n\tlv2:microVersion " << versionPart(2) << " ;\n"
        << "\tui:ui <" << lv2::uiUri << "> ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufs:boundedBlockLength ;\n"
        << "\tlv2:extensionData state:interface ;\n"
        << "\topts:supportedOption bufs:maxBlockLength ;\n"
        << "\tlv2:port [\n";

    // Each fixed port except the last closes its own bracket and opens the next one with "] , [",
    // so moving or removing a port means keeping this chain intact.
    out << "\t\ta lv2:InputPort , lv2:AudioPort ;\n\t\tlv2:index " << lv2::audioInputPort
        << " ;\n\t\tlv2:symbol \"audio_in_1\" ;\n\t\tlv2:name \"Audio In 1\" ;\n\t] , [\n"
        << "\t\ta lv2:OutputPort , lv2:AudioPort ;\n\t\tlv2:index " << lv2::audioOutputPort
        << " ;\n\t\tlv2:symbol \"audio_out_1\" ;\n\t\tlv2:name \"Audio Out 1\" ;\n\t] , [\n";
    for (const bool input : {true, false})
        out << "\t\ta lv2:" << (input ? "InputPort" : "OutputPort") << " , atom:AtomPort ;\n\t\tlv2:index "
            << (input ? lv2::eventInputPort : lv2::eventOutputPort) << " ;\n\t\tlv2:symbol \"" << (input ? "in" : "out")
            << "\" ;\n\t\tlv2:name \"" << (input ? "In" : "Out")
            << "\" ;\n\t\tatom:bufferType atom:Sequence ;\n\t\tlv2:portProperty lv2:connectionOptional ;\n\t] , [\n";
    controlPort(out, lv2::latencyPort, "OutputPort", "latency", "Latency",
                "\t\tlv2:designation lv2:latency ;\n\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , "
                "lv2:connectionOptional , pprop:notOnGUI ;\n\t\tunits:unit units:frame ;\n\t] , [\n");
    controlPort(out, lv2::freeWheelingPort, "InputPort", "freeWheeling", "Free Wheeling",
                "\t\tlv2:designation lv2:freeWheeling ;\n\t\tlv2:default 0.0 ;\n\t\tlv2:minimum 0.0 ;\n"
                "\t\tlv2:maximum 1.0 ;\n\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , "
                "pprop:notOnGUI ;\n\t] , [\n");
    // The last fixed port closes without opening another, so that the list is well formed even if
    // no parameter follows. The loop below therefore writes its separator before each port.
    controlPort(out, lv2::enabledPort, "InputPort", "enabled", "Enabled",
                "\t\tlv2:designation lv2:enabled ;\n\t\tlv2:default 1.0 ;\n\t\tlv2:minimum 0.0 ;\n"
                "\t\tlv2:maximum 1.0 ;\n\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , "
                "pprop:notOnGUI ;\n\t]");

    // LV2 wants port indices that are unique and run from 0 without gaps, so the values of
    // lv2::parameterPort have to fit in with the fixed ports above.
    for (const auto& spec : plugin::parameterTable)
    {
        std::ostringstream extra;
        extra << "\t\tlv2:default " << number(spec.defaultValue) << " ;\n\t\tlv2:minimum " << number(spec.start)
              << " ;\n\t\tlv2:maximum " << number(spec.end) << " ;\n";
        // An unknown label stops the run instead of producing a port without a unit. The exception
        // leaves before any of dsp.ttl is written, since the text is complete before it goes to
        // writeWhole.
        const std::string label = spec.label;
        if (label == "s")
            extra << "\t\tunits:unit units:s ;\n";
        else if (label == "dB")
            extra << "\t\tunits:unit units:db ;\n";
        else if (!label.empty())
            throw std::runtime_error(std::string("parameter ") + spec.id + ": no LV2 unit for the label '" + label +
                                     "'");
        if (spec.isChoice())
        {
            // The choices are split at "|" and valued by position: "A|B" gives A at 0.0 and B at
            // 1.0. At least one name is needed, because a predicate without an object does not
            // parse.
            extra << "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";
            std::istringstream choices(spec.choices);
            std::string choice;
            for (int index = 0; std::getline(choices, choice, '|'); ++index)
                extra << (index > 0 ? " , " : "") << "[\n\t\t\trdfs:label \"" << choice << "\" ;\n\t\t\trdf:value "
                      << index << ".0\n\t\t]";
            extra << " ;\n";
        }
        else if (spec.skew != 1.0f)
        {
            // The editor's knob turns through this range on a curve, short times taking most of its travel.
            extra << "\t\tlv2:portProperty pprop:logarithmic ;\n";
        }
        extra << "\t]";
        out << " , [\n";
        // The id becomes the port's symbol, by which presets() addresses it, so both must take it
        // from the same field. The temporary string behind c_str() lives until the call returns.
        controlPort(out, lv2::parameterPort(spec.parameter), "InputPort", spec.id, spec.name, extra.str().c_str());
    }
    out << " .\n";
    return out.str();
}

std::string userInterface()
{
    std::ostringstream out;
    // Instance access is required, so the UI can only run in the same process as the plug-in. It
    // has no prefix in the block above and is written as a full URI.
    out << prefixes << "<" << lv2::uiUri << ">\n\ta ui:X11UI ;\n"
        << "\tlv2:requiredFeature ui:parent , ui:idleInterface , <http://lv2plug.in/ns/ext/instance-access> ;\n"
        << "\tlv2:optionalFeature ui:noUserResize , ui:resize , ui:touch , urid:map , opts:options ;\n"
        << "\tlv2:extensionData ui:idleInterface , ui:resize , opts:interface ;\n"
        << "\topts:supportedOption ui:scaleFactor .\n";
    return out.str();
}

std::string presets()
{
    std::ostringstream out;
    out << prefixes << "<" << lv2::programKey << ">\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n"
        << "\trdfs:comment \"Index of the factory program that a preset selects.\" ;\n\trdfs:range xsd:int .\n\n";
    for (int program = 0; program < plugin::numFactoryPrograms; ++program)
    {
        out << "<" << presetUri(program) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << lv2::pluginUri
            << "> ;\n\trdfs:label \"" << plugin::factoryProgramNames[static_cast<size_t>(program)] << "\" ;\n";
        // A preset names ports by symbol, not by index. Each table row needs a value for every
        // factory program, or the index runs past its end.
        for (const auto& spec : plugin::parameterTable)
            out << "\tlv2:port [\n\t\tlv2:symbol \"" << spec.id << "\" ;\n\t\tpset:value "
                << number(spec.programs[static_cast<size_t>(program)]) << "\n\t] ;\n";
        // The program's index too, so that the editor shows which program is chosen.
        out << "\tstate:state [\n\t\t<" << lv2::programKey << "> \"" << program << "\"^^xsd:int\n\t] .\n\n";
    }
    return out.str();
}

// The text goes to a ".partial" file that is then renamed over the real one, so a failure part-way
// leaves the previous file untouched.
bool writeWhole(const std::string& folder, const std::string& name, const std::string& text)
{
    const std::string path = folder + "/" + name, partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << text;
        // A failed open, write or flush leaves the stream in a failed state, so this one test
        // covers them all. The enclosing block closes the file before it is renamed.
        if (!file.flush())
        {
            std::fprintf(stderr, "ostrevane-lv2-turtle: cannot write %s\n", partial.c_str());
            std::remove(partial.c_str());
            return false;
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0)
    {
        std::fprintf(stderr, "ostrevane-lv2-turtle: cannot replace %s\n", path.c_str());
        std::remove(partial.c_str());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("usage: ostrevane-lv2-turtle BUNDLE_FOLDER BINARY_NAME\n", stderr);
        return 2;
    }
    try
    {
        const std::string folder = argv[1], binary = argv[2];
        // Stops at the first file that fails. Each text is built just before it is written, so the
        // files earlier in the chain have already been replaced when a later one fails or throws.
        const bool written = writeWhole(folder, "manifest.ttl", manifest(binary)) &&
                             writeWhole(folder, "dsp.ttl", dsp()) && writeWhole(folder, "ui.ttl", userInterface()) &&
                             writeWhole(folder, "presets.ttl", presets());
        return written ? 0 : 1;
    }
    catch (const std::exception& failure)
    {
        std::fprintf(stderr, "ostrevane-lv2-turtle: %s\n", failure.what());
        return 1;
    }
}
