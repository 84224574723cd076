// A small LV2 host built on lilv, as LV2 hosts load plug-ins: it finds the plug-in in the bundle on LV2_PATH and
// checks what the bundle's Turtle says (control ports, presets, features, UI), then runs instances: parameters set
// through their control ports, a held plucked note through the effect, the saved state through the state extension,
// restored into a second instance, the factory presets applied, the demo phrase rendered, a host that gives nothing
// but urid:map and blocks longer than the plug-in prepared for, a saved state of the first releases restored, port
// changes after a restored state, and run() with ports changing between blocks counted for heap allocations.
//
// usage: ostrevane_lv2_host_test PLUGIN_URI REFERENCE_RENDER REFERENCE_STATE STATE_FIXTURE ID=VALUE...
//   REFERENCE_RENDER: the renderer's output for its demo phrase at 48 kHz, default settings, blocks of 256
//   samples (a 32-bit float WAV). The LV2, given the same phrase in the same blocks, must produce the same samples.
//   REFERENCE_STATE: the processor's saved state for the ID=VALUE settings, written by the renderer with
//   --state-out; the state the plug-in stores must decode to exactly these bytes.
//   STATE_FIXTURE: the state.ttl of a lilv state saved with release 1.0.1 (tests/lv2/fixtures/state-1.0.1).
//   ID=VALUE: parameter values (plain, in the parameter's units) set on the control ports before the held note.
//   They should include mix=1, so that the output is the feedback tone alone.
//
//        ostrevane_lv2_host_test --ui-scale PLUGIN_URI SHOT_FOLDER
//   Shows the plug-in's UI in a window of this host's own on the X display, as an LV2 host embeds an X11 UI, and
//   changes ui:scaleFactor while it is open (1, then 2, then 1 again: the host's window moved between a 100 % and a
//   200 % screen) through the UI's options interface. Each time the UI must ask for its size at that scale
//   (ui:resize), and the web view's window must be the whole area at once, showing the panel. Writes a screenshot of
//   the area at each step (ui-scale-STEP.png) for the caller to compare with the panel's picture.

// The parameter table and the allocation counter first: JUCE's headers must come before X11's macros.
#include "Parameters.h"
#include "TestSupport.h"

#include "DemoPhrase.h"
#include "PanelOnScreen.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
using ostrevane::plugin::parameterTable;

constexpr double sampleRate = 48000.0;
constexpr int32_t maxBlock = 256; // the largest block announced to the plug-in through the options
constexpr uint32_t blockSize = 256;
constexpr uint32_t defaultBlock = 512; // what the plug-in prepares for when the host announces no maximum
constexpr uint32_t longBlock = 2048;
constexpr uint32_t firstParameterPort = 7;

int failures = 0;

void check(bool condition, const std::string& what)
{
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    failures += condition ? 0 : 1;
}

bool near(double value, double expected, double tolerance = 1e-4)
{
    return std::fabs(value - expected) <= tolerance;
}

std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// ---------------------------------------------------------------------------------------------------------------
// Host features: URID map and unmap, options with the block length, bounded block length; or urid:map alone, all
// that the plug-in requires.

class Urids
{
public:
    LV2_URID map(const char* uri)
    {
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        uris.emplace_back(uri);
        return ids[uri] = static_cast<LV2_URID>(uris.size());
    }

    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    LV2_URID_Map mapFeatureData{this, [](LV2_URID_Map_Handle h, const char* uri)
                                { return static_cast<Urids*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeatureData{this, [](LV2_URID_Unmap_Handle h, LV2_URID id)
                                    { return static_cast<Urids*>(h)->unmap(id); }};

private:
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

struct Features
{
    explicit Features(Urids& urids)
    {
        const LV2_URID intType = urids.map(LV2_ATOM__Int);
        options[0] = {LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__maxBlockLength),
                      sizeof(int32_t),      intType, &maxBlockLength};
        options[1] = {LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__minBlockLength),
                      sizeof(int32_t),      intType, &minBlockLength};
        options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        map = {LV2_URID__map, &urids.mapFeatureData};
        unmap = {LV2_URID__unmap, &urids.unmapFeatureData};
        optionsFeature = {LV2_OPTIONS__options, options};
        bounded = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    }

    const LV2_Feature* const* get() const { return list; }
    const LV2_Feature* const* mapOnly() const { return mapOnlyList; }

    int32_t maxBlockLength = maxBlock, minBlockLength = 1;
    LV2_Options_Option options[3];
    LV2_Feature map, unmap, optionsFeature, bounded;
    const LV2_Feature* list[5] = {&map, &unmap, &optionsFeature, &bounded, nullptr};
    const LV2_Feature* mapOnlyList[2] = {&map, nullptr};
};

// ---------------------------------------------------------------------------------------------------------------
// Reading the plug-in's description through lilv.

struct Node
{
    explicit Node(LilvNode* n = nullptr) : node(n) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() { lilv_node_free(node); }
    LilvNode* node;
    operator const LilvNode*() const { return node; }
};

struct World
{
    LilvWorld* world = lilv_world_new();
    ~World() { lilv_world_free(world); }

    Node uri(const std::string& text) const { return Node(lilv_new_uri(world, text.c_str())); }

