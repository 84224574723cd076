#pragma once

#include "DemoPhrase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ostrevane::test
{

// An endless, guitar-like input: held plucked notes that ring long enough to lock, quick runs and strummed
// bursts that never settle, loud and barely audible notes, and stretches of silence. Notes are rendered ahead
// of time, between blocks, so pulling samples never allocates.
class GuitarInput
{
public:
    GuitarInput(double sampleRateToUse, uint32_t seed) : sampleRate(sampleRateToUse), random(seed) {}

    // Fills left (and right, when given) with the next numSamples samples. Call prepareAhead between blocks.
    void fill(float* left, float* right, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = position < pending.size() ? pending[position] : 0.0f;
            ++position;
            left[i] = x;
            if (right != nullptr)
            {
                // The second pickup hears the string a little later and a little quieter.
                right[i] = 0.8f * delayed;
                delayed = x;
            }
        }
    }

    // Makes sure that at least the next numSamples samples are rendered; this is where notes are made.
    void prepareAhead(int numSamples)
    {
        while (pending.size() < position + static_cast<size_t>(numSamples))
            appendEvent();
        if (position > (1u << 22)) // drop what has been played, now and then
        {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(position));
            position = 0;
        }
    }

private:
    float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); }
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

    float noteFrequency()
    {
        // The guitar's range, low E to the 22nd fret of the high E, on the equal-tempered grid.
        const int semitone = pick(46);
        return 82.41f * std::pow(2.0f, static_cast<float>(semitone) / 12.0f);
    }

    void addNote(size_t start, float frequency, float seconds, float amplitude)
    {
        const auto note = tools::makePluckedNote(sampleRate, frequency, seconds, amplitude, ++noteSeed);
        if (pending.size() < start + note.size())
            pending.resize(start + note.size(), 0.0f);
        for (size_t i = 0; i < note.size(); ++i)
            pending[start + i] += note[i];
    }

    size_t samples(float seconds) const { return static_cast<size_t>(static_cast<double>(seconds) * sampleRate); }

    void appendEvent()
    {
        const size_t start = pending.size();
        const int kind = pick(20);
        if (kind < 8) // a held note, long enough to swell into feedback
        {
            addNote(start, noteFrequency(), uniform(1.0f, 9.0f), uniform(0.1f, 0.6f));
        }
        else if (kind < 12) // silence
        {
            pending.resize(start + samples(uniform(0.05f, 4.0f)), 0.0f);
        }
        else if (kind < 16) // a quick run of picked notes
        {
            const int notes = 3 + pick(10);
            size_t at = start;
            for (int i = 0; i < notes; ++i)
            {
                const float length = uniform(0.08f, 0.3f);
                addNote(at, noteFrequency(), length, uniform(0.2f, 0.7f));
                at += samples(length * uniform(0.6f, 1.0f));
            }
        }
        else if (kind < 18) // a strummed chord: several strings a few milliseconds apart, loud
        {
            const float root = noteFrequency();
            const float ratios[] = {1.0f, 1.5f, 2.0f, 2.52f, 3.0f, 4.0f};
            const float length = uniform(0.3f, 3.0f);
            for (size_t string = 0; string < 6; ++string)
                addNote(start + samples(0.008f * static_cast<float>(string)), root * ratios[string], length,
                        uniform(0.15f, 0.3f));
        }
        else if (kind < 19) // a note played as hard as the pickup allows
        {
            addNote(start, noteFrequency(), uniform(0.5f, 6.0f), uniform(0.9f, 1.0f));
        }
        else // a note below any gate
        {
            addNote(start, noteFrequency(), uniform(0.5f, 4.0f), uniform(0.0005f, 0.005f));
        }
    }

    double sampleRate;
    std::mt19937 random;
    std::vector<float> pending;
    size_t position = 0;
    float delayed = 0.0f;
    unsigned noteSeed = 0;
};

} // namespace ostrevane::test
