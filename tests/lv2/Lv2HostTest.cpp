// A small LV2 host built on lilv, as LV2 hosts load plug-ins: it finds the plug-in in the bundle on LV2_PATH and
// checks what the bundle's Turtle says (parameters, presets, ports, UI), then runs instances: parameters set with
// patch:Set messages on the control port, a held plucked note through the effect, the saved state through the
// state extension, restored into a second instance, a factory preset applied, and the demo phrase rendered.
//
// usage: ostrevane_lv2_host_test PLUGIN_URI REFERENCE_RENDER REFERENCE_STATE ID=VALUE...
//   REFERENCE_RENDER: the renderer's output for its demo phrase at 48 kHz, default settings, blocks of 256
//   samples (a 32-bit float WAV). The LV2, given the same phrase in the same blocks, must produce the same samples.
//   ID=VALUE: parameter values (plain, in the parameter's units) set before the held note. They should include
//   mix=1, so that the output is the feedback tone alone.
//   REFERENCE_STATE: the processor's saved state for these values, written by the renderer with --state-out; the
//   state the plug-in stores must decode to exactly these bytes.
//
//        ostrevane_lv2_host_test --ui-scale PLUGIN_URI SHOT_FOLDER
//   Shows the plug-in's UI in a window of this host's own on the X display, as an LV2 host embeds an X11 UI, and
//   changes ui:scaleFactor while it is open (1, then 2, then 1 again: the host's window moved between a 100 % and a
//   200 % screen) through the UI's options interface. Each time the UI must ask for its size at that scale
//   (ui:resize), and the web view's window must be the whole area at once, showing the panel. Writes a screenshot of
//   the area at each step (ui-scale-STEP.png) for the caller to compare with the panel's picture.

#include "DemoPhrase.h"
#include "PanelOnScreen.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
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
constexpr double sampleRate = 48000.0;
constexpr int32_t maxBlock = 256; // the largest block announced to the plug-in; every block is this long
constexpr uint32_t blockSize = 256;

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
// Host features: URID map and unmap, options with the block length, bounded block length.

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

    int32_t maxBlockLength = maxBlock, minBlockLength = 1;
    LV2_Options_Option options[3];
    LV2_Feature map, unmap, optionsFeature, bounded;
    const LV2_Feature* list[5] = {&map, &unmap, &optionsFeature, &bounded, nullptr};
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

    // The one value of `property` on `subject`, as a string or number; empty or NaN when there is none.
    std::string text(const LilvNode* subject, const char* property) const
    {
        const Node predicate(lilv_new_uri(world, property));
        const Node value(lilv_world_get(world, subject, predicate, nullptr));
        if (value.node == nullptr)
            return {};
        return lilv_node_is_uri(value) ? lilv_node_as_uri(value) : lilv_node_as_string(value);
    }

    double value(const LilvNode* subject, const char* property) const
    {
        const Node predicate(lilv_new_uri(world, property));
        const Node value(lilv_world_get(world, subject, predicate, nullptr));
        return value.node != nullptr && (lilv_node_is_float(value) || lilv_node_is_int(value))
                   ? static_cast<double>(lilv_node_as_float(value))
                   : std::nan("");
    }
};

struct ExpectedParameter
{
    const char* id;
    const char* label;
    double minimum, maximum, defaultValue;
    const char* unit; // LV2 unit URI, or nullptr
};

const ExpectedParameter expectedParameters[] = {
    {"feedback_amount", "Feedback Amount", 0.0, 1.0, 0.5, nullptr},
    {"sensitivity", "Sensitivity", 0.0, 1.0, 0.6, nullptr},
    {"attack", "Attack", 0.05, 8.0, 0.4, LV2_UNITS__s},
    {"release", "Release", 0.05, 6.0, 1.2, LV2_UNITS__s},
    {"harmonic_mode", "Harmonic Mode", 0.0, 3.0, 0.0, nullptr},
    {"mix", "Mix", 0.0, 1.0, 0.5, nullptr},
    {"output_gain", "Output Gain", -18.0, 6.0, 0.0, LV2_UNITS__db},
    {"gate_threshold", "Gate Threshold", -60.0, -20.0, -40.0, LV2_UNITS__db},
    {"stability", "Stability", 0.0, 1.0, 0.5, nullptr},
    {"growl", "Growl", 0.0, 1.0, 0.35, nullptr},
    {"wander", "Wander", 0.0, 1.0, 0.35, nullptr},
};

