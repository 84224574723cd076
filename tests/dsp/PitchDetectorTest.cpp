/*
 * Checks the pitch detector from raw samples to the reported pitch, together with its scheduling
 * helpers and the difference kernels. Samples are pushed into a ring, the start of an analysis
 * freezes them into a frame, and repeated advance calls work through the lags until one returns
 * true. That last call updates the confidence, the committed pitch and the reported result. The
 * committed pitch carries over between analyses, so the order of signals matters, and tests that
 * need a neutral estimate use a fresh detector. Kernel results are compared bit for bit with a
 * plain loop.
 */
#include "dsp/PitchDetector.h"
#include "TestSignals.h"
#include "dsp/DifferenceFunction.h"
#include "dsp/ParkMiller.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

using namespace ostrevane::plugin;

namespace
{
constexpr double rate44k = 44100.0;
constexpr int frameLength = PitchDetector::ringSize;

std::vector<float> silence()
{
    return std::vector<float>(static_cast<size_t>(frameLength), 0.0f);
}

// The same seed gives the same frame, so results that depend on the noise can be repeated.
std::vector<float> noise(uint32_t seed)
{
    ParkMiller random(seed);
    std::vector<float> out(static_cast<size_t>(frameLength));
    for (auto& x : out)
        x = 0.5f * random.nextBipolar();
    return out;
}

// A plucked-string-like frame: decaying harmonics of a fundamental.
std::vector<float> musical(double fundamental, double rate)
{
    std::vector<float> out(static_cast<size_t>(frameLength));
    for (int i = 0; i < frameLength; ++i)
    {
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += std::sin(2.0 * M_PI * fundamental * h * i / rate + h) / (h * h);
        // The decay is mild within one frame: 2048 samples at 44.1 kHz last about 46 ms, over
        // which the level falls to about 0.87.
        out[static_cast<size_t>(i)] = static_cast<float>(0.4 * x * std::exp(-i / rate * 3.0));
    }
    return out;
}

// Fills the ring with the signal's last 2048 samples and runs one whole analysis.
void analyse(PitchDetector& detector, const std::vector<float>& signal, int maxLags = 1024)
{
    // The signals used here are one frame long, so they replace the whole ring and nothing of the
    // preceding signal remains in the next analysis.
    for (const float x : signal)
        detector.push(x);
    detector.beginAnalysis();
    // The default of 1024 covers the 1023 lags in one call. Smaller values need several rounds,
    // and the loop still ends for 0 or less because the detector then works on one lag per call,
    // as the budget test shows.
    while (!detector.advance(maxLags))
    {
    }
}

std::vector<float> tone(double frequency)
{
    return frequency > 0.0 ? test::sine(frequency, rate44k, frameLength) : silence();
}

// The estimate that a freshly prepared detector commits for a sine of this frequency.
float rawEstimate(double frequency)
{
    // Kept for the whole run, since the same frequencies recur in many cases and an estimate needs
    // a full analysis. Exact comparison of double keys is enough because callers pass plain whole
    // numbers.
    static std::map<double, float> cache;
    if (auto found = cache.find(frequency); found != cache.end())
        return found->second;
    // A used detector would fold or average the estimate against its committed pitch, so the raw
    // value is only available from a new one.
    auto detector = std::make_unique<PitchDetector>();
    detector->prepare(rate44k);
    analyse(*detector, tone(frequency));
    return cache[frequency] = detector->getCurrentPitch();
}

// The range excludes end. Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ
// here, although == calls them equal.
bool sameBits(const float* a, const float* b, int first, int end)
{
    return std::memcmp(a + first, b + first, sizeof(float) * static_cast<size_t>(end - first)) == 0;
}
} // namespace

TEST(PitchDriver, HopFollowsTheRate)
{
    // The three values fit a hop of 11.6 ms with the fraction cut off: 44100 · 0.0116 is 511.56,
    // 48000 gives 556.8 and 96000 gives 1113.6.
    EXPECT_EQ(computeHopSamples(44100.0), 511);
    EXPECT_EQ(computeHopSamples(48000.0), 556);
    EXPECT_EQ(computeHopSamples(96000.0), 1113);
}