    // The one value of `property` on `subject`, as a string or number; empty when there is none.
    std::string text(const LilvNode* subject, const char* property) const
    {
        const Node predicate(lilv_new_uri(world, property));
        const Node value(lilv_world_get(world, subject, predicate, nullptr));
        if (value.node == nullptr)
            return {};
        return lilv_node_is_uri(value) ? lilv_node_as_uri(value) : lilv_node_as_string(value);
    }
};

// The LV2 unit of a parameter's label in the table; nullptr for a label with no LV2 unit.
const char* unitOfLabel(const std::string& label)
{
    if (label.empty())
        return "";
    if (label == "s")
        return LV2_UNITS__s;
    if (label == "dB")
        return LV2_UNITS__db;
    return nullptr;
}

std::vector<std::string> choicesOf(const char* choices)
{
    std::vector<std::string> names;
    for (std::string rest = choices != nullptr ? choices : ""; !rest.empty();)
    {
        const auto bar = rest.find('|');
        names.push_back(rest.substr(0, bar));
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
    return names;
}

void checkParameterPorts(const World& w, const LilvPlugin* plugin)
{
    const Node control = w.uri(LV2_CORE__ControlPort), input = w.uri(LV2_CORE__InputPort),
               unit = w.uri(LV2_UNITS__unit), integer = w.uri(LV2_CORE__integer),
               enumeration = w.uri(LV2_CORE__enumeration), logarithmic = w.uri(LV2_PORT_PROPS__logarithmic);
    check(lilv_plugin_get_num_ports(plugin) == firstParameterPort + std::size(parameterTable),
          "ports 0..6 and then one control port for each of the " + std::to_string(std::size(parameterTable)) +
              " parameters (" + std::to_string(lilv_plugin_get_num_ports(plugin)) + " ports)");
    for (uint32_t i = 0; i < std::size(parameterTable); ++i)
    {
        const auto& spec = parameterTable[i];
        const std::string id = spec.id;
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, firstParameterPort + i);
        if (port == nullptr || !lilv_port_is_a(plugin, port, control) || !lilv_port_is_a(plugin, port, input))
        {
            check(false, id + ": an input control port at index " + std::to_string(firstParameterPort + i));
            continue;
        }
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        const Node name(lilv_port_get_name(plugin, port));
        check(symbol == id && name.node != nullptr && spec.name == std::string(lilv_node_as_string(name)),
              id + ": input control port " + std::to_string(firstParameterPort + i) + ", symbol " + symbol + ", name " +
                  spec.name);

        LilvNode *defaultNode = nullptr, *minimumNode = nullptr, *maximumNode = nullptr;
        lilv_port_get_range(plugin, port, &defaultNode, &minimumNode, &maximumNode);
        const Node defaultValue(defaultNode), minimum(minimumNode), maximum(maximumNode);
        const auto value = [](const Node& n)
        { return n.node != nullptr ? static_cast<double>(lilv_node_as_float(n)) : std::nan(""); };
        check(near(value(defaultValue), spec.defaultValue, 1e-6) && near(value(minimum), spec.start, 1e-6) &&
                  near(value(maximum), spec.end, 1e-6),
              id + ": default " + number(value(defaultValue)) + ", minimum " + number(value(minimum)) + ", maximum " +
                  number(value(maximum)) + " as in the parameter table");

        LilvNodes* units = lilv_port_get_value(plugin, port, unit);
        const std::string unitUri =
            lilv_nodes_size(units) == 1 ? lilv_node_as_uri(lilv_nodes_get_first(units)) : std::string();
        const bool severalUnits = lilv_nodes_size(units) > 1;
        lilv_nodes_free(units);
        const char* expectedUnit = unitOfLabel(spec.label);
        check(expectedUnit != nullptr && !severalUnits && unitUri == expectedUnit,
              id + ": unit " + (unitUri.empty() ? std::string("none") : unitUri) + " for the label '" + spec.label +
                  "'");

        // A choice is a whole number out of a list; the times are set on a logarithmic scale, as the editor's knobs.
        const bool isInteger = lilv_port_has_property(plugin, port, integer),
                   isEnumeration = lilv_port_has_property(plugin, port, enumeration),
                   isLogarithmic = lilv_port_has_property(plugin, port, logarithmic);
        const bool timeParameter = id == "attack" || id == "release";
        check(isInteger == spec.isChoice() && isEnumeration == spec.isChoice() && isLogarithmic == timeParameter,
              id + ": " + (isInteger ? "integer" : "not integer") + ", " +
                  (isEnumeration ? "enumeration" : "no enumeration") + ", " +
                  (isLogarithmic ? "logarithmic" : "linear"));

        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        std::map<double, std::string> choices;
        LILV_FOREACH(scale_points, p, points)
        {
            const LilvScalePoint* point = lilv_scale_points_get(points, p);
            choices[static_cast<double>(lilv_node_as_float(lilv_scale_point_get_value(point)))] =
                lilv_node_as_string(lilv_scale_point_get_label(point));
        }
        lilv_scale_points_free(points);
        const auto expectedChoices = choicesOf(spec.choices);
        bool choicesRight = choices.size() == expectedChoices.size();
        for (size_t c = 0; c < expectedChoices.size() && choicesRight; ++c)
            choicesRight =
                choices.count(static_cast<double>(c)) == 1 && choices[static_cast<double>(c)] == expectedChoices[c];
        if (spec.isChoice())
            check(choicesRight,
                  id + ": the scale points " + spec.choices + " at 0.." + std::to_string(expectedChoices.size() - 1));
        else
            check(choices.empty(), id + ": no scale points");
    }
}

void checkDescription(const World& w, const LilvPlugin* plugin, const std::string& pluginUri)
{
    const Node name(lilv_plugin_get_name(plugin));
    check(name.node != nullptr && std::string(lilv_node_as_string(name)) == "Ostrevane", "plug-in name Ostrevane");

    // Audio: one input and one output (mono by default); no MIDI anywhere.
    const Node audio = w.uri(LV2_CORE__AudioPort), input = w.uri(LV2_CORE__InputPort),
               output = w.uri(LV2_CORE__OutputPort), atomPort = w.uri(LV2_ATOM__AtomPort),
               midiEvent = w.uri("http://lv2plug.in/ns/ext/midi#MidiEvent"),
               optional = w.uri(LV2_CORE__connectionOptional);
    // (a variadic function: the nodes themselves, not their owners)
    check(lilv_plugin_get_num_ports_of_class(plugin, audio.node, input.node, nullptr) == 1, "one audio input port");
    check(lilv_plugin_get_num_ports_of_class(plugin, audio.node, output.node, nullptr) == 1, "one audio output port");
    bool midi = false;
    std::string atomPorts;
    bool atomPortsOptional = true;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, atomPort))
            continue;
        midi = midi || lilv_port_supports_event(plugin, port, midiEvent);
        atomPorts +=
            std::string(atomPorts.empty() ? "" : ", ") + lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        atomPortsOptional = atomPortsOptional && lilv_port_has_property(plugin, port, optional);
    }
    check(!midi, "no port takes or gives MIDI");
    // A host may leave them unconnected: this host does, in every run below.
    check(atomPorts == "in, out" && atomPortsOptional,
          "the atom ports in and out are lv2:connectionOptional (atom ports: " + atomPorts + ")");

    // The parameters are ports now, no longer patch properties.
    const Node subject = w.uri(pluginUri), writable = w.uri(LV2_PATCH__writable), readable = w.uri(LV2_PATCH__readable);
    LilvNodes* writables = lilv_world_find_nodes(w.world, subject, writable, nullptr);
    LilvNodes* readables = lilv_world_find_nodes(w.world, subject, readable, nullptr);
    check(lilv_nodes_size(writables) == 0 && lilv_nodes_size(readables) == 0,
          "no patch:writable or patch:readable properties (" + std::to_string(lilv_nodes_size(writables)) + ", " +
              std::to_string(lilv_nodes_size(readables)) + ")");
    lilv_nodes_free(writables);
    lilv_nodes_free(readables);
    checkParameterPorts(w, plugin);

    // A host need give nothing: without urid:map the plug-in still runs (it saves no state then), so the map is
    // optional, as are the options and the bounded block length.
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LilvNodes* optionalFeatures = lilv_plugin_get_optional_features(plugin);
    std::string requiredList;
    LILV_FOREACH(nodes, i, required)
    requiredList += std::string(" ") + lilv_node_as_uri(lilv_nodes_get(required, i));
    const Node map = w.uri(LV2_URID__map);
    const bool mapOptional = lilv_nodes_contains(optionalFeatures, map);
    lilv_nodes_free(required);
    lilv_nodes_free(optionalFeatures);
    check(requiredList.empty() && mapOptional, "no required feature, urid:map an optional one (required:" +
                                                   (requiredList.empty() ? " none" : requiredList) + ")");

    // The five factory programs as presets.
    const Node presetClass = w.uri(LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    std::vector<std::string> labels;
    LILV_FOREACH(nodes, i, presets)
    labels.push_back(w.text(lilv_nodes_get(presets, i), "http://www.w3.org/2000/01/rdf-schema#label"));
    lilv_nodes_free(presets);
    std::sort(labels.begin(), labels.end());
    std::vector<std::string> expectedLabels(ostrevane::plugin::factoryProgramNames.begin(),
                                            ostrevane::plugin::factoryProgramNames.end());
    std::sort(expectedLabels.begin(), expectedLabels.end());
    check(labels == expectedLabels, "five presets named as the factory programs");

    // The editor as an X11 UI in the same binary.
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    const Node x11 = w.uri(LV2_UI__X11UI);
    bool x11Ui = false;
    LILV_FOREACH(uis, i, uis)
    {
        const LilvUI* ui = lilv_uis_get(uis, i);
        x11Ui =
            x11Ui || (lilv_ui_is_a(ui, x11) && std::strcmp(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)),
                                                           lilv_node_as_uri(lilv_plugin_get_library_uri(plugin))) == 0);
    }
    check(lilv_uis_size(uis) == 1 && x11Ui, "one UI, an X11 UI in the plug-in's binary");
    lilv_uis_free(uis);
}

