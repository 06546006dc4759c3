/*
 * Checks the public C interface from outside, without feeding any audio through an engine. The
 * constants are compared with literal numbers because callers compile those values in, so
 * renumbering the header would break them. The remaining tests call functions that need no engine
 * handle, and the last one runs two create functions in child processes because a null callback
 * ends the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <unistd.h>

#include "tralvo.h"

extern "C" int tralvo_header_is_c(void);

TEST(PublicHeader, CompilesAsC)
{
    EXPECT_EQ(tralvo_header_is_c(), 1);
}

TEST(PublicHeader, ConstantValues)
{
    const long modes[] = {TralvoModeSingleBandLong, TralvoModeSingleBandShort, TralvoModeThreeBands,
                          TralvoModeFourBands, TralvoModeSixBands, TralvoModeElevenBands};
    // The values must be consecutive in the order listed, so modes[5], the eleven-band mode, has
    // to be 205.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(modes[i], 200 + i);
    const long qualities[] = {TralvoQualityLevel0, TralvoQualityLevel1, TralvoQualityLevel2, TralvoQualityLevel3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(qualities[i], 300 + i);
    const long ids[] = {TralvoPropertyPitchFactor, TralvoPropertyStretchFactor, TralvoPropertyFormantFactor,
                        TralvoPropertyTimeDomainOnly, TralvoPropertyInputReadAhead,
                        TralvoPropertyPitchCorrection, TralvoPropertyReferenceFrequency,
                        TralvoPropertyCorrectionSmoothing, TralvoPropertyFormantCorrection,
                        TralvoPropertyCorrectionFrequency};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ids[i], 100 + i);
    EXPECT_EQ(TralvoErrorBadArgument, -1);
    EXPECT_EQ(TralvoErrorAlreadySetUp, -6);
    EXPECT_EQ(TralvoErrorUnavailable, -7);
    EXPECT_EQ(TralvoErrorOutOfMemory, -108);
}

TEST(EngineFree, ValidateStretchFactorClamps)
{
    // Both ends of the range 0.1 to 10 are covered, with zero, negative and infinite input going
    // to the nearer limit. NaN has no nearer limit and is expected to give the upper one, 10.
    struct Case {
        long double in, out;
    } cases[] = {
        {0.05L, static_cast<long double>(0.1)}, {11.0L, 10.0L}, {2.5L, 2.5L}, {0.0L, static_cast<long double>(0.1)},
        {-3.0L, static_cast<long double>(0.1)}, {10.0L, 10.0L}, {INFINITY, 10.0L}, {-INFINITY, static_cast<long double>(0.1)},
        {NAN, 10.0L},
    };
    for (const Case &c : cases) EXPECT_EQ(TralvoValidateStretchFactor(c.in), c.out) << static_cast<double>(c.in);
    // The lower limit is the double 0.1 widened, not the nearest long double to 0.1.
    EXPECT_NE(TralvoValidateStretchFactor(0.0L), 0.1L);
}

TEST(EngineFree, TuningTableIsUnavailable)
{
    const float table[12] = {};
    // A table is refused even when all its entries are zero. Only the null table with count 0
    // succeeds; a null table with count -1 is refused too.
    EXPECT_EQ(TralvoSetTuningTable(table, nullptr, 12), TralvoErrorUnavailable);
    EXPECT_EQ(TralvoSetTuningTable(nullptr, nullptr, 0), 0);
    EXPECT_EQ(TralvoSetTuningTable(nullptr, nullptr, -1), TralvoErrorUnavailable);
}

TEST(EngineFree, VersionText)
{
    const char *v = TralvoVersion();
    ASSERT_NE(v, nullptr);
    // Compares pointers, not text: repeated calls must return the same string.
    EXPECT_EQ(v, TralvoVersion());
    const char prefix[] = "2.2.5 [1004061615] ";
    ASSERT_EQ(std::strncmp(v, prefix, sizeof prefix - 1), 0);
    // sizeof counts the terminator, so the prefix is 19 characters and the whole text 21. The last
    // two characters may be anything.
    EXPECT_EQ(std::strlen(v), sizeof prefix - 1 + 2);
}

// A null callback cannot be reported through a null handle the host would
// mistake for a refused rate: the process ends with a message on standard
// output instead (sent to standard error here, where the death test reads).
TEST(CreateDeathTest, NullCallbackEndsTheProcessWithTheMessage)
{
    // The threadsafe style starts the test binary afresh for each death statement instead of only
    // forking, so threads already running in the parent cannot upset the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit statuses keep only the low 8 bits, so 255 is also what exit(-1) yields.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            TralvoCreate(TralvoModeSingleBandShort, TralvoQualityLevel1, 1, 44100.0f, nullptr);
        },
        ::testing::ExitedWithCode(255), "Can't set channel callback");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            TralvoCreateInterleaved(TralvoModeThreeBands, TralvoQualityLevel1, 1, 44100.0f, nullptr);
        },
        ::testing::ExitedWithCode(255), "Can't set channel callback");
}