TEST(PitchDriver, LagBudgetFitsOneAnalysisIntoOneHop)
{
    struct Case
    {
        double rate;
        int maxBlock;
        int lags;
    };
    // The budget grows with the block length. At 44.1 kHz, 257 lags per 128 samples amount to
    // about 1026 over a hop of 511, enough for the 1023 lags of an analysis. The result is held
    // between 16 and 1024: block lengths 0 and 1 end at the lower limit, and 4096 at the upper.
    const Case cases[] = {{44100.0, 512, 1024}, {44100.0, 256, 513},   {44100.0, 128, 257}, {44100.0, 64, 129},
                          {44100.0, 32, 65},    {44100.0, 16, 33},     {44100.0, 1, 16},    {48000.0, 512, 942},
                          {48000.0, 128, 236},  {44100.0, 4096, 1024}, {44100.0, 0, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(computeLagsPerBlock(c.rate, c.maxBlock), c.lags) << c.rate << " Hz, block " << c.maxBlock;
}

class PitchDetectorTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so no pitch history passes from one test to
    // another.
    void SetUp() override { detector->prepare(rate44k); }
    std::unique_ptr<PitchDetector> detector = std::make_unique<PitchDetector>();
};

TEST_F(PitchDetectorTest, SineAt110HzDipsNearLag401)
{
    analyse(*detector, tone(110.0));
    const auto& nd = detector->getNormalisedDifference();
    // The period is 44100 / 110 = 400.9 samples. Searching only around it keeps the equally deep
    // dip near twice the period, at lag 802, out of the comparison.
    const auto dip = std::min_element(nd.begin() + 380, nd.begin() + 420) - nd.begin();
    EXPECT_NEAR(dip, 401, 1);
    EXPECT_GT(detector->getConfidence(), 0.95f);
    ASSERT_TRUE(detector->getResult().has_value());
    EXPECT_NEAR(*detector->getResult(), 110.0f, 0.2f);
    EXPECT_EQ(*detector->getResult(), detector->getCurrentPitch());
}

// Pushing 3000 values wraps the 2048-sample ring, so its oldest sample, 952, does not lie at the
// start of the storage. The frame must be unrolled to run from 952 to 2999. Whole numbers of this
// size are exact in a float, which permits the equality check.
TEST_F(PitchDetectorTest, BeginAnalysisFreezesTheRingOldestFirst)
{
    for (int i = 0; i < 3000; ++i)
        detector->push(static_cast<float>(i));
    detector->beginAnalysis();
    EXPECT_EQ(detector->getStage(), AnalysisStage::Computing);
    // Work starts at lag 1, since the difference of the signal with itself at lag 0 is 0 for any
    // input.
    EXPECT_EQ(detector->getNextLag(), 1);
    const auto& frame = detector->getFrame();
    for (int k = 0; k < frameLength; ++k)
        ASSERT_EQ(frame[static_cast<size_t>(k)], static_cast<float>(3000 - frameLength + k));
}

// Estimates arrive as whole frames of sines (0 = silence, -1 = noise); the committed pitch and the candidate
// follow the commit, average and confirmation rules.
TEST(PitchDetectorCommit, EstimateSequences)
{
    const auto r = rawEstimate;
    // An agreeing estimate f moves the committed pitch m halfway toward it, so 200 and 208 lead to
    // about 204.
    const auto mid = [](float m, float f) { return m + 0.5f * (f - m); };
    struct Case
    {
        const char* what;
        std::vector<double> inputs;
        // The expected values are functions, so the raw estimates are computed only when a case is
        // checked.
        std::function<float()> current;
        std::function<float()> candidate;
        int candidateCount;
    };
    // An estimate is first folded by octaves toward the committed pitch, then compared. 208 is 4 %
    // away from 200 and is averaged in, while 216 is 8 % away and becomes a candidate. A second
    // estimate close to the candidate commits and is taken over as it is: after 240, the 244 wins,
    // not a mean of the two. An estimate of 400 folds to 200, but 297 is 1.485 times the pitch,
    // too far from an octave to fold.
    const Case cases[] = {
        {"first estimate commits", {200}, [&] { return r(200); }, [] { return 0.0f; }, 0},
        {"within 6 % averages", {200, 208}, [&] { return mid(r(200), r(208)); }, [] { return 0.0f; }, 0},
        {"8 % away waits", {200, 216}, [&] { return r(200); }, [&] { return r(216); }, 1},
        {"far estimate waits", {200, 240}, [&] { return r(200); }, [&] { return r(240); }, 1},
        {"second agreeing estimate commits", {200, 240, 244}, [&] { return r(244); }, [] { return 0.0f; }, 0},
        {"estimate near the pitch drops the candidate",
         {200, 240, 201},
         [&] { return mid(r(200), r(201)); },
         [] { return 0.0f; },
         0},
        {"far from both replaces the candidate", {200, 240, 270}, [&] { return r(200); }, [&] { return r(270); }, 1},
        {"silence leaves the candidate waiting", {200, 240, 0, 243}, [&] { return r(243); }, [] { return 0.0f; }, 0},
        {"noise leaves everything", {200, 240, -1}, [&] { return r(200); }, [&] { return r(240); }, 1},
        {"octave above folds down", {200, 400}, [&] { return mid(r(200), 0.5f * r(400)); }, [] { return 0.0f; }, 0},
        {"octave below folds up", {200, 100}, [&] { return mid(r(200), 2.0f * r(100)); }, [] { return 0.0f; }, 0},
        {"a fifth above stays unfolded", {200, 297}, [&] { return r(200); }, [&] { return r(297); }, 1},
    };
    for (const auto& c : cases)
    {
        auto detector = std::make_unique<PitchDetector>();
        detector->prepare(rate44k);
        for (const double input : c.inputs)
            analyse(*detector, input < 0.0 ? noise(7u) : tone(input));
        EXPECT_FLOAT_EQ(detector->getCurrentPitch(), c.current()) << c.what;
        EXPECT_FLOAT_EQ(detector->getCandidatePitch(), c.candidate()) << c.what;
        EXPECT_EQ(detector->getCandidateCount(), c.candidateCount) << c.what;
    }
}

// 330 Hz is far from both 200 and 240, so with history left over it would only have become a
// candidate. Matching the raw estimate also shows that nothing old was averaged in.
TEST_F(PitchDetectorTest, ClearedHistoryCommitsTheNextEstimateDirectly)
{
    analyse(*detector, tone(200.0));
    analyse(*detector, tone(240.0));
    detector->clearPitchHistory();
    EXPECT_EQ(detector->getCurrentPitch(), 0.0f);
    EXPECT_EQ(detector->getCandidateCount(), 0);
    analyse(*detector, tone(330.0));
    EXPECT_FLOAT_EQ(detector->getCurrentPitch(), rawEstimate(330.0));
}

TEST_F(PitchDetectorTest, OctaveAboveTheLockIsReportedByTheHarmonicCheck)
{
    analyse(*detector, tone(110.0));
    const float committed = detector->getCurrentPitch();
    EXPECT_EQ(*detector->getResult(), committed); // the fundamental carries the power

    // The estimate near 220 Hz is halved to agree with the committed 110 Hz, so the committed
    // pitch barely moves. The tone has no power at 110 Hz, however, so the report is raised to
    // twice the committed value.
    analyse(*detector, tone(220.0));
    const float folded = detector->getCurrentPitch();
    EXPECT_NEAR(folded, committed, 0.1f);
    ASSERT_TRUE(detector->getResult().has_value());
    EXPECT_EQ(*detector->getResult(), 2.0f * folded);

    // Without a new estimate the unrefined committed pitch is reported.
    analyse(*detector, silence());
    EXPECT_EQ(*detector->getResult(), folded);
}

TEST(PitchDetectorHarmonics, WeakFundamentalIsRaisedToTheLowestStrongMultiple)
{
    // Strong 440 Hz over a 110 Hz component: the estimate folds onto the 110 Hz lock; the report stays there
    // only while 110 Hz carries at least 5 % of the strongest candidate's power (power ratio = amplitude ratio^2).
    struct Case
    {
        float fundamentalAmplitude;
        float reportedMultiple;
    };
    // The 5 % power limit equals an amplitude ratio of about 0.224 to the strongest component.
    // Between 110 and 440 Hz the signal has no component at 220 Hz, so a fundamental that is too
    // weak raises the report by 4, not by 2.
    for (const Case c : {Case{0.005f, 4.0f}, Case{0.085f, 4.0f}, Case{0.15f, 1.0f}})
    {
        auto detector = std::make_unique<PitchDetector>();
        detector->prepare(rate44k);
        analyse(*detector, tone(110.0));
        const float committed = detector->getCurrentPitch();
        auto signal = test::sine(440.0, rate44k, frameLength);
        const auto fundamental = test::sine(110.0, rate44k, frameLength, c.fundamentalAmplitude);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] += fundamental[i];
        analyse(*detector, signal);
        EXPECT_NEAR(detector->getCurrentPitch(), committed, 0.3f) << c.fundamentalAmplitude;
        // Multiplying by 1 or 4 is exact in binary floating point, so the report can be compared
        // for equality.
        EXPECT_EQ(*detector->getResult(), c.reportedMultiple * detector->getCurrentPitch()) << c.fundamentalAmplitude;
    }
}

