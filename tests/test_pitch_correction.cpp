// Automatic pitch correction of StretchEngine::CorrectPitch, on members set
// directly as the driver would leave them.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <memory>
#include <string>

#include "engine/StretchEngine.h"
#include "engine_ptr.h"
#include "tralvo.h"

namespace {

EnginePtr MakeEngine(long mode)
{
    return EnginePtr(static_cast<StretchEngine *>(TralvoCreate(mode, 301, 1, 44100.0f, NoInput)));
}

// The period, in frames at 44100 Hz, of `frequency`.
float PeriodOf(double frequency)
{
    return (float)(44100.0 / frequency);
}

TEST(PitchCorrection, RatioTowardNoteOrTarget)
{
    struct Case {
        const char *name;
        float period;
        double reference;
        float target;
        float smoothing, startFactor;
        double expected, tolerance;
    } cases[] = {
        // 452 Hz is nearest entry 60 (440 Hz; 466.16 Hz is 14.16 away).
        {"452 Hz to 440", PeriodOf(452.0), 440.0, -1.0f, 0.0f, 1.0f, 440.0 / 452.0, 1e-6},
        // Tuned to 432 Hz, 452 Hz is nearest 432 x 2^(1/12) = 457.69 Hz.
        {"reference 432", PeriodOf(452.0), 432.0, -1.0f, 0.0f, 1.0f, 432.0 * std::pow(2.0, 1.0 / 12.0) / 452.0, 1e-6},
        {"fixed target", 294.0f, 440.0, 300.0f, 0.0f, 1.0f, 2.0, 0.0},
        // The fixed target is scaled by the tuning as well: 300 x 450 / 440.
        {"fixed target tuned", 294.0f, 450.0, 300.0f, 0.0f, 1.0f, 300.0 * 450.0 / 440.0 / 150.0, 1e-6},
        {"target at half the rate", 294.0f, 440.0, 22050.0f, 0.0f, 1.0f, 147.0, 0.0},
        {"target above half the rate", PeriodOf(452.0), 440.0, 22051.0f, 0.0f, 1.0f, 440.0 / 452.0, 1e-6},
        // No period (1.0): the value is 1, so (3 x 1.5 + 1) / 4.
        {"no period, smoothed", 1.0f, 440.0, -1.0f, 3.0f, 1.5f, 1.375, 0.0},
        // Smoothing moves a quarter of the way from 1 toward 440 / 452.
        {"smoothed step", PeriodOf(452.0), 440.0, -1.0f, 3.0f, 1.0f, (3.0 + 440.0 / 452.0) / 4.0, 1e-6},
        // 14 Hz and 5 Hz are nearest entry 0 (13.75 Hz): no correction.
        {"nearest entry 0", PeriodOf(14.0), 440.0, -1.0f, 0.0f, 1.0f, 1.0, 0.0},
        {"below the table", PeriodOf(5.0), 440.0, -1.0f, 0.0f, 1.0f, 1.0, 0.0},
        // Entry 1 (14.57 Hz) is the lowest note that corrects.
        {"nearest entry 1", PeriodOf(14.6), 440.0, -1.0f, 0.0f, 1.0f, 13.75 * std::pow(2.0, 1.0 / 12.0) / 14.6, 1e-6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnginePtr e = MakeEngine(201);
        ASSERT_TRUE(e);
        e->bandLevel[0] = 10.0;
        e->bandPeriod[0] = c.period;
        e->referenceFrequency = c.reference;
        e->correctionTargetFrequency = c.target;
        e->correctionSmoothing = c.smoothing;
        e->correctionFactor = c.startFactor;
        e->CorrectPitch();
        EXPECT_NEAR(e->correctionFactor, c.expected, c.tolerance);
        // The property setter clamps the factor it is given; the smoothed
        // ratio itself is kept unclamped.
        EXPECT_EQ(e->pitchFactor, std::min((long double)e->correctionFactor, 10.0L));
    }
}

TEST(PitchCorrection, LoudestBandDecides)
{
    // Band periods for 452, 150, 1000 and 320 Hz, whose nearest notes give
    // distinct ratios.
    const float periods[4] = {PeriodOf(452.0), 294.0f, PeriodOf(1000.0), PeriodOf(320.0)};
    struct Case {
        const char *name;
        double levels[4];
        int band;
    } cases[] = {
        {"largest level", {1.0, 2.0, 5.0, 3.0}, 2},
        {"first of equal levels", {1.0, 3.0, 3.0, 2.0}, 1},
        {"silence takes band 0", {0.0, 0.0, 0.0, 0.0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnginePtr e = MakeEngine(203);
        ASSERT_TRUE(e);
        EnginePtr single = MakeEngine(201);
        ASSERT_TRUE(single);
        for (int b = 0; b < 4; ++b) {
            e->bandLevel[b] = c.levels[b];
            e->bandPeriod[b] = periods[b];
        }
        single->bandLevel[0] = 1.0;
        single->bandPeriod[0] = periods[c.band];
        e->CorrectPitch();
        single->CorrectPitch();
        EXPECT_NE(single->correctionFactor, 1.0f);
        EXPECT_EQ(e->correctionFactor, single->correctionFactor);
    }
}

TEST(PitchCorrection, FactorGoesThroughPropertySetter)
{
    EnginePtr e = MakeEngine(201);
    ASSERT_TRUE(e);
    e->bandLevel[0] = 1.0;
    e->bandPeriod[0] = 294.0f;  // 150 Hz
    e->correctionTargetFrequency = 3000.0f;
    e->CorrectPitch();
    // A ratio of 20 is stored as correctionFactor but limited to 10 as the
    // pitch factor.
    EXPECT_EQ(e->correctionFactor, 20.0f);
    EXPECT_EQ(e->pitchFactor, 10.0L);
    EXPECT_FALSE(e->factorChanged);  // still at the stream's start

    e->atStreamStart = false;
    e->correctionTargetFrequency = 300.0f;
    e->CorrectPitch();
    EXPECT_EQ(e->pitchFactor, 2.0L);
    EXPECT_TRUE(e->factorChanged);
}

}  // namespace