// ---------------------------------------------------------------------------------------------------------------
// One running instance, its ports connected as a host connects them: audio, and every control port with a value of
// its own that starts at the port's default. The atom ports are left unconnected (they are connectionOptional).

class Instance
{
public:
    Instance(const World& w, const LilvPlugin* plugin, Urids& u, const LV2_Feature* const* features) : urids(u)
    {
        instance = lilv_plugin_instantiate(plugin, sampleRate, features);
        if (instance == nullptr)
            return;
        const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
        values.assign(numPorts, 0.0f);
        std::vector<float> defaults(numPorts, std::nanf(""));
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        const Node control = w.uri(LV2_CORE__ControlPort);
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            if (symbol == "audio_in_1")
                lilv_instance_connect_port(instance, i, in.data());
            else if (symbol == "audio_out_1")
                lilv_instance_connect_port(instance, i, out.data());
            else if (lilv_port_is_a(plugin, port, control))
            {
                values[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                indices[symbol] = i;
                lilv_instance_connect_port(instance, i, &values[i]);
            }
        }
        lilv_instance_activate(instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return instance != nullptr; }
    LilvInstance* get() const { return instance; }

    // Writes a control port's value, as a host does between blocks; false for a symbol the plug-in lacks.
    bool setPort(const std::string& symbol, float value)
    {
        const auto found = indices.find(symbol);
        if (found == indices.end())
            return false;
        values[found->second] = value;
        return true;
    }

    void setParameterPort(size_t parameter, float value) { values[firstParameterPort + parameter] = value; }

    // Runs one block of input (at most `capacity` samples); returns the output, valid until the next block. Touches
    // no heap, so that a count of allocations around it is the plug-in's.
    const float* run(const float* input, uint32_t n)
    {
        std::copy(input, input + n, in.begin());
        lilv_instance_run(instance, n);
        return out.data();
    }

    // lilv_state_restore's port callback, as hosts write a state's or a preset's port values.
    static void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
    {
        auto& self = *static_cast<Instance*>(user);
        float number = std::nanf("");
        if (type == self.urids.map(LV2_ATOM__Float) && size == sizeof(float))
            std::memcpy(&number, value, sizeof(float));
        else if (type == self.urids.map(LV2_ATOM__Double) && size == sizeof(double))
            number = static_cast<float>(*static_cast<const double*>(value));
        else if (type == self.urids.map(LV2_ATOM__Int) && size == sizeof(int32_t))
            number = static_cast<float>(*static_cast<const int32_t*>(value));
        if (!self.setPort(symbol, number))
            std::printf("note: a value for the port '%s', which is no control port, ignored\n", symbol);
    }

    static constexpr uint32_t capacity = 4096;

private:
    Urids& urids;
    LilvInstance* instance = nullptr;
    std::vector<float> in = std::vector<float>(capacity), out = std::vector<float>(capacity);
    std::vector<float> values; // one per port, by index; only the control ports' are connected
    std::map<std::string, uint32_t> indices;
};

// ---------------------------------------------------------------------------------------------------------------
// The state extension, called as a host calls it.

struct StoredValue
{
    uint32_t type = 0, flags = 0;
    std::string bytes;
};
using StoredState = std::map<uint32_t, StoredValue>;

StoredState saveState(const Instance& instance, const LV2_Feature* const* features)
{
    StoredState state;
    const auto* interface =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance.get(), LV2_STATE__interface));
    if (interface == nullptr)
        return state;
    const LV2_State_Store_Function store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                              uint32_t type, uint32_t flags) -> LV2_State_Status
    {
        (*static_cast<StoredState*>(handle))[key] = {type, flags, std::string(static_cast<const char*>(value), size)};
        return LV2_STATE_SUCCESS;
    };
    interface->save(lilv_instance_get_handle(instance.get()), store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                    features);
    return state;
}

