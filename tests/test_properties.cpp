// Properties: the start-of-stream gate of the exported setter, every id's
// action and status, clamping, the band delays and the delay curve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "band/BandProcessor.h"
#include "engine/StretchEngine.h"
#include "input/InputFeeder.h"
#include "test_util.h"
#include "tralvo.h"

namespace {

// The lower clamp bound is the double 0.1, which is not the same number as 0.1L where long double
// is wider; the exact comparisons below would fail against 0.1L there.
const long double kDouble01 = static_cast<long double>(0.1);  // the double 0.1 widened

// Fills channel 0 only, which suffices because Engine creates its handles with one channel. It
// returns the full count each time, so the input never runs dry.
long ToneCallback(float **channels, long frames, void *)
{
    // Static, so the phase runs on from one engine to the next. The tests here therefore check
    // counts and settings, not sample values.
    static long t = 0;
    // The modulo keeps the sine's argument below 300 (0.03 · 9999), where float still resolves it
    // well; the tone jumps in phase once every 10000 samples.
    for (long i = 0; i < frames; ++i, ++t) channels[0][i] = 0.5f * std::sin(0.03f * static_cast<float>(t % 10000));
    return frames;
}

// Owns the handle from construction to destruction. Pass it by reference: a copy would hold the
// same handle and destroy it a second time.
struct Engine {
    explicit Engine(long mode, long quality = TralvoQualityLevel1, float rate = 44100.0f)
        : handle(TralvoCreate(mode, quality, 1, rate, ToneCallback))
    {
    }
    ~Engine() { TralvoDestroy(handle); }
    // The handle is the StretchEngine pointer itself behind an opaque type. Going through it
    // reaches the fields directly and skips the checks of the exported functions.
    StretchEngine *operator->() const { return static_cast<StretchEngine *>(handle); }
    long Set(long id, long double v) const { return TralvoSetProperty(id, v, handle); }
    long double Get(long id) const { return TralvoGetProperty(id, handle); }
    // Pulls one block of 64 frames and throws the audio away. Its use is the side effect: after
    // one call the stream counts as running and the exported setter is closed.
    long ProcessSome() const
    {
        std::vector<float> buffer(64);
        float *channels[1] = {buffer.data()};
        return TralvoProcess(channels, 64, nullptr, handle);
    }
    TralvoHandle handle;
};

// Copies the delays out, so that a test compares all bands at once and a later set cannot alter
// the snapshot.
std::vector<int64_t> Delays(const Engine &e)
{
    return std::vector<int64_t>(e->bandDelay, e->bandDelay + e->bandCount);
}

}  // namespace

TEST(Properties, NullHandle)
{
    EXPECT_EQ(TralvoGetProperty(TralvoPropertyPitchFactor, nullptr), 0.0L);
    // A null handle gives 0, the same value as a successful set, so a caller cannot tell the two
    // apart by the status.
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchFactor, 2.0L, nullptr), 0);
}

TEST(Properties, SetterIsOpenOnlyAtStreamStart)
{
    Engine e(TralvoModeFourBands);
    ASSERT_NE(e.handle, nullptr);
    EXPECT_EQ(e.Set(TralvoPropertyStretchFactor, 2.0L), 0);
    EXPECT_EQ(e.ProcessSome(), 64);
    EXPECT_EQ(e.Set(TralvoPropertyStretchFactor, 3.0L), TralvoErrorUnavailable);
    EXPECT_EQ(e.Get(TralvoPropertyStretchFactor), 2.0L);
    // A refused set leaves the delays alone (they are not recomputed).
    e->bandDelay[2] = 12345;
    // Id 250 does not exist, and at stream start it yields TralvoErrorBadArgument. Here the answer
    // is TralvoErrorUnavailable, so the gate is decided before the id is looked at.
    EXPECT_EQ(e.Set(250, 1.0L), TralvoErrorUnavailable);
    EXPECT_EQ(e->bandDelay[2], 12345);
    // Reads work while running.
    EXPECT_EQ(e.Get(TralvoPropertyPitchFactor), 1.0L);

    // Only the reset called with true reopens the setter; with false the stream still counts as
    // started.
    TralvoReset(false, e.handle);
    EXPECT_EQ(e.Set(TralvoPropertyStretchFactor, 3.0L), TralvoErrorUnavailable);
    TralvoReset(true, e.handle);
    EXPECT_EQ(e.Set(TralvoPropertyStretchFactor, 3.0L), 0);
    EXPECT_EQ(e.Get(TralvoPropertyStretchFactor), 3.0L);
    // Values survive both resets.
    TralvoReset(true, e.handle);
    TralvoReset(false, e.handle);
    EXPECT_EQ(e.Get(TralvoPropertyStretchFactor), 3.0L);
}