// Before the first estimate there is nothing to hold, and the result is empty. Later, silence
// gives a confidence of exactly 0 and noise a low but positive one; in both cases the last
// committed pitch is reported unchanged.
TEST_F(PitchDetectorTest, SilenceAndNoiseReportTheHeldPitch)
{
    analyse(*detector, silence());
    EXPECT_EQ(detector->getConfidence(), 0.0f);
    EXPECT_FALSE(detector->getResult().has_value());

    analyse(*detector, tone(150.0));
    const float held = detector->getCurrentPitch();
    analyse(*detector, silence());
    EXPECT_EQ(detector->getConfidence(), 0.0f);
    EXPECT_EQ(detector->getResult(), std::optional<float>(held));

    analyse(*detector, noise(99u));
    EXPECT_GT(detector->getConfidence(), 0.0f);
    EXPECT_LT(detector->getConfidence(), 0.35f);
    EXPECT_EQ(detector->getResult(), std::optional<float>(held));
    EXPECT_EQ(detector->getCurrentPitch(), held);
}

TEST_F(PitchDetectorTest, PeriodsBelowTheShortestLagAreNotFound)
{
    // 1500 Hz has a period of 29.4 samples, below lag 31: the search finds twice the period instead.
    analyse(*detector, tone(1500.0));
    ASSERT_TRUE(detector->getResult().has_value());
    EXPECT_NEAR(detector->getCurrentPitch(), 750.0f, 5.0f);
}