LV2_State_Status restoreState(const Instance& instance, const StoredState& state, const LV2_Feature* const* features)
{
    const auto* interface =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance.get(), LV2_STATE__interface));
    if (interface == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                                    uint32_t* flags) -> const void*
    {
        const auto& values = *static_cast<const StoredState*>(handle);
        const auto found = values.find(key);
        if (found == values.end())
            return nullptr;
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = found->second.flags;
        return found->second.bytes.data();
    };
    return interface->restore(lilv_instance_get_handle(instance.get()), retrieve, const_cast<StoredState*>(&state), 0,
                              features);
}

// JUCE's text form of a block of bytes: the size, a dot, then six bits per character from its own alphabet, the
// bits taken from the lowest of the first byte upwards.
std::string decodeJuceBase64(const std::string& text)
{
    static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return {};
    std::string bytes(static_cast<size_t>(std::atol(text.substr(0, dot).c_str())), '\0');
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size() && text[i] != '\0'; ++i)
    {
        const auto value = alphabet.find(text[i]);
        if (value == std::string::npos)
            return {};
        for (size_t b = 0; b < 6; ++b, ++bit)
            if (((value >> b) & 1u) != 0 && bit / 8 < bytes.size())
                bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (1 << (bit % 8)));
    }
    return bytes;
}

// The processor's saved state inside the stored value ("VC2!", length, XML text, zero byte) in JUCE's text form.
std::string processorStateBytes(const StoredState& state, Urids& urids, const std::string& pluginUri)
{
    const auto found = state.find(urids.map((pluginUri + ":StateString").c_str()));
    if (found == state.end() || found->second.type != urids.map(LV2_ATOM__String))
        return {};
    return decodeJuceBase64(found->second.bytes);
}

std::map<std::string, double> parameterValuesInState(const std::string& bytes)
{
    std::map<std::string, double> values;
    for (size_t at = bytes.find("<PARAM "); at != std::string::npos; at = bytes.find("<PARAM ", at + 1))
    {
        const auto end = bytes.find("/>", at);
        const std::string element = bytes.substr(at, end - at);
        const auto attribute = [&element](const std::string& name)
        {
            const auto start = element.find(" " + name + "=\"");
            if (start == std::string::npos)
                return std::string();
            const auto valueStart = start + name.size() + 3;
            return element.substr(valueStart, element.find('"', valueStart) - valueStart);
        };
        values[attribute("id")] = std::atof(attribute("value").c_str());
    }
    return values;
}

// The parameter values of the instance's saved state, after one block of silence (in which it takes its ports).
std::map<std::string, double> valuesAfterABlock(Instance& instance, Urids& urids, const std::string& pluginUri,
                                                const LV2_Feature* const* features)
{
    const std::vector<float> silence(blockSize, 0.0f);
    instance.run(silence.data(), blockSize);
    return parameterValuesInState(processorStateBytes(saveState(instance, features), urids, pluginUri));
}

// Where `values` differ from `expected` (all of the table's parameters), as text; empty when they agree.
std::string differences(const std::map<std::string, double>& values, const std::map<std::string, double>& expected,
                        double tolerance)
{
    std::string text;
    for (const auto& spec : parameterTable)
    {
        const auto found = values.find(spec.id);
        const auto wanted = expected.find(spec.id);
        if (wanted == expected.end())
            text += std::string(" ") + spec.id + ": nothing expected;";
        else if (found == values.end())
            text += std::string(" ") + spec.id + " missing;";
        else if (!near(found->second, wanted->second, tolerance))
            text += std::string(" ") + spec.id + " " + number(found->second) + " (not " + number(wanted->second) + ");";
    }
    if (values.size() != std::size(parameterTable))
        text += " " + std::to_string(values.size()) + " values;";
    return text;
}

double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, samples.size());
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

std::vector<float> render(Instance& instance, const std::vector<float>& input, uint32_t block = blockSize)
{
    std::vector<float> output;
    for (size_t at = 0; at < input.size(); at += block)
    {
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, input.size() - at));
        const float* samples = instance.run(input.data() + at, n);
        output.insert(output.end(), samples, samples + n);
    }
    return output;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double largest = a.size() == b.size() ? 0.0 : std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    return largest;
}