const char* const harmonicModes[] = {"Natural", "Fundamental", "Octave", "Upper Harmonic"};
const char* const presetNames[] = {"Natural Sustain", "Classic Rock Feedback", "Octave Squeal", "Harmonic Chaos",
                                   "Ambient Drone"};

void checkDescription(const World& w, const LilvPlugin* plugin, const std::string& pluginUri)
{
    const Node name(lilv_plugin_get_name(plugin));
    check(name.node != nullptr && std::string(lilv_node_as_string(name)) == "Ostrevane", "plug-in name Ostrevane");

    // Audio: one input and one output (mono by default); control through the atom port, with no MIDI.
    const Node audio = w.uri(LV2_CORE__AudioPort), input = w.uri(LV2_CORE__InputPort),
               output = w.uri(LV2_CORE__OutputPort), atomPort = w.uri(LV2_ATOM__AtomPort),
               midiEvent = w.uri("http://lv2plug.in/ns/ext/midi#MidiEvent");
    // (a variadic function: the nodes themselves, not their owners)
    check(lilv_plugin_get_num_ports_of_class(plugin, audio.node, input.node, nullptr) == 1, "one audio input port");
    check(lilv_plugin_get_num_ports_of_class(plugin, audio.node, output.node, nullptr) == 1, "one audio output port");
    bool midi = false;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, atomPort) && lilv_port_supports_event(plugin, port, midiEvent))
            midi = true;
    }
    check(!midi, "no port takes or gives MIDI");

    // The eleven parameters, as LV2 parameters the plug-in lists as writable.
    const Node subject = w.uri(pluginUri), writable = w.uri(LV2_PATCH__writable);
    LilvNodes* properties = lilv_world_find_nodes(w.world, subject, writable, nullptr);
    check(lilv_nodes_size(properties) == 11,
          "11 writable parameters (found " + std::to_string(lilv_nodes_size(properties)) + ")");
    lilv_nodes_free(properties);

    for (const auto& expected : expectedParameters)
    {
        const Node parameter = w.uri(pluginUri + ":" + expected.id);
        const std::string id = expected.id;
        const Node isWritable(lilv_new_uri(w.world, LV2_PATCH__writable));
        check(lilv_world_ask(w.world, subject, isWritable, parameter), id + ": writable");
        check(w.text(parameter, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type") == LV2_CORE_PREFIX "Parameter",
              id + ": an lv2:Parameter");
        check(w.text(parameter, "http://www.w3.org/2000/01/rdf-schema#label") == expected.label,
              id + ": label " + expected.label);
        check(w.text(parameter, "http://www.w3.org/2000/01/rdf-schema#range") == LV2_ATOM__Float,
              id + ": range atom:Float");
        const double minimum = w.value(parameter, LV2_CORE__minimum), maximum = w.value(parameter, LV2_CORE__maximum),
                     defaultValue = w.value(parameter, LV2_CORE__default);
        check(near(minimum, expected.minimum) && near(maximum, expected.maximum) &&
                  near(defaultValue, expected.defaultValue),
              id + ": minimum " + number(minimum) + ", maximum " + number(maximum) + ", default " +
                  number(defaultValue));
        const std::string unit = w.text(parameter, LV2_UNITS__unit);
        check(unit == (expected.unit != nullptr ? expected.unit : ""),
              id + ": unit " + (unit.empty() ? std::string("none") : unit));
    }

    // Harmonic Mode: an enumeration of its four choices.
    const Node harmonic = w.uri(pluginUri + ":harmonic_mode"), scalePoint = w.uri(LV2_CORE__scalePoint);
    LilvNodes* points = lilv_world_find_nodes(w.world, harmonic, scalePoint, nullptr);
    std::map<double, std::string> choices;
    LILV_FOREACH(nodes, i, points)
    {
        const LilvNode* point = lilv_nodes_get(points, i);
        choices[w.value(point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value")] =
            w.text(point, "http://www.w3.org/2000/01/rdf-schema#label");
    }
    lilv_nodes_free(points);
    bool choicesRight = choices.size() == 4;
    for (int index = 0; index < 4 && choicesRight; ++index)
        choicesRight = choices.count(index) == 1 && choices[index] == harmonicModes[index];
    check(choicesRight, "harmonic_mode: the choices Natural, Fundamental, Octave, Upper Harmonic at 0..3");

    // The five factory programs as presets.
    const Node presetClass = w.uri(LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    std::vector<std::string> labels;
    LILV_FOREACH(nodes, i, presets)
    labels.push_back(w.text(lilv_nodes_get(presets, i), "http://www.w3.org/2000/01/rdf-schema#label"));
    lilv_nodes_free(presets);
    std::sort(labels.begin(), labels.end());
    std::vector<std::string> expectedLabels(std::begin(presetNames), std::end(presetNames));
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
// One running instance: its ports, the control messages sent to it and the parameter values it reports.

class Instance
{
public:
    Instance(const LilvPlugin* p, Urids& u, const Features& features, const std::string& uri)
        : plugin(p), urids(u), pluginUri(uri)
    {
        instance = lilv_plugin_instantiate(plugin, sampleRate, features.get());
        if (instance == nullptr)
            return;
        lv2_atom_forge_init(&forge, &urids.mapFeatureData);
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            if (symbol == "audio_in_1")
                lilv_instance_connect_port(instance, i, in.data());
            else if (symbol == "audio_out_1")
                lilv_instance_connect_port(instance, i, out.data());
            else if (symbol == "in")
                lilv_instance_connect_port(instance, i, controlIn.data());
            else if (symbol == "out")
                lilv_instance_connect_port(instance, i, controlOut.data());
            else if (symbol == "enabled")
                lilv_instance_connect_port(instance, i, &enabled);
            else if (symbol == "freeWheeling")
                lilv_instance_connect_port(instance, i, &freeWheeling);
            else if (symbol == "latency")
                lilv_instance_connect_port(instance, i, &latency);
            else
                std::printf("note: port %s left unconnected\n", symbol.c_str());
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

    bool valid() const { return instance != nullptr; }
    LilvInstance* get() const { return instance; }

    // Sent with the next block, as a host sends a property change: a patch:Set of the parameter's URID.
    void setParameter(const std::string& id, float value) { pending.emplace_back(id, value); }

    // Runs one block of input; returns the output. Parameter values the plug-in reports land in `reported`.
    std::vector<float> run(const float* input, uint32_t n)
    {
        std::copy(input, input + n, in.begin());
        writeControlSequence();
        auto* outSequence = reinterpret_cast<LV2_Atom_Sequence*>(controlOut.data());
        outSequence->atom.type = urids.map(LV2_ATOM__Chunk);
        outSequence->atom.size = static_cast<uint32_t>(controlOut.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
        lilv_instance_run(instance, n);
        readReports(outSequence);
        return std::vector<float>(out.begin(), out.begin() + n);
    }

    std::map<std::string, float> reported;

private:
    void writeControlSequence()
    {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(controlIn.data()),
                                  controlIn.size() * sizeof(uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& [id, value] : pending)
        {
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, urids.map((pluginUri + ":" + id).c_str()));
            lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
            lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
        pending.clear();
    }

    void readReports(const LV2_Atom_Sequence* sequence)
    {
        const LV2_URID objectType = urids.map(LV2_ATOM__Object), setType = urids.map(LV2_PATCH__Set),
                       propertyKey = urids.map(LV2_PATCH__property), valueKey = urids.map(LV2_PATCH__value),
                       floatType = urids.map(LV2_ATOM__Float);
        const std::string prefix = pluginUri + ":";
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != objectType)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != setType)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, propertyKey, &property, valueKey, &value, 0);
            if (property == nullptr || value == nullptr || value->type != floatType)
                continue;
            const char* uri = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            if (uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0)
                reported[uri + prefix.size()] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
        }
    }

    const LilvPlugin* plugin;
    Urids& urids;
    std::string pluginUri;
    LilvInstance* instance = nullptr;
    LV2_Atom_Forge forge{};
    std::vector<float> in = std::vector<float>(maxBlock), out = std::vector<float>(maxBlock);
    std::vector<uint64_t> controlIn = std::vector<uint64_t>(8192), controlOut = std::vector<uint64_t>(8192);
    float enabled = 1.0f, freeWheeling = 0.0f, latency = -1.0f;
    std::vector<std::pair<std::string, float>> pending;
};

// ---------------------------------------------------------------------------------------------------------------
// The state extension, called as a host calls it.

struct StoredValue
{
    uint32_t type = 0, flags = 0;
    std::string bytes;
};
using StoredState = std::map<uint32_t, StoredValue>;

StoredState saveState(const Instance& instance, const Features& features)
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
                    features.get());
    return state;
}