// How the lags are split over calls must not influence the outcome. That is why the differences
// are compared by bits and the pitch and confidence for equality, without tolerance.
TEST(PitchDetectorBudget, AnalysisSpreadOverSeveralCallsMatchesOneCall)
{
    const auto signal = musical(146.8, rate44k);
    auto reference = std::make_unique<PitchDetector>();
    reference->prepare(rate44k);
    analyse(*reference, signal);
    // The plain loop runs on the frame frozen by the reference detector, which equals the frame of
    // the other detectors because they receive the same signal.
    std::array<float, frameLength> plain{};
    difference::computePlain(reference->getFrame().data(), plain.data(), 1, 1024);

    // The budgets include values below 1, sizes that are no multiple of a vector width, and the
    // values around 1023, where the number of calls changes from two to one.
    for (const int budget : {-5, 0, 1, 3, 16, 31, 33, 100, 257, 513, 1022, 1023, 1024, 5000})
    {
        auto detector = std::make_unique<PitchDetector>();
        detector->prepare(rate44k);
        for (const float x : signal)
            detector->push(x);
        EXPECT_FALSE(detector->advance(budget)) << "nothing pending";
        detector->beginAnalysis();
        // Mirrors the detector's own limits: -5 and 0 count as 1, and 5000 counts as 1024. The
        // number of calls is 1023 / step rounded up, so 16 needs 64 calls, 1022 needs two and 1023
        // one.
        const int step = std::clamp(budget, 1, 1024);
        const int calls = (1023 + step - 1) / step;
        for (int call = 1; call < calls; ++call)
        {
            ASSERT_FALSE(detector->advance(budget)) << budget;
            // After a call the next lag is 1 plus the lags done so far. With a budget of 100 the
            // first call ends at 101 and the tenth at 1001, and the eleventh finishes the rest.
            ASSERT_EQ(detector->getNextLag(), 1 + call * step) << budget;
            ASSERT_EQ(detector->getStage(), AnalysisStage::Computing);
        }
        ASSERT_TRUE(detector->advance(budget)) << budget;
        EXPECT_TRUE(detector->isWaiting());
        EXPECT_TRUE(sameBits(detector->getDifference().data(), plain.data(), 1, 1024)) << budget;
        EXPECT_EQ(detector->getResult(), reference->getResult()) << budget;
        EXPECT_EQ(detector->getConfidence(), reference->getConfidence()) << budget;
    }
}