std::string readFile(const char* path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::string bytes(file ? static_cast<size_t>(file.tellg()) : 0, '\0');
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The samples of a mono 32-bit float WAV file (as the renderer writes them); empty if the file is anything else.
std::vector<float> readMonoFloatWav(const char* path)
{
    const std::string bytes = readFile(path);
    const auto u32 = [&bytes](size_t at)
    {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    const auto u16 = [&bytes](size_t at)
    {
        uint16_t value = 0;
        std::memcpy(&value, bytes.data() + at, 2);
        return value;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return {};
    bool monoFloat = false;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const size_t size = u32(at + 4), body = at + 8;
        if (body + size > bytes.size())
            return {};
        if (bytes.compare(at, 4, "fmt ") == 0)
            monoFloat = (u16(body) == 3 || u16(body) == 0xfffe) && u16(body + 2) == 1 && u16(body + 14) == 32;
        else if (bytes.compare(at, 4, "data") == 0 && monoFloat)
        {
            std::vector<float> samples(size / 4);
            std::memcpy(samples.data(), bytes.data() + body, samples.size() * 4);
            return samples;
        }
        at = body + size + (size & 1u);
    }
    return {};
}
} // namespace

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// The UI in a window of this host's own, its scale changed while it is open.

namespace desktop = ostrevane::desktop;
using desktop::Area;

int uiScaleCheck(const std::string& pluginUri, const std::string& shotFolder)
{
    Display* display = XOpenDisplay(nullptr);
    check(display != nullptr, "X display opened");
    if (display == nullptr)
        return 1;
    // JUCE looks up the window-manager atoms without creating them, once, when the plug-in is loaded; GTK and Qt
    // hosts create them, as does this one.
    for (const char* atom :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(display, atom, False);

    World w;
    lilv_world_load_all(w.world);
    const Node uri = w.uri(pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri);
    check(plugin != nullptr, "plug-in " + pluginUri + " found on LV2_PATH");
    if (plugin == nullptr)
        return 1;
    Urids urids;
    const Features features(urids);
    Instance instance(w, plugin, urids, features.get());
    check(instance.valid(), "instantiated");

    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    const LilvUI* ui = lilv_uis_size(uis) == 1 ? lilv_uis_get(uis, lilv_uis_begin(uis)) : nullptr;
    const auto path = [](const LilvNode* fileUri)
    {
        char* parsed = lilv_file_uri_parse(lilv_node_as_uri(fileUri), nullptr);
        const std::string text = parsed != nullptr ? parsed : "";
        lilv_free(parsed);
        return text;
    };
    const std::string binaryPath = ui != nullptr ? path(lilv_ui_get_binary_uri(ui)) : "";
    const std::string bundlePath = ui != nullptr ? path(lilv_ui_get_bundle_uri(ui)) : "";
    const std::string uiUri = ui != nullptr ? lilv_node_as_uri(lilv_ui_get_uri(ui)) : "";
    lilv_uis_free(uis);
    void* library = binaryPath.empty() ? nullptr : dlopen(binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    using DescriptorFunction = const LV2UI_Descriptor* (*)(uint32_t);
    auto* descriptorFunction =
        library != nullptr ? reinterpret_cast<DescriptorFunction>(dlsym(library, "lv2ui_descriptor")) : nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    for (uint32_t i = 0; descriptorFunction != nullptr && (descriptor = descriptorFunction(i)) != nullptr; ++i)
        if (uiUri == descriptor->URI)
            break;
    check(descriptor != nullptr, "the UI's descriptor found in its binary");
    if (descriptor == nullptr || !instance.valid())
        return 1;

    // The host's window, the UI's parent: sized as the UI asks (ui:resize), in pixels.
    const Window hostWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 406, 0, 0, 0);
    XStoreName(display, hostWindow, "ostrevane-lv2-ui-host");
    XMapRaised(display, hostWindow);
    XSync(display, False);

    struct ResizeRequests
    {
        Display* display;
        Window window;
        int width = 0, height = 0;
    } requests{display, hostWindow};
    LV2UI_Resize resize{&requests, [](LV2UI_Feature_Handle handle, int width, int height)
                        {
                            auto* r = static_cast<ResizeRequests*>(handle);
                            r->width = width;
                            r->height = height;
                            XResizeWindow(r->display, r->window, static_cast<unsigned>(width),
                                          static_cast<unsigned>(height));
                            XSync(r->display, False);
                            return 0;
                        }};
    float scaleFactor = 1.0f;
    const LV2_URID scaleFactorKey = urids.map(LV2_UI__scaleFactor), floatType = urids.map(LV2_ATOM__Float);
    const LV2_Options_Option uiOptions[] = {
        {LV2_OPTIONS_INSTANCE, 0, scaleFactorKey, sizeof(float), floatType, &scaleFactor},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(hostWindow)};
    const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    const LV2_Feature mapFeature{LV2_URID__map, &urids.mapFeatureData};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(uiOptions)};
    const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    const LV2_Feature instanceAccess{"http://lv2plug.in/ns/ext/instance-access",
                                     lilv_instance_get_handle(instance.get())};
    const LV2_Feature* uiFeatures[] = {&parentFeature, &resizeFeature,  &mapFeature, &optionsFeature,
                                       &idleFeature,   &instanceAccess, nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = descriptor->instantiate(
        descriptor, pluginUri.c_str(), bundlePath.c_str(),
        [](LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}, nullptr, &widget, uiFeatures);
    check(handle != nullptr, "the UI instantiated in the host's window");
    if (handle == nullptr)
        return 1;
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    const auto* options = static_cast<const LV2_Options_Interface*>(descriptor->extension_data(LV2_OPTIONS__interface));
    check(idle != nullptr && options != nullptr, "the UI has the idle and options interfaces");
    if (idle == nullptr || options == nullptr)
        return 1;

    // Runs the UI as a host does, through its idle call, until `done` or the time is up.
    const auto runUntil = [&](double seconds, auto done)
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
        {
            idle->idle(handle);
            while (XPending(display) > 0)
            {
                XEvent event;
                XNextEvent(display, &event);
            }
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };

    struct Step
    {
        float scale;
        int width, height; // the size the UI must ask for; 0 for the opening, whose size the desktop decides
    };
    const Step steps[] = {{1.0f, 0, 0}, {2.0f, 1800, 812}, {1.0f, 900, 406}};
    for (size_t step = 0; step < std::size(steps); ++step)
    {
        const auto& [scale, width, height] = steps[step];
        const std::string name = "ui:scaleFactor " + number(scale) + (step == 0 ? " at the opening" : " while open");
        if (step > 0)
        {
            scaleFactor = scale;
            options->set(handle, uiOptions);
        }
        const auto start = std::chrono::steady_clock::now();
        Area area, view;
        const bool whole = runUntil(step == 0 ? 60.0 : 10.0,
                                    [&]
                                    {
                                        area = desktop::windowArea(display, hostWindow);
                                        const auto views = desktop::webViewWindows(display, 0, 0, hostWindow);
                                        view = views.empty() ? Area{} : views.front().area;
                                        return area == view &&
                                               (width == 0 || (area.width == width && area.height == height)) &&
                                               desktop::panelDrawn(desktop::lookOf(desktop::grabScreen(area)));
                                    });
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        check(whole, name + ": the UI asked for " + std::to_string(requests.width) + "x" +
                         std::to_string(requests.height) + ", the host's area is " + area.text() +
                         ", the web view's window " + view.text() + ", the panel shown there after " +
                         number(std::round(milliseconds)) + " ms");
        // A window resized to the new scale shows the page at its old zoom until WebKit has drawn it again, and
        // that frame is the brushed plate too: the picture is taken once the area has not changed for 400 ms.
        std::vector<std::uint8_t> last;
        auto lastChange = std::chrono::steady_clock::now();
        runUntil(5.0,
                 [&]
                 {
                     auto now = desktop::grabScreen(area).rgb;
                     const auto at = std::chrono::steady_clock::now();
                     if (now != last)
                     {
                         last = std::move(now);
                         lastChange = at;
                     }
                     return std::chrono::duration<double, std::milli>(at - lastChange).count() >= 400.0;
                 });
        const std::string shot = shotFolder + "/ui-scale-" + std::to_string(step + 1) + ".png";
        std::system(("import -window root -crop " + area.text() + " +repage -quality 10 '" + shot + "'").c_str());
    }

    descriptor->cleanup(handle);
    XDestroyWindow(display, hostWindow);
    XCloseDisplay(display);
    std::printf("%s\n", failures == 0 ? "all LV2 UI scale checks passed" : "LV2 UI scale checks FAILED");
    return failures == 0 ? 0 : 1;
}

} // namespace

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// The runs.

namespace test = ostrevane::test;

std::map<std::string, double> programValues(size_t program)
{
    std::map<std::string, double> values;
    for (const auto& spec : parameterTable)
        values[spec.id] = spec.programs[program];
    return values;
}

// The settings through their ports before a held note; the state the plug-in saves, restored into a second
// instance; the factory presets applied to that one as hosts apply them.
void checkSettingsStateAndPresets(const World& w, const LilvPlugin* plugin, Urids& urids, const Features& features,
                                  const std::string& pluginUri, const std::map<std::string, float>& settings,
                                  const std::string& referenceState)
{
    Instance first(w, plugin, urids, features.get());
    check(first.valid(), "instantiated at 48 kHz");
    if (!first.valid())
        return;

    // A held plucked note, 6 s. With the wet signal alone the output is silent until the feedback tone swells in,
    // so its level shows the state machine leaving Idle.
    // The settings go first, with 0.1 s of silence, so that the mix has left its ramp when the note starts.
    std::string written;
    bool allPorts = true;
    for (const auto& [id, value] : settings)
    {
        allPorts = first.setPort(id, value) && allPorts;
        written += " " + id + "=" + number(value);
    }
    check(allPorts, "the settings written to the control ports of the same symbols:" + written);
    render(first, std::vector<float>(4800, 0.0f));
    const auto wet = render(first, ostrevane::tools::makePluckedNote(sampleRate, 110.0f, 6.0f, 0.5f));
    const bool finite = std::all_of(wet.begin(), wet.end(), [](float x) { return std::isfinite(x); });
    check(finite, "output finite");
    const double onsetLevel = rms(wet, 0, 2400), heldLevel = rms(wet, 3 * 48000, 5 * 48000);
    check(onsetLevel < 1e-3, "wet output silent at the pick attack (rms " + number(onsetLevel) + ")");
    check(heldLevel > 0.02, "feedback tone sounds on the held note (rms " + number(heldLevel) + " over 3..5 s)");

    // Saved state: the processor's bytes, base64 in one atom:String property.
    const StoredState saved = saveState(first, features.get());
    const std::string bytes = processorStateBytes(saved, urids, pluginUri);
    check(saved.size() == 1 && bytes.size() > 9, "state stored as one string property");
    if (bytes.size() > 9)
    {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + 4, 4);
        check(bytes.compare(0, 4, "VC2!") == 0 && length == bytes.size() - 9 && bytes.back() == '\0',
              "stored state is the processor's: VC2!, XML length, terminating zero");
        check(bytes.find("<OstrevaneFx") != std::string::npos, "root element OstrevaneFx");
    }
    const auto values = parameterValuesInState(bytes);
    bool settingsStored = values.size() == std::size(parameterTable);
    for (const auto& [id, value] : settings)
        settingsStored = settingsStored && values.count(id) == 1 && near(values.at(id), value, 1e-6);
    check(settingsStored, "the state holds eleven values with the ones set through the control ports");
    check(bytes == referenceState, "stored bytes equal the processor's saved state for the same settings");

    // Restored into a second instance, whose ports are at their defaults: all eleven values equal.
    Instance second(w, plugin, urids, features.get());
    check(second.valid() && restoreState(second, saved, features.get()) == LV2_STATE_SUCCESS,
          "second instance restored");
    if (!second.valid())
        return;
    const std::vector<float> silence(blockSize, 0.0f);
    second.run(silence.data(), blockSize);
    const std::string secondBytes = processorStateBytes(saveState(second, features.get()), urids, pluginUri);
    check(!secondBytes.empty() && secondBytes == bytes, "second instance saves the same state: all eleven values");

    // The presets, applied the way hosts apply them: lilv reads one from the bundle and restores it, writing its
    // port values through the host's callback; the plug-in takes them with the next block.
    for (size_t program = 0; program < ostrevane::plugin::factoryProgramNames.size(); ++program)
    {
        const std::string name = ostrevane::plugin::factoryProgramNames[program];
        const std::string presetId = pluginUri + ":preset" + std::to_string(program + 1);
        const Node presetUri = w.uri(presetId);
        lilv_world_load_resource(w.world, presetUri); // the preset's port values are in a file of their own
        LilvState* preset = lilv_state_new_from_world(w.world, &urids.mapFeatureData, presetUri);
        const bool named =
            preset != nullptr && lilv_state_get_label(preset) != nullptr && name == lilv_state_get_label(preset);
        if (preset != nullptr)
        {
            lilv_state_restore(preset, second.get(), Instance::setPortValue, &second, 0, features.get());
            lilv_state_free(preset);
        }
        const auto diffs =
            differences(valuesAfterABlock(second, urids, pluginUri, features.get()), programValues(program), 1e-5);
        check(named && diffs.empty(), "preset " + presetId.substr(pluginUri.size() + 1) + " '" + name +
                                          "' applied: the program's eleven values" + diffs);
    }
}

