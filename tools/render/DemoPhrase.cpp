#include "DemoPhrase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ostrevane::tools
{
namespace
{
struct Lcg
{
    uint32_t state;
    float next() // -1..1
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
};

void addNote(std::vector<float>& out, double sampleRate, double startSeconds, float frequencyHz, float seconds,
             float amplitude, unsigned seed)
{
    const auto note = makePluckedNote(sampleRate, frequencyHz, seconds, amplitude, seed);
    const auto start = static_cast<size_t>(startSeconds * sampleRate);
    if (out.size() < start + note.size())
        out.resize(start + note.size(), 0.0f);
    for (size_t i = 0; i < note.size(); ++i)
        out[start + i] += note[i];
}
} // namespace

std::vector<float> makePluckedNote(double sampleRate, float frequencyHz, float seconds, float amplitude, unsigned seed)
{
    const auto length = static_cast<size_t>(static_cast<double>(seconds) * sampleRate);
    const double period = sampleRate / static_cast<double>(frequencyHz);
    const auto delay = std::max<size_t>(2, static_cast<size_t>(period - 0.5));
    const float fraction = static_cast<float>(period - 0.5 - static_cast<double>(delay)); // allpass tuning

    // The string: a noise burst, softened like a pick with some flesh, in a delay line whose loop loses a
    // little energy and treble each period. The loss is set so that the note rings for many seconds.
    std::vector<float> line(delay, 0.0f);
    Lcg random{seed * 2654435761u + 12345u};
    float previous = 0.0f;
    for (auto& v : line)
    {
        previous = 0.55f * previous + 0.45f * random.next();
        v = previous;
    }

    const float decayPerSecond = 0.35f; // about -3 dB per second at the fundamental
    const auto loopGain = static_cast<float>(std::exp(-decayPerSecond / frequencyHz));
    const float allpass = (1.0f - fraction) / (1.0f + fraction);

    std::vector<float> out(length, 0.0f);
    size_t index = 0;
    float lowpassState = 0.0f;
    float allpassIn = 0.0f, allpassOut = 0.0f;
    float bodyLow = 0.0f, bodyBand = 0.0f;
    const auto bodyF = static_cast<float>(2.0 * std::sin(3.141592653589793 * 180.0 / sampleRate));
    const float releaseStart = seconds - 0.08f;
    for (size_t i = 0; i < length; ++i)
    {
        const float current = line[index];
        // Two-point average: the string's treble loss.
        const float averaged = 0.5f * (current + lowpassState);
        lowpassState = current;
        // First-order allpass for fine tuning.
        const float tuned = allpass * (averaged - allpassOut) + allpassIn;
        allpassIn = averaged;
        allpassOut = tuned;
        line[index] = tuned * loopGain;
        index = (index + 1) % delay;

        // A gentle body resonance around 180 Hz mixed under the string.
        bodyLow += bodyF * bodyBand;
        bodyBand += bodyF * (current - bodyLow - 0.7f * bodyBand);

        // The player mutes the note at the end: a short fade.
        const float t = static_cast<float>(static_cast<double>(i) / sampleRate);
        const float mute = t > releaseStart ? std::max(0.0f, 1.0f - (t - releaseStart) / 0.08f) : 1.0f;
        out[i] = amplitude * mute * (0.85f * current + 0.15f * bodyBand);
    }
    return out;
}

std::vector<float> makeDemoPhrase(double sampleRate)
{
    std::vector<float> out;
    // Half a second of silence, then a held low A that swells into feedback and dies away after it is muted.
    addNote(out, sampleRate, 0.5, 110.0f, 6.0f, 0.45f, 1);
    // A quick run of picked notes: each pick ducks the tone, which follows the run up from note to note.
    const float run[] = {196.0f, 220.0f, 246.94f, 261.63f};
    for (int i = 0; i < 4; ++i)
        addNote(out, sampleRate, 8.0 + 0.3 * i, run[i], 0.3f, 0.4f, 2u + static_cast<unsigned>(i));
    // A held D, then a change of pitch to an E picked straight after it: the tone follows to the new note.
    addNote(out, sampleRate, 9.5, 146.83f, 5.0f, 0.4f, 7);
    addNote(out, sampleRate, 14.5, 164.81f, 5.0f, 0.4f, 8);
    // Silence while the tone rings out.
    out.resize(static_cast<size_t>(22.5 * sampleRate), 0.0f);
    return out;
}

} // namespace ostrevane::tools
