// Automatic pitch correction: steers the pitch factor toward a fixed target
// or the nearest note of the tuned semitone grid.
#include <cmath>

#include "engine/StretchEngine.h"

namespace {

// The semitone table is tuned to this reference; others scale it.
constexpr double kTableReference = 440.0;
// Start value of the nearest note's distance: any note replaces it.
constexpr float kNoDistance = 1e10f;


// Index of the first band with the largest level above 0; band 0 if none.
int64_t loudest_band(const double *levels, int64_t count)
{
    int64_t loudest = 0;
    double best = 0.0;
    for (int64_t b = 0; b < count; ++b) {
        if (levels[b] > best) {
            best = levels[b];
            loudest = b;
        }
    }
    return loudest;
}

// Ratio from `frequency` to the nearest note of `table` scaled by `scale`;
// 1 when the nearest note is entry 0 or none is found.
float nearest_note_ratio(const float *table, int64_t count, double scale, double frequency)
{
    int64_t bestIndex = -1;
    float best = kNoDistance;
    for (int64_t k = 0; k < count; ++k) {
        const float distance = (float)std::fabs(scale * (double)table[k] - frequency);
        if (distance < best) {
            best = distance;
            bestIndex = k;
        }
    }
    if (bestIndex <= 0) return 1.0f;
    const float note = (float)(scale * (double)table[bestIndex]);
    return note > 0.0f ? (float)((double)note / frequency) : 1.0f;
}

}  // namespace

void StretchEngine::CorrectPitch()
{
    const float period = bandPeriod[loudest_band(bandLevel, bandCount)];
    const double frequency = (double)sampleRate / (double)period;
    const double scale = referenceFrequency * (1.0 / kTableReference);

    float ratio;
    if (correctionTargetFrequency > 0.0f && correctionTargetFrequency <= sampleRate * 0.5f)
        ratio = (float)(scale * (double)correctionTargetFrequency / frequency);
    else
        ratio = nearest_note_ratio(semitoneTable, semitoneCount, scale, frequency);

    // A band without a period (1.0) pulls the factor back toward 1.
    const float value = period > 1.0f ? ratio : 1.0f;
    const float w = correctionSmoothing;
    correctionFactor = (float)((double)(w * correctionFactor + value) / ((double)w + 1.0));
    SetProperty(TralvoPropertyPitchFactor, (long double)correctionFactor);
}
