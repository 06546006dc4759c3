// What a host can know ahead of a process call: how much input it may
// pull, and where the output lines up with the input.
#include <algorithm>
#include <cmath>

#include "engine/StretchEngine.h"
#include "engine/conversions.h"
#include "input/InputFeeder.h"
#include "resample/BandLimiter.h"
#include "resample/Resampler.h"

namespace {

// The resampler's output position k stands for block time k · pitch − kCentre
// (the prototype's centre lies kCentre inputs behind the current one), and
// the first kPrimed positions of a stream are dropped.
constexpr int64_t kResamplerCentre = kResamplerTaps / 2;
constexpr int64_t kResamplerPrimed = kResamplerCentre + 1;
// Frames for the truncations of read positions and resampler counts.
constexpr int64_t kRoundingFrames = 2;
constexpr long double kSmallestPitch = 0.1L;
constexpr long double kLargestPitch = 10.0L;
constexpr double kTwoPi = 6.283185307179586;

// Where in a frame of `size` frames the crossfaded output of hop `hop`
// takes its samples from, on average: an output sample was blended in at
// positions p = i, i + hop, i + 2·hop, … of the frames read hop by hop,
// the newest one with the crossfade weight h(i), the one before with
// h(i + hop)·(1 − h(i)), and so on; each frame's content is shaped by the
// Hann analysis window. The weighted mean position over i < hop.
double crossfade_centre(int64_t size, int64_t hop)
{
    const double step = kTwoPi / (double)size;
    double sum = 0.0;
    for (int64_t i = 0; i < hop; ++i) {
        double left = 1.0, weighted = 0.0, weights = 0.0;
        for (int64_t p = i; p < size; p += hop) {
            const double h = 0.5 - 0.5 * std::cos(step * (double)p);
            const double w = h * left * h;  // the blend weight times the analysis window, both Hann
            left *= 1.0 - h;
            weighted += w * (double)p;
            weights += w;
        }
        sum += weights > 0.0 ? weighted / weights : 0.0;
    }
    return sum / (double)hop;
}

}  // namespace

// The bound follows the reads of the runs of the driver that the call may
// make. Each run consumes blockLength / (pitch × stretch) frames of input
// while it produces about blockLength / pitch frames of output, so the
// targets move by the output frames / stretch whatever the pitch does. A
// band's read lies within one period of its target (the period stays below
// half its frame, and below the limit of mode 200) plus its delay, and
// reads one frame; each read that passes the window's end fetches what it
// lacks plus the read-ahead. With the pitch correction on, the pitch (and
// with it the delays) may change from run to run: the smallest pitch and the
// largest delay are assumed. The sums are formed in long double, exact for
// every frame count, and the result saturates at INT64_MAX.
int64_t StretchEngine::InputLookahead(int64_t frames) const
{
    if (!isSetUp || frames <= 0 || inputFeeder->inputEnded) return 0;
    const int64_t pending = outputAvailable - outputPosition;
    if (frames <= pending) return 0;

    // With the correction on, the pitch of a run lies anywhere in the range.
    const long double lowest = pitchCorrectionEnabled ? kSmallestPitch : pitchFactor;
    const long double highest = pitchCorrectionEnabled ? kLargestPitch : pitchFactor;
    const long double block = (long double)BlockLength();
    const uint64_t counted = resamplers[0]->primingCounter;
    const int64_t primed = counted >= (uint64_t)kResamplerPrimed ? 0 : kResamplerPrimed - (int64_t)counted;
    long double lacking = (long double)frames - (long double)pending + (long double)primed;
    long double advance = GlideAdvance(lowest, highest, lacking);
    if (lacking > 0.0L) {
        // A run yields at least block / pitch − 1 frames, so the runs that
        // the call needs produce at most what it lacks, one frame per run
        // and the last run's whole block more.
        const long double leastPerRun = std::max(1.0L, std::floor(block / highest) - 1.0L);
        const long double runs = std::ceil(lacking / leastPerRun) + 1.0L;
        advance += (lacking + runs + block / lowest) / stretchFactor;
    }

    long double target = 0.0L;
    for (int64_t b = 0; b < bandCount; ++b) target = std::max(target, bandTargetTime[b]);
    long double readEnd = 0.0L;
    if (atStreamStart)
        readEnd = (long double)bandDelay[0] + (long double)bandReadPosition[0] + (long double)maxFftSize;
    for (int64_t b = 0; b < bandCount; ++b) {
        const int64_t period = singleBlockMode ? (int64_t)(kLongModePeriodLimit * sampleRateRatio) + 1
                                               : fftSize[b] / 2 + 1;
        const int64_t delay = pitchCorrectionEnabled && bandCount > 1
                                  ? (int64_t)(LargestDelayWeight() * (float)(maxFftSize / 2)) + 1
                                  : bandDelay[b];
        const long double later = std::ceil(target + advance) + (long double)period;
        const long double position = std::max((long double)bandReadPosition[b], later);
        readEnd = std::max(readEnd, (long double)delay + position + (long double)(fftSize[b] + kRoundingFrames));
    }
    const long double bound = readEnd + (long double)inputFeeder->readAhead - (long double)inputFeeder->windowEnd;
    return bound > 0.0L ? saturating_int64(bound) : 0;
}

