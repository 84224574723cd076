// A JACK client that plays held plucked notes into another client's input and records that client's output.
//
// usage: ostrevane_jack_probe DESTINATION_PORT SOURCE_PORT
//   Connects its "signal" output to DESTINATION_PORT and SOURCE_PORT to its "capture" input, plays three notes
//   (110, 147 and 98 Hz, each held 4 s, then 1 s of silence) and prints, per note, the level of the signal and of
//   the capture early in the note (its first 0.2 s) and late in it (3 to 4 s), then one verdict line:
//   "capture: silent", or "capture: sounding" and whether the late level grew against the signal's: a note that
//   rings on while the plucked string dies away is the feedback tone of the effect. Exit status 0 when the
//   capture sounds and the tone was heard on every note; 1 otherwise; 2 on a setup error.
//
// usage: ostrevane_jack_probe --transport
//   Prints the state of JACK's transport (Stopped, Rolling, Starting) and exits: how a test reads a host's
//   transport when the host follows JACK's.

#include "DemoPhrase.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr float noteSeconds = 4.0f, gapSeconds = 1.0f;
constexpr float notes[] = {110.0f, 146.83f, 98.0f};

struct Probe
{
    jack_port_t* signalPort = nullptr;
    jack_port_t* capturePort = nullptr;
    std::vector<float> signal, capture;
    std::atomic<bool> playing{false};
    std::atomic<size_t> position{0};
};

int process(jack_nframes_t frames, void* argument)
{
    auto& probe = *static_cast<Probe*>(argument);
    auto* out = static_cast<float*>(jack_port_get_buffer(probe.signalPort, frames));
    const auto* in = static_cast<const float*>(jack_port_get_buffer(probe.capturePort, frames));
    if (!probe.playing.load(std::memory_order_acquire))
    {
        std::fill(out, out + frames, 0.0f);
        return 0;
    }
    const size_t at = probe.position.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        const size_t k = at + i;
        out[i] = k < probe.signal.size() ? probe.signal[k] : 0.0f;
        if (k < probe.capture.size())
            probe.capture[k] = in[i];
    }
    probe.position.store(at + frames, std::memory_order_release);
    return 0;
}

double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    to = std::min(to, samples.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}
} // namespace

int main(int argc, char** argv)
{
    const bool transportOnly = argc == 2 && std::string(argv[1]) == "--transport";
    if (argc != 3 && !transportOnly)
    {
        std::fputs("usage: ostrevane_jack_probe DESTINATION_PORT SOURCE_PORT | --transport\n", stderr);
        return 2;
    }
    jack_status_t status{};
    jack_client_t* client = jack_client_open("ostrevane-probe", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fputs("ostrevane_jack_probe: no JACK server\n", stderr);
        return 2;
    }
    if (transportOnly)
    {
        const jack_transport_state_t state = jack_transport_query(client, nullptr);
        jack_client_close(client);
        std::puts(state == JackTransportRolling    ? "Rolling"
                  : state == JackTransportStarting ? "Starting"
                  : state == JackTransportStopped  ? "Stopped"
                                                   : "Other");
        return 0;
    }

    Probe probe;
    const double rate = jack_get_sample_rate(client);
    const auto slot = static_cast<size_t>(static_cast<double>(noteSeconds + gapSeconds) * rate);
    for (const float pitch : notes)
    {
        auto note = ostrevane::tools::makePluckedNote(rate, pitch, noteSeconds, 0.5f);
        note.resize(slot, 0.0f);
        probe.signal.insert(probe.signal.end(), note.begin(), note.end());
    }
    probe.capture.assign(probe.signal.size(), 0.0f);

    probe.signalPort = jack_port_register(client, "signal", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.capturePort = jack_port_register(client, "capture", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (probe.signalPort == nullptr || probe.capturePort == nullptr ||
        jack_set_process_callback(client, process, &probe) != 0 || jack_activate(client) != 0)
    {
        std::fputs("ostrevane_jack_probe: cannot register ports or activate\n", stderr);
        jack_client_close(client);
        return 2;
    }
    const std::string signalName = jack_port_name(probe.signalPort), captureName = jack_port_name(probe.capturePort);
    if (jack_connect(client, signalName.c_str(), argv[1]) != 0 ||
        jack_connect(client, argv[2], captureName.c_str()) != 0)
    {
        std::fprintf(stderr, "ostrevane_jack_probe: cannot connect to %s and %s\n", argv[1], argv[2]);
        jack_client_close(client);
        return 2;
    }
    // Playing starts once both connections stand.
    probe.playing.store(true, std::memory_order_release);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(2.0 * probe.signal.size() / rate + 10.0);
    while (probe.position.load(std::memory_order_acquire) < probe.signal.size() + static_cast<size_t>(rate) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool finished = probe.position.load(std::memory_order_acquire) >= probe.signal.size();
    jack_deactivate(client);
    jack_client_close(client);
    if (!finished)
    {
        std::fputs("ostrevane_jack_probe: the JACK server stopped running the probe\n", stderr);
        return 2;
    }

    bool toneOnEveryNote = true;
    const auto at = [rate](double seconds) { return static_cast<size_t>(seconds * rate); };
    for (size_t n = 0; n < std::size(notes); ++n)
    {
        const size_t start = n * slot;
        const double signalEarly = rms(probe.signal, start, start + at(0.2)),
                     signalLate = rms(probe.signal, start + at(3.0), start + at(4.0)),
                     captureEarly = rms(probe.capture, start, start + at(0.2)),
                     captureLate = rms(probe.capture, start + at(3.0), start + at(4.0));
        // Without the effect the capture follows the signal: its late-to-early ratio is the signal's.
        const double growth = (captureLate / std::max(captureEarly, 1e-9)) / (signalLate / std::max(signalEarly, 1e-9));
        const bool tone = captureEarly > 1e-3 && growth > 3.0;
        toneOnEveryNote = toneOnEveryNote && tone;
        std::printf("note %.2f Hz: signal %.4f early, %.4f late; capture %.4f early, %.4f late; growth against the "
                    "signal x%.1f%s\n",
                    static_cast<double>(notes[n]), signalEarly, signalLate, captureEarly, captureLate, growth,
                    tone ? " (feedback tone)" : "");
    }
    const double level = rms(probe.capture, 0, probe.capture.size());
    const bool sounding = level > 1e-3;
    std::printf("capture: %s (rms %.4f)%s\n", sounding ? "sounding" : "silent", level,
                toneOnEveryNote ? ", feedback tone on every note" : ", no feedback tone on some note");
    return sounding && toneOnEveryNote ? 0 : 1;
}
