/* Transposes a generated vowel-like tone down by five semitones while keeping
 * its formants, through the interleaved input callback, and prints the
 * output length and level.
 *
 * Interleaved buffers hold frame i of channel c at element i * channels + c;
 * the create functions take one channel. */
#include <math.h>
#include <stdio.h>

#include "tralvo.h"

#define RATE 48000
#define INPUT_FRAMES (2 * RATE) /* two seconds */
#define BLOCK 1000

struct Source {
    const float *samples;
    long length;
    long position;
};

/* Interleaved callback: `samples` has room for `frames` frames. */
static long ReadSource(float *samples, long frames, void *userData)
{
    struct Source *source = userData;
    long n = source->length - source->position;
    if (n > frames) n = frames;
    for (long i = 0; i < n; ++i) samples[i] = source->samples[source->position + i];
    source->position += n;
    return n;
}

int main(void)
{
    /* 196 Hz with harmonics falling off as 1/k. */
    static float input[INPUT_FRAMES];
    for (long i = 0; i < INPUT_FRAMES; ++i) {
        double sum = 0;
        for (int k = 1; k <= 20; ++k) sum += sin(2 * 3.141592653589793 * 196.0 * k * i / RATE) / k;
        input[i] = (float)(0.2 * sum);
    }
    struct Source source = {input, INPUT_FRAMES, 0};

    TralvoHandle engine = TralvoCreateInterleaved(TralvoModeSingleBandShort, TralvoQualityLevel1, 1, RATE, ReadSource);
    if (engine == NULL) return 1;
    /* Down five semitones; the formant factor 2^(5/12) moves the envelope up
     * by as much as the transposition moves it down. */
    const long double pitch = powl(2.0L, -5.0L / 12.0L);
    TralvoSetProperty(TralvoPropertyPitchFactor, pitch, engine);
    TralvoSetProperty(TralvoPropertyFormantFactor, 1.0L / pitch, engine);

    static float output[BLOCK];
    long produced = 0;
    double energy = 0;
    while (TralvoProcessInterleaved(output, BLOCK, &source, engine) == BLOCK) {
        for (int i = 0; i < BLOCK; ++i) energy += (double)output[i] * output[i];
        produced += BLOCK;
    }
    printf("pitch factor %.4f: %ld of %d frames in full blocks, level %.3f\n", (double)pitch, produced, INPUT_FRAMES,
           produced > 0 ? sqrt(energy / produced) : 0.0);

    /* A reset starts a new stream; with clearState true, properties may be set again. */
    TralvoReset(true, engine);
    TralvoDestroy(engine);
    return 0;
}