// NaN ends on the upper bound for each clamped id in the table, not on the lower one or the old
// value. Anyone rewriting the clamp must keep the outcome of its comparisons with NaN.
TEST(Properties, ClampsAndStores)
{
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    const long double inf = std::numeric_limits<long double>::infinity();
    struct Case {
        long id;
        // Compared for exact equality, so each entry must be the value after the engine's own
        // rounding: 0.1L sent to the correction frequency is stored as 0.1f, and 1e40L overflows
        // float to infinity.
        long double value, stored;
    } cases[] = {
        {TralvoPropertyPitchFactor, 0.05L, kDouble01},     {TralvoPropertyPitchFactor, 25.0L, 10.0L},
        {TralvoPropertyPitchFactor, nan, 10.0L},           {TralvoPropertyPitchFactor, 1.5L, 1.5L},
        {TralvoPropertyPitchFactor, -inf, kDouble01},      {TralvoPropertyStretchFactor, 0.0L, kDouble01},
        {TralvoPropertyStretchFactor, nan, 10.0L},         {TralvoPropertyStretchFactor, 0.1L, kDouble01},  // 0.1L lies below the double 0.1
        {TralvoPropertyFormantFactor, 0.01L, kDouble01},   {TralvoPropertyFormantFactor, nan, 10.0L},
        {TralvoPropertyFormantFactor, 1.4L, 1.4L},         {TralvoPropertyReferenceFrequency, 300.0L, 400.0L},
        {TralvoPropertyReferenceFrequency, 600.0L, 500.0L}, {TralvoPropertyReferenceFrequency, nan, 500.0L},
        {TralvoPropertyReferenceFrequency, 432.5L, 432.5L}, {TralvoPropertyCorrectionSmoothing, -1.0L, 0.0L},
        {TralvoPropertyCorrectionSmoothing, 25.0L, 20.0L}, {TralvoPropertyCorrectionSmoothing, nan, 20.0L},
        {TralvoPropertyCorrectionSmoothing, 3.0L, 3.0L},
        // 109 is only rounded to float, never clamped.
        {TralvoPropertyCorrectionFrequency, -5.0L, -5.0L}, {TralvoPropertyCorrectionFrequency, 0.1L, 0.1f},
        {TralvoPropertyCorrectionFrequency, 1e40L, inf},
    };
    for (const Case &c : cases) {
        // A new engine for each case, because one that kept an earlier value could hide a set that
        // stored nothing.
        Engine e(TralvoModeSingleBandShort);
        // The status is ignored on purpose: with pitch correction off, the reference frequency,
        // smoothing and correction frequency are refused yet still stored. At 44100 Hz the
        // smoothing scale is 1, so it reads back unscaled.
        e.Set(c.id, c.value);
        const long double got = e.Get(c.id);
        if (c.id == TralvoPropertyCorrectionFrequency) {
            // Reading 109 gives the detected frequency; the stored value is the member.
            EXPECT_EQ(static_cast<long double>(e->correctionTargetFrequency), c.stored) << c.id;
        } else {
            EXPECT_EQ(got, c.stored) << "id " << c.id << " value " << static_cast<double>(c.value);
        }
    }
}