// The demo phrase with default settings, as the renderer ran it: the same blocks give the same samples.
void checkDemoPhrase(const World& w, const LilvPlugin* plugin, Urids& urids, const Features& features,
                     const std::vector<float>& referenceRender)
{
    Instance third(w, plugin, urids, features.get());
    const auto rendered = render(third, ostrevane::tools::makeDemoPhrase(sampleRate));
    const double difference = largestDifference(rendered, referenceRender);
    check(difference == 0.0, "demo phrase through the LV2 equals the renderer's output sample for sample (" +
                                 std::to_string(rendered.size()) + " samples, largest difference " +
                                 number(difference) + ", rms " + number(rms(rendered, 0, SIZE_MAX)) + " and " +
                                 number(rms(referenceRender, 0, SIZE_MAX)) + ")");
}

// A host that gives urid:map alone announces no block length: the plug-in prepares for its default and plays a
// longer block in pieces of that length, so the longer block sounds as the pieces would.
void checkMapOnlyHost(const World& w, const LilvPlugin* plugin, Urids& urids, const Features& features)
{
    Instance longBlocks(w, plugin, urids, features.mapOnly()), defaultBlocks(w, plugin, urids, features.mapOnly());
    check(longBlocks.valid() && defaultBlocks.valid(),
          "instantiated with no feature but urid:map (no options, no bounded block length)");
    {
        const LV2_Feature* none[] = {nullptr};
        Instance bare(w, plugin, urids, none);
        const std::vector<float> silence(blockSize, 0.0f);
        check(bare.valid() && std::isfinite(bare.run(silence.data(), blockSize)[0]),
              "instantiated and run with no feature at all");
    }
    if (!longBlocks.valid() || !defaultBlocks.valid())
        return;
    auto input = ostrevane::tools::makeDemoPhrase(sampleRate);
    input.resize(input.size() / longBlock * longBlock);
    const auto fromLong = render(longBlocks, input, longBlock),
               fromDefault = render(defaultBlocks, input, defaultBlock);
    const double difference = largestDifference(fromLong, fromDefault);
    check(difference == 0.0 && rms(fromLong, 0, SIZE_MAX) > 1e-3,
          "blocks of " + std::to_string(longBlock) + " samples sound as blocks of " + std::to_string(defaultBlock) +
              " (" + std::to_string(fromLong.size()) + " samples, largest difference " + number(difference) + ", rms " +
              number(rms(fromLong, 0, SIZE_MAX)) + ")");
}