LV2_State_Status restoreState(const Instance& instance, const StoredState& state, const Features& features)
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
                              features.get());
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

double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, samples.size());
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

std::vector<float> render(Instance& instance, const std::vector<float>& input)
{
    std::vector<float> output;
    for (size_t at = 0; at < input.size(); at += blockSize)
    {
        const auto n = static_cast<uint32_t>(std::min<size_t>(blockSize, input.size() - at));
        const auto block = instance.run(input.data() + at, n);
        output.insert(output.end(), block.begin(), block.end());
    }
    return output;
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
    Instance instance(plugin, urids, features, pluginUri);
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

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--ui-scale") == 0)
        return uiScaleCheck(argv[2], argv[3]);
    if (argc < 5)
    {
        std::fputs("usage: ostrevane_lv2_host_test PLUGIN_URI REFERENCE_RENDER REFERENCE_STATE ID=VALUE...\n", stderr);
        return 2;
    }
    const std::string pluginUri = argv[1];
    const std::vector<float> referenceRender = readMonoFloatWav(argv[2]);
    check(!referenceRender.empty(), std::string("reference render read from ") + argv[2]);
    const std::string referenceState = readFile(argv[3]);
    check(!referenceState.empty(), std::string("reference state read from ") + argv[3]);
    std::map<std::string, float> settings;
    for (int i = 4; i < argc; ++i)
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
    Instance first(plugin, urids, features, pluginUri);
    check(first.valid(), "instantiated at 48 kHz");
    if (!first.valid())
        return 1;

    // A held plucked note, 6 s. With the wet signal alone the output is silent until the feedback tone swells in,
    // so its level shows the state machine leaving Idle.
    // The settings go first, with 0.1 s of silence, so that the mix has left its ramp when the note starts.
    const std::vector<float> note = ostrevane::tools::makePluckedNote(sampleRate, 110.0f, 6.0f, 0.5f);
    for (const auto& [id, value] : settings)
        first.setParameter(id, value);
    render(first, std::vector<float>(4800, 0.0f));
    const auto wet = render(first, note);
    const bool finite = std::all_of(wet.begin(), wet.end(), [](float x) { return std::isfinite(x); });
    check(finite, "output finite");
    const double onsetLevel = rms(wet, 0, 2400), heldLevel = rms(wet, 3 * 48000, 5 * 48000);
    check(onsetLevel < 1e-3, "wet output silent at the pick attack (rms " + number(onsetLevel) + ")");
    check(heldLevel > 0.02, "feedback tone sounds on the held note (rms " + number(heldLevel) + " over 3..5 s)");

    // Saved state: the processor's bytes, base64 in one atom:String property.
    const StoredState saved = saveState(first, features);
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
    bool settingsStored = values.size() == 11;
    for (const auto& [id, value] : settings)
        settingsStored = settingsStored && values.count(id) == 1 && near(values.at(id), value, 1e-6);
    check(settingsStored, "the state holds eleven values with the ones set through patch:Set");
    check(bytes == referenceState, "stored bytes equal the processor's saved state for the same settings");

    // Restore into a second instance: all eleven values equal.
    Instance second(plugin, urids, features, pluginUri);
    check(second.valid() && restoreState(second, saved, features) == LV2_STATE_SUCCESS, "second instance restored");
    const std::vector<float> silence(blockSize, 0.0f);
    second.run(silence.data(), blockSize);
    const std::string secondBytes = processorStateBytes(saveState(second, features), urids, pluginUri);
    check(!secondBytes.empty() && secondBytes == bytes, "second instance saves the same state: all eleven values");
    bool reportedRight = true;
    for (const auto& [id, value] : settings)
        reportedRight = reportedRight && second.reported.count(id) == 1 && near(second.reported.at(id), value, 1e-5);
    check(reportedRight, "second instance reports the restored values to the host (patch:Set)");

    // A preset, applied the way hosts apply them: lilv reads it from the bundle and restores it.
    const Node presetUri = w.uri(pluginUri + ":preset3");
    LilvState* preset = lilv_state_new_from_world(w.world, &urids.mapFeatureData, presetUri);
    check(preset != nullptr && std::string(lilv_state_get_label(preset)) == "Octave Squeal",
          "preset 3 is Octave Squeal");
    if (preset != nullptr)
    {
        lilv_state_restore(preset, second.get(), nullptr, nullptr, 0, features.get());
        lilv_state_free(preset);
    }
    second.reported.clear();
    second.run(silence.data(), blockSize);
    const auto presetValues =
        parameterValuesInState(processorStateBytes(saveState(second, features), urids, pluginUri));
    const bool presetApplied =
        presetValues.size() == 11 && near(presetValues.at("harmonic_mode"), 2.0) &&
        near(presetValues.at("attack"), 0.15, 1e-6) && near(presetValues.at("gate_threshold"), -35.0) &&
        near(presetValues.at("feedback_amount"), 0.7, 1e-6) && near(presetValues.at("mix"), 0.45, 1e-6);
    check(presetApplied, "Octave Squeal applied: harmonic mode Octave, attack 0.15 s, gate -35 dB, mix 0.45");
    check(second.reported.count("attack") == 1 && near(second.reported.at("attack"), 0.15, 1e-5),
          "the preset's values reported to the host");

    // The demo phrase with default settings, as the renderer ran it: the same blocks give the same samples.
    Instance third(plugin, urids, features, pluginUri);
    const auto rendered = render(third, ostrevane::tools::makeDemoPhrase(sampleRate));
    double largestDifference =
        rendered.size() == referenceRender.size() ? 0.0 : std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < rendered.size() && i < referenceRender.size(); ++i)
        largestDifference =
            std::max(largestDifference, std::fabs(static_cast<double>(rendered[i] - referenceRender[i])));
    check(largestDifference == 0.0, "demo phrase through the LV2 equals the renderer's output sample for sample (" +
                                        std::to_string(rendered.size()) + " samples, largest difference " +
                                        number(largestDifference) + ", rms " + number(rms(rendered, 0, SIZE_MAX)) +
                                        " and " + number(rms(referenceRender, 0, SIZE_MAX)) + ")");

    std::printf("%s\n", failures == 0 ? "all LV2 host checks passed" : "LV2 host checks FAILED");
    return failures == 0 ? 0 : 1;
}