TEST(Properties, StatusByModeAndSwitch)
{
    Engine multi(TralvoModeFourBands);
    EXPECT_EQ(multi.Set(TralvoPropertyPitchCorrection, 1.0L), TralvoErrorUnavailable);
    EXPECT_EQ(multi.Get(TralvoPropertyPitchCorrection), 1.0L);  // stored anyway
    EXPECT_EQ(multi.Set(TralvoPropertyReferenceFrequency, 300.0L), TralvoErrorUnavailable);
    // The clamp applies on the refused path too: 300 is stored as 400. An error status therefore
    // does not mean that the value is unchanged.
    EXPECT_EQ(multi.Get(TralvoPropertyReferenceFrequency), 400.0L);
    EXPECT_EQ(multi.Set(TralvoPropertyCorrectionSmoothing, 2.0L), TralvoErrorUnavailable);
    EXPECT_EQ(multi.Set(TralvoPropertyCorrectionFrequency, 300.0L), TralvoErrorUnavailable);

    Engine single(TralvoModeSingleBandShort);
    // With the correction off, its settings are stored but refused.
    EXPECT_EQ(single.Set(TralvoPropertyReferenceFrequency, 300.0L), TralvoErrorUnavailable);
    EXPECT_EQ(single.Get(TralvoPropertyReferenceFrequency), 400.0L);
    EXPECT_EQ(single.Set(TralvoPropertyCorrectionSmoothing, 2.0L), TralvoErrorUnavailable);
    EXPECT_EQ(single.Set(TralvoPropertyCorrectionFrequency, 300.0L), TralvoErrorUnavailable);
    // From here the same three settings succeed, so a caller who wants a clean status must turn
    // the correction on before setting them.
    EXPECT_EQ(single.Set(TralvoPropertyPitchCorrection, 1.0L), 0);
    EXPECT_EQ(single.Set(TralvoPropertyReferenceFrequency, 300.0L), 0);
    EXPECT_EQ(single.Set(TralvoPropertyCorrectionSmoothing, 2.0L), 0);
    EXPECT_EQ(single.Set(TralvoPropertyCorrectionFrequency, 300.0L), 0);
    EXPECT_EQ(single->correctionTargetFrequency, 300.0f);

    // Unlike the settings above, this refusal stores nothing, and the property still reads 0.
    EXPECT_EQ(single.Set(TralvoPropertyFormantCorrection, 1.0L), TralvoErrorUnavailable);
    EXPECT_EQ(single.Get(TralvoPropertyFormantCorrection), 0.0L);
    EXPECT_EQ(single.Set(250, 1.0L), TralvoErrorBadArgument);
    EXPECT_EQ(single.Set(99, 1.0L), TralvoErrorBadArgument);
    EXPECT_EQ(single.Get(250), 0.0L);
    EXPECT_EQ(single.Get(99), 0.0L);
}

TEST(Properties, SwitchesTreatNaNAsOff)
{
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    Engine e(TralvoModeSingleBandShort);
    EXPECT_EQ(e.Set(TralvoPropertyPitchCorrection, nan), 0);
    EXPECT_EQ(e.Get(TralvoPropertyPitchCorrection), 0.0L);
    // With NaN giving 0 and −0.5 giving 1, the switch is neither a plain "not equal to zero" test,
    // which NaN would pass, nor a cast to integer, which would turn −0.5 into 0.
    EXPECT_EQ(e.Set(TralvoPropertyPitchCorrection, -0.5L), 0);
    EXPECT_EQ(e.Get(TralvoPropertyPitchCorrection), 1.0L);
    EXPECT_EQ(e.Set(TralvoPropertyTimeDomainOnly, nan), 0);
    EXPECT_EQ(e.Get(TralvoPropertyTimeDomainOnly), 0.0L);
    EXPECT_FALSE(e->bandProcessors[0][0]->timeDomainOnly);
}

TEST(Properties, TimeDomainSwitchReachesEveryProcessor)
{
    Engine e(TralvoModeFourBands);
    EXPECT_EQ(e.Get(TralvoPropertyTimeDomainOnly), 1.0L);
    EXPECT_EQ(e.Set(TralvoPropertyTimeDomainOnly, 0.0L), 0);
    EXPECT_EQ(e.Get(TralvoPropertyTimeDomainOnly), 0.0L);
    // The property and the processors hold separate copies of the switch, so both are checked; the
    // flag must reach each band, not just the first.
    for (int64_t b = 0; b < e->bandCount; ++b) EXPECT_FALSE(e->bandProcessors[0][b]->timeDomainOnly) << b;
    EXPECT_EQ(e.Set(TralvoPropertyTimeDomainOnly, 2.0L), 0);
    for (int64_t b = 0; b < e->bandCount; ++b) EXPECT_TRUE(e->bandProcessors[0][b]->timeDomainOnly) << b;

    // Mode 200 is always spectral.
    Engine m200(TralvoModeSingleBandLong);
    EXPECT_EQ(m200.Get(TralvoPropertyTimeDomainOnly), 0.0L);
    // The set reports success although it has no effect in this mode; only reading the property
    // back shows that.
    EXPECT_EQ(m200.Set(TralvoPropertyTimeDomainOnly, 1.0L), 0);
    EXPECT_EQ(m200.Get(TralvoPropertyTimeDomainOnly), 0.0L);
    EXPECT_FALSE(m200->bandProcessors[0][0]->timeDomainOnly);
}