// A lilv state saved with release 1.0.1, whose parameters were patch properties: it holds no values for the
// parameter ports. Restored as hosts restore it, into an instance with its ports at their defaults, it keeps its
// settings; a port the host changes afterwards wins.
void checkFirstReleaseState(const World& w, const LilvPlugin* plugin, Urids& urids, const Features& features,
                            const std::string& pluginUri, const char* fixturePath)
{
    // The settings the fixture was saved with (tests/lv2/fixtures/README.md).
    std::map<std::string, double> expected = {
        {"feedback_amount", 0.8}, {"sensitivity", 0.6}, {"attack", 1.5},       {"release", 3.0},
        {"harmonic_mode", 2.0},   {"mix", 0.7},         {"output_gain", -3.0}, {"gate_threshold", -50.0},
        {"stability", 0.5},       {"growl", 0.35},      {"wander", 0.6}};
    LilvState* fixture = lilv_state_new_from_file(w.world, &urids.mapFeatureData, nullptr, fixturePath);
    check(fixture != nullptr, std::string("the 1.0.1 saved state read by lilv from ") + fixturePath);
    Instance restored(w, plugin, urids, features.get());
    if (fixture == nullptr || !restored.valid())
        return;
    lilv_state_restore(fixture, restored.get(), Instance::setPortValue, &restored, 0, features.get());
    lilv_state_free(fixture);
    auto diffs = differences(valuesAfterABlock(restored, urids, pluginUri, features.get()), expected, 1e-5);
    check(diffs.empty(), "the 1.0.1 state restored into an instance with its ports at their defaults keeps its "
                         "settings after a block" +
                             diffs);

    // Ports changed after the restore: taken with the next block, the other restored values left as they are.
    restored.setPort("mix", 0.2f);
    restored.setPort("harmonic_mode", 3.0f);
    expected["mix"] = 0.2;
    expected["harmonic_mode"] = 3.0;
    diffs = differences(valuesAfterABlock(restored, urids, pluginUri, features.get()), expected, 1e-5);
    check(diffs.empty(), "mix and harmonic_mode changed on their ports after the restore: the new values win, the "
                         "restored ones stay" +
                             diffs);
    // Back to the default, the value the port had when the state was restored: a change all the same.
    restored.setPort("mix", 0.5f);
    expected["mix"] = 0.5;
    diffs = differences(valuesAfterABlock(restored, urids, pluginUri, features.get()), expected, 1e-5);
    check(diffs.empty(), "mix moved back to its default 0.5: taken too" + diffs);
}

