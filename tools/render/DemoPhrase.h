#pragma once

#include <vector>

namespace ostrevane::tools
{

// A synthesised clean-guitar phrase for demos, benchmarks and end-to-end tests: plucked-string notes held
// long enough to swell into feedback, pick attacks, a change of pitch and stretches of silence.
std::vector<float> makeDemoPhrase(double sampleRate);

// One plucked note (a lowpassed delay-line string with a body filter), held for the given time.
std::vector<float> makePluckedNote(double sampleRate, float frequencyHz, float seconds, float amplitude,
                                   unsigned seed = 1u);

} // namespace ostrevane::tools