// While a pitch glide is pending or under way, the resampler's ratio moves
// from the old pitch toward the new one, so the runs it spans yield fewer
// (or more) frames than block / pitch, while the targets move by block /
// (pitch × stretch) per run from the next run on. Counts those runs' output
// positions with the resampler's own schedule (toward the highest pitch
// with the correction on: a larger step never schedules more), takes them
// off `lacking` and returns the runs' target advance.
long double StretchEngine::GlideAdvance(long double lowest, long double highest, long double &lacking) const
{
    const Resampler &resampler = *resamplers[0];
    if (!pitchGlidePending && resampler.glideRemaining <= 0) return 0.0L;
    const int64_t blockLength = BlockLength();
    const long double length = (long double)blockLength;
    Resampler::Schedule schedule = resampler.ScheduleFor(length / (length / highest), pitchGlidePending,
                                                          pitchGlideFrames);
    const long double runAdvance = length / (lowest * stretchFactor);
    long double advance = 0.0L;
    while (lacking > 0.0L && schedule.glideRemaining > 0) {
        lacking -= (long double)schedule.Count(blockLength);
        advance += runAdvance;
    }
    return advance;
}

// An input event at frame x comes out near output frame stretch · x +
// offset. A band reads its frame at its target time plus its delay d and
// overlap-adds it at the output time that corresponds to the target, so
// the frame's centre c moves from input x to block time R·x − R·d −
// (R − 1)·c (R = pitch × stretch); c is half the frame where the windows of
// overlap-add peak, less for the crossfade of mode 200. The resampler maps
// block time t to output frame (t + 12) / pitch − 13. OutputOffset averages
// the bands' values: the delays bring them within a few ms of each other at
// total factors from about 0.5 on; below, they part (at 0.03 in mode 205 by
// about a second of input).
double StretchEngine::OutputOffset() const
{
    if (!isSetUp || bandCount < 1) return 0.0;
    double sum = 0.0;
    for (int64_t b = 0; b < bandCount; ++b) sum += BandOutputOffset(b);
    return sum / (double)bandCount;
}

double StretchEngine::BandOutputOffset(int64_t band) const
{
    if (!isSetUp || band < 0 || band >= bandCount) return 0.0;
    const long double total = pitchFactor * stretchFactor;
    const long double centre = singleBlockMode
                                   ? (long double)crossfade_centre(fftSize[band],
                                                                   ComputeBandHops(ComputeHopLayout(), band).hop)
                                   : (long double)(fftSize[band] / 2);
    const long double shift = total * (long double)bandDelay[band] + (total - 1.0L) * centre;
    // The low-pass against fold-over delays the block it filters.
    const long double limiterDelay = bandLimit ? (long double)BandLimiter::kDelay : 0.0L;
    return (double)(((long double)kResamplerCentre + limiterDelay - shift) / pitchFactor -
                    (long double)kResamplerPrimed);
}