// run() is the audio thread's: with every parameter port, freeWheeling and enabled changing between blocks of
// several lengths (longer than the plug-in prepared for too), from the first block on, it must not allocate.
void checkNoAllocationInRun(const World& w, const LilvPlugin* plugin, Urids& urids, const Features& features)
{
    if (!test::allocationCountingAvailable())
    {
        std::puts("ok: allocation counting is off in sanitizer builds: run() not counted");
        return;
    }
    Instance instance(w, plugin, urids, features.mapOnly());
    if (!instance.valid())
        return check(false, "instantiated for the allocation count");

    // The counter replaces the malloc family of this program, which the module's allocations reach (operator new
    // included) as long as the program exports it: the plug-in's own instantiate must be seen allocating, or a zero
    // below would mean nothing.
    const LV2_Descriptor* descriptor = lilv_instance_get_descriptor(instance.get());
    char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
    LV2_Handle handle = nullptr;
    long allocations = 0;
    {
        test::AllocationCounter counter;
        handle = descriptor->instantiate(descriptor, sampleRate, bundle, features.mapOnly());
        allocations = counter.allocations();
    }
    lilv_free(bundle);
    if (handle != nullptr)
        descriptor->cleanup(handle);
    check(handle != nullptr && allocations > 0, "the allocation counter sees the module's own allocations (" +
                                                    std::to_string(allocations) + " in its instantiate)");

    const auto note = ostrevane::tools::makePluckedNote(sampleRate, 110.0f, 6.0f, 0.5f);
    const uint32_t lengths[] = {64, 512, longBlock, 300};
    constexpr int blocks = 240;
    size_t at = 0;
    {
        test::AllocationCounter counter;
        for (int block = 0; block < blocks; ++block)
        {
            for (size_t p = 0; p < std::size(parameterTable); ++p)
            {
                const auto& spec = parameterTable[p];
                const float step = static_cast<float>((static_cast<size_t>(block) + 3 * p) % 8) / 7.0f;
                const float value = spec.start + (spec.end - spec.start) * step;
                instance.setParameterPort(p, spec.isChoice() ? std::round(value) : value);
            }
            instance.setPort("freeWheeling", (block / 60) % 2 == 1 ? 1.0f : 0.0f);
            instance.setPort("enabled", block % 50 < 45 ? 1.0f : 0.0f);
            const uint32_t n = lengths[block % std::size(lengths)];
            if (at + n > note.size())
                at = 0;
            instance.run(note.data() + at, n);
            at += n;
        }
        allocations = counter.allocations();
    }
    check(allocations == 0, "run() with the ports changing between " + std::to_string(blocks) +
                                " blocks of 64 to 2048 samples allocates nothing (" + std::to_string(allocations) +
                                " allocations)");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--ui-scale") == 0)
        return uiScaleCheck(argv[2], argv[3]);
    if (argc < 6)
    {
        std::fputs("usage: ostrevane_lv2_host_test PLUGIN_URI REFERENCE_RENDER REFERENCE_STATE STATE_FIXTURE "
                   "ID=VALUE...\n",
                   stderr);
        return 2;
    }
    const std::string pluginUri = argv[1];
    const std::vector<float> referenceRender = readMonoFloatWav(argv[2]);
    check(!referenceRender.empty(), std::string("reference render read from ") + argv[2]);
    const std::string referenceState = readFile(argv[3]);
    check(!referenceState.empty(), std::string("reference state read from ") + argv[3]);
    const char* fixturePath = argv[4];
    std::map<std::string, float> settings;
    for (int i = 5; i < argc; ++i)
    {
        const std::string setting = argv[i];
        const auto equals = setting.find('=');
        settings[setting.substr(0, equals)] = std::strtof(setting.c_str() + equals + 1, nullptr);
    }

    World w;
    lilv_world_load_all(w.world); // LV2_PATH: the bundle's folder and the LV2 specifications
    const Node uri = w.uri(pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri);
    check(plugin != nullptr, "plug-in " + pluginUri + " found on LV2_PATH");
    if (plugin == nullptr)
        return 1;

    checkDescription(w, plugin, pluginUri);

    Urids urids;
    const Features features(urids);
    checkSettingsStateAndPresets(w, plugin, urids, features, pluginUri, settings, referenceState);
    checkDemoPhrase(w, plugin, urids, features, referenceRender);
    checkMapOnlyHost(w, plugin, urids, features);
    checkFirstReleaseState(w, plugin, urids, features, pluginUri, fixturePath);
    checkNoAllocationInRun(w, plugin, urids, features);

    std::printf("%s\n", failures == 0 ? "all LV2 host checks passed" : "LV2 host checks FAILED");
    return failures == 0 ? 0 : 1;
}