// The value is cut to whole frames at 44100 Hz, limited to 0..4096, then scaled by 48000 / 44100
// and cut again. 1000 becomes 1088.4, stored as 1088, and reads back as 999.6, cut to 999. The
// limit 4096 becomes 4458 and reads 4095. 1.99 becomes 1 before scaling; scaled first it would
// give 2. NaN goes to 0 here, not to the upper limit.
TEST(Properties, ReadAheadAt48000)
{
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    const long double inf = std::numeric_limits<long double>::infinity();
    struct Case {
        long double value;
        int64_t stored;  // feeder frames at 48000 Hz
        long double read;
    } cases[] = {
        {1000.0L, 1088, 999.0L}, {5000.0L, 4458, 4095.0L}, {-3.0L, 0, 0.0L},  {4096.9L, 4458, 4095.0L},
        {nan, 0, 0.0L},          {inf, 4458, 4095.0L},     {-inf, 0, 0.0L},   {1e30L, 4458, 4095.0L},
        {-1e30L, 0, 0.0L},       {1.99L, 1, 0.0L},
    };
    for (const Case &c : cases) {
        Engine e(TralvoModeFourBands, TralvoQualityLevel1, 48000.0f);
        EXPECT_EQ(e.Get(TralvoPropertyInputReadAhead), 4095.0L);
        EXPECT_EQ(e.Set(TralvoPropertyInputReadAhead, c.value), 0);
        EXPECT_EQ(e->inputFeeder->readAhead, c.stored) << static_cast<double>(c.value);
        EXPECT_EQ(e.Get(TralvoPropertyInputReadAhead), c.read) << static_cast<double>(c.value);
    }
}

TEST(Properties, SmoothingScalesWithRate)
{
    Engine e(TralvoModeSingleBandShort, TralvoQualityLevel1, 48000.0f);
    // Needed first: with the correction off the next call would store its value but return
    // TralvoErrorUnavailable.
    e.Set(TralvoPropertyPitchCorrection, 1.0L);
    EXPECT_EQ(e.Set(TralvoPropertyCorrectionSmoothing, 10.0L), 0);
    // Multiplied in long double and narrowed once, so that the exact comparison holds; a product
    // taken in float could differ in the last bit.
    const float expected = static_cast<float>(10.0L * static_cast<long double>(e->sampleRateRatio));
    EXPECT_EQ(e.Get(TralvoPropertyCorrectionSmoothing), static_cast<long double>(expected));
    EXPECT_NEAR(static_cast<double>(e.Get(TralvoPropertyCorrectionSmoothing)), 10.884354, 1e-5);
    // Clamped before the scaling.
    e.Set(TralvoPropertyCorrectionSmoothing, 30.0L);
    // 30 is limited to 20 and then scaled to about 21.77. Clamping after the scaling would leave
    // 20.
    EXPECT_EQ(e->correctionSmoothing, static_cast<float>(20.0L * static_cast<long double>(e->sampleRateRatio)));
}

TEST(Properties, CorrectionFrequencyReadsDetectedPeriod)
{
    Engine multi(TralvoModeFourBands);
    EXPECT_EQ(multi.Get(TralvoPropertyCorrectionFrequency), 0.0L);
    Engine single(TralvoModeSingleBandShort);
    // The reading is the sample rate divided by the detected period, so a period of 0 gives
    // infinity before anything has been detected. A caller must expect that value.
    EXPECT_EQ(single.Get(TralvoPropertyCorrectionFrequency), std::numeric_limits<long double>::infinity());
    single->bandPeriod[0] = 100.0f;
    // 44100 / 100 = 441.
    EXPECT_EQ(single.Get(TralvoPropertyCorrectionFrequency), 441.0L);
}