TEST(DifferenceFunction, VectorVariantsMatchThePlainLoopBitForBit)
{
    std::vector<std::vector<float>> frames = {noise(1u), noise(2024u), musical(82.41, rate44k), musical(440.0, 48000.0),
                                              tone(110.0)};
    // Values of very different magnitudes make any change in the order of additions visible.
    auto mixed = noise(5u);
    for (size_t i = 0; i < mixed.size(); i += 7)
        mixed[i] *= 1.0e4f;
    frames.push_back(mixed);

    using Kernel = void (*)(const float*, float*, int, int) noexcept;
    // Floating-point addition is not associative, so equal bits require the vector variants to add
    // the terms of a lag in the same order as the plain loop.
    std::vector<std::pair<const char*, Kernel>> kernels = {{"sse2", difference::computeSse2},
                                                           {"fast", difference::computeFast}};
    // The AVX variant may run only where the processor supports it, as its instructions would
    // otherwise end the process.
    if (difference::avxSupported())
        kernels.emplace_back("avx", difference::computeAvx);
    else
        std::printf("AVX not available: only the SSE2 variant is compared\n");

    for (const auto& frame : frames)
    {
        std::array<float, frameLength> plain{};
        difference::computePlain(frame.data(), plain.data(), 1, 1024);
        for (const auto& [name, kernel] : kernels)
        {
            // Every start lag with ends covering each remainder of the 64-, 32-, 16-, 8- and 4-lag groups.
            for (int first = 1; first <= 40; ++first)
                for (const int end : {first + 1, first + 3, first + 4, first + 7, first + 8, first + 15, first + 17,
                                      first + 31, first + 32, first + 33, first + 63, first + 64, first + 65,
                                      first + 70, first + 109, first + 236, 1024})
                {
                    if (end > 1024)
                        continue;
                    // A zeroed output for each range makes writes outside it visible. The elements
                    // next to both ends must still be 0, and since the array is longer than 1024,
                    // index end is valid even for the longest range.
                    std::array<float, frameLength> simd{};
                    kernel(frame.data(), simd.data(), first, end);
                    ASSERT_TRUE(sameBits(simd.data(), plain.data(), first, end)) << name << " " << first << ".." << end;
                    ASSERT_EQ(simd[static_cast<size_t>(end)], 0.0f) << name << " wrote past the range";
                    ASSERT_EQ(simd[static_cast<size_t>(first - 1)], 0.0f) << name << " wrote before the range";
                }
        }
    }
}
