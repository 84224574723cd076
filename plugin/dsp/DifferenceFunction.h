#pragma once

namespace ostrevane::plugin
{

// Squared-difference function of a pitch-analysis frame:
//   difference[lag] = sum over j = 0..1023 of (frame[j] - frame[j + lag])^2,
// accumulated in single precision in increasing j, for every lag in [firstLag, endLag) within 1..1023.
// frame must hold 2048 values and difference at least endLag.
//
// All variants return bit-identical results: the vector ones compute one lag per lane, each lane adding
// its products in the same order with separate multiplies and adds.
namespace difference
{
constexpr int windowLength = 1024;
constexpr int lagLimit = 1024; // lags 1..1023

// Reference loop.
void computePlain(const float* frame, float* difference, int firstLag, int endLag) noexcept;

// Four lags per instruction; available on every x86-64 CPU.
void computeSse2(const float* frame, float* difference, int firstLag, int endLag) noexcept;

// Eight lags per instruction; call only when avxSupported() is true.
void computeAvx(const float* frame, float* difference, int firstLag, int endLag) noexcept;

bool sse2Supported() noexcept;
bool avxSupported() noexcept;

// The widest variant this CPU runs, or the one chosen with overrideFastKernel.
void computeFast(const float* frame, float* difference, int firstLag, int endLag) noexcept;

using Kernel = void (*)(const float* frame, float* difference, int firstLag, int endLag) noexcept;

// Makes computeFast run the given variant (nullptr: back to the automatic choice), so that a benchmark can time the
// whole effect against the plain loop in one run. The variants give identical results, so only the speed changes.
// Process-wide; set it while no audio is processed.
void overrideFastKernel(Kernel kernel) noexcept;
} // namespace difference

} // namespace ostrevane::plugin