TEST(Properties, FactorChangedOnlyWhileRunning)
{
    Engine e(TralvoModeFourBands);
    // The member function is called directly because the exported setter refuses while the stream
    // runs, and the flag is raised only then.
    StretchEngine *s = e.operator->();
    s->SetProperty(TralvoPropertyPitchFactor, 1.5L);
    s->SetProperty(TralvoPropertyStretchFactor, 1.5L);
    EXPECT_FALSE(s->factorChanged);
    ASSERT_EQ(e.ProcessSome(), 64);
    s->SetProperty(TralvoPropertyPitchFactor, 1.5L);  // same value
    s->SetProperty(TralvoPropertyStretchFactor, 1.5L);
    // The formant factor changes here, yet the flag stays down: only the pitch and stretch factors
    // raise it.
    s->SetProperty(TralvoPropertyFormantFactor, 2.0L);
    EXPECT_FALSE(s->factorChanged);
    s->SetProperty(TralvoPropertyStretchFactor, 1.25L);
    EXPECT_TRUE(s->factorChanged);

    Engine p(TralvoModeFourBands);
    ASSERT_EQ(p.ProcessSome(), 64);
    // Clamped to 10, which differs from the initial 1, so the flag goes up.
    p->SetProperty(TralvoPropertyPitchFactor, 25.0L);
    EXPECT_TRUE(p->factorChanged);
    EXPECT_EQ(p->pitchFactor, 10.0L);
    // A clearing reset does not clear it.
    TralvoReset(true, p.handle);
    EXPECT_TRUE(p->factorChanged);
}

// Each band's raw delay is (2048 − its size) · w, cut to an integer, with w read from the curve at
// P = stretch · pitch. For P = 0.5 the raw values are 0, 0, 1126 and 1689; negating them and
// subtracting the smallest, −1689, gives 1689, 1689, 563 and 0, so no delay is negative.
TEST(Properties, BandDelaysOfModeFourBands)
{
    struct Case {
        long double stretch, pitch;
        std::vector<int64_t> delays;
    } cases[] = {
        {2.0L, 1.0L, {0, 0, 727, 1090}},   // P = 2, w = 0.71: (2048 - 1024) * 0.71, (2048 - 512) * 0.71
        {1.0L, 2.0L, {0, 0, 727, 1090}},   // only the product counts
        {0.5L, 1.0L, {1689, 1689, 563, 0}},  // P = 0.5, w = 1.1, mirrored and shifted by the smallest
        {1.0L, 1.0L, {0, 0, 0, 0}},
        {5.0L, 2.0L, {0, 0, 727, 1090}},   // beyond the curve: its last weight
    };
    for (const Case &c : cases) {
        Engine e(TralvoModeFourBands);
        e.Set(TralvoPropertyStretchFactor, c.stretch);
        // The delays are worked out on each accepted call, so the ones from the first set, made
        // with pitch still at 1, are replaced here.
        e.Set(TralvoPropertyPitchFactor, c.pitch);
        EXPECT_EQ(Delays(e), c.delays) << static_cast<double>(c.stretch) << " " << static_cast<double>(c.pitch);
    }
}

TEST(Properties, BandDelaysFollowEveryCall)
{
    Engine e(TralvoModeFourBands);
    EXPECT_EQ(Delays(e), (std::vector<int64_t>{0, 0, 0, 0}));
    e.Set(TralvoPropertyStretchFactor, 2.0L);
    // Even a refused id recomputes them.
    e->bandDelay[0] = 77;
    // The planted 77 is replaced by 0, since the gate is open and the recomputation does not
    // depend on the id being valid.
    EXPECT_EQ(e.Set(250, 0.0L), TralvoErrorBadArgument);
    EXPECT_EQ(Delays(e), (std::vector<int64_t>{0, 0, 727, 1090}));
    // Resets keep them.
    TralvoReset(true, e.handle);
    EXPECT_EQ(Delays(e), (std::vector<int64_t>{0, 0, 727, 1090}));

    Engine single(TralvoModeSingleBandShort);
    single.Set(TralvoPropertyStretchFactor, 0.5L);
    // With one band, shifting by the smallest delay leaves 0 whatever the factor.
    EXPECT_EQ(single->bandDelay[0], 0);
}

// Outside the curve the end values hold: −1 gives 1.1 and 7 gives 0.71, while NaN gives the first
// value. Between points it is linear: 0.6 lies midway between 0.5 (1.1) and 0.7 (0.65), which
// gives 0.875. A tolerance of 0 demands equality.
TEST(Properties, InterpolateCurveOnTheDelayCurve)
{
    Engine e(TralvoModeFourBands);
    struct Case {
        float x, y, tolerance;
    } cases[] = {
        {0.3f, 1.1f, 0.0f}, {0.5f, 1.1f, 0.0f}, {0.6f, 0.875f, 1e-6f}, {1.0f, 0.0f, 0.0f},
        {1.1f, 0.21f, 1e-6f}, {2.0f, 0.71f, 0.0f}, {7.0f, 0.71f, 0.0f}, {-1.0f, 1.1f, 0.0f},
        {0.7f, 0.65f, 0.0f}, {1.75f, 0.7f, 0.0f}, {NAN, 1.1f, 0.0f},
    };
    for (const Case &c : cases) {
        const float y = StretchEngine::InterpolateCurve(c.x, e->delayCurveFactor, e->delayCurveWeight,
                                                        e->delayCurveCount);
        EXPECT_NEAR(y, c.y, c.tolerance) << c.x;
    }
}

TEST(Properties, InterpolateCurveEdgeShapes)
{
    const float xs[] = {1.0f, 2.0f};
    const float ys[] = {4.0f, 6.0f};
    // One point: always its value.
    EXPECT_EQ(StretchEngine::InterpolateCurve(0.0f, xs, ys, 1), 4.0f);
    // The count limits what is read: the second point exists in the arrays, but x = 3 still gives
    // 4, not 6.
    EXPECT_EQ(StretchEngine::InterpolateCurve(3.0f, xs, ys, 1), 4.0f);
    // t · y[i] + (1 − t) · y[i − 1] in single precision.
    const float x = 1.3f;
    const float t = (x - 1.0f) / (2.0f - 1.0f);
    // About 0.3 · 6 + 0.7 · 4 = 4.6. Bits are compared because the equivalent form y0 + t · (y1 −
    // y0) can round differently.
    EXPECT_EQ(Bits(StretchEngine::InterpolateCurve(x, xs, ys, 2)), Bits(t * 6.0f + (1.0f - t) * 4.0f));
}

// The double forms: the same gate, results and clamping; the value widened
// exactly and read back rounded.
TEST(Properties, DoubleForms)
{
    // 48000 Hz makes the smoothing scale a fraction, so its reading is not a round number and the
    // conversion to double is really exercised.
    Engine e(TralvoModeSingleBandShort, TralvoQualityLevel1, 48000.0f);
    EXPECT_EQ(TralvoSetPropertyDouble(TralvoPropertyStretchFactor, 1.25, e.handle), 0);
    EXPECT_EQ(e.Get(TralvoPropertyStretchFactor), 1.25L);
    EXPECT_EQ(TralvoSetPropertyDouble(TralvoPropertyPitchFactor, 0.01, e.handle), 0);
    // Exact equality works because the clamp bound is itself the double 0.1, so narrowing it loses
    // nothing.
    EXPECT_EQ(TralvoGetPropertyDouble(TralvoPropertyPitchFactor, e.handle), 0.1);
    EXPECT_EQ(TralvoSetPropertyDouble(250, 1.0, e.handle), TralvoErrorBadArgument);
    EXPECT_EQ(TralvoSetPropertyDouble(TralvoPropertyFormantCorrection, 1.0, e.handle), TralvoErrorUnavailable);
    // 107 is stored as a float scaled by the rate: the double reading is
    // the long double one rounded.
    EXPECT_EQ(TralvoSetPropertyDouble(TralvoPropertyPitchCorrection, 1.0, e.handle), 0);
    EXPECT_EQ(TralvoSetPropertyDouble(TralvoPropertyCorrectionSmoothing, 10.0, e.handle), 0);
    EXPECT_EQ(TralvoGetPropertyDouble(TralvoPropertyCorrectionSmoothing, e.handle),
              static_cast<double>(e.Get(TralvoPropertyCorrectionSmoothing)));
    EXPECT_EQ(e.ProcessSome(), 64);
    EXPECT_EQ(TralvoSetPropertyDouble(TralvoPropertyStretchFactor, 2.0, e.handle), TralvoErrorUnavailable);
    // The refused 2.0 left the earlier 1.25 in place.
    EXPECT_EQ(TralvoGetPropertyDouble(TralvoPropertyStretchFactor, e.handle), 1.25);
    EXPECT_EQ(TralvoGetPropertyDouble(TralvoPropertyStretchFactor, nullptr), 0.0);
    EXPECT_EQ(TralvoSetPropertyDouble(TralvoPropertyStretchFactor, 2.0, nullptr), 0);
}
