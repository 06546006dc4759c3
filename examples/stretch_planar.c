/* Stretches a generated tone to 1.5 times its length through the planar
 * input callback, and prints how many frames came out.
 *
 * The engine pulls its input: TralvoProcess calls the callback whenever it
 * needs more frames, passing on the user-data pointer of the process call. */
#include <math.h>
#include <stdio.h>

#include "tralvo.h"

#define RATE 44100
#define INPUT_FRAMES RATE /* one second */
#define BLOCK 512

/* The input: a tone, and how much of it the engine has taken. */
struct Source {
    const float *samples;
    long length;
    long position;
};

/* Planar callback: one buffer per channel (here one), up to `frames` frames.
 * Returning 0 tells the engine that the input has ended. */
static long ReadSource(float **channels, long frames, void *userData)
{
    struct Source *source = userData;
    long n = source->length - source->position;
    if (n > frames) n = frames;
    for (long i = 0; i < n; ++i) channels[0][i] = source->samples[source->position + i];
    source->position += n;
    return n;
}

int main(void)
{
    static float tone[INPUT_FRAMES];
    for (long i = 0; i < INPUT_FRAMES; ++i) tone[i] = 0.5f * (float)sin(2 * 3.141592653589793 * 440.0 * i / RATE);
    struct Source source = {tone, INPUT_FRAMES, 0};

    /* One band of 2048 frames, quality level 1, one channel. */
    TralvoHandle engine = TralvoCreate(TralvoModeSingleBandShort, TralvoQualityLevel1, 1, RATE, ReadSource);
    if (engine == NULL) {
        fprintf(stderr, "the engine could not be created\n");
        return 1;
    }
    /* Properties are set before the first process call. */
    const double stretch = 1.5;
    if (TralvoSetProperty(TralvoPropertyStretchFactor, stretch, engine) != 0) {
        fprintf(stderr, "the stretch factor was refused\n");
        TralvoDestroy(engine);
        return 1;
    }

    /* Ask for blocks until the engine reports the end of the input (0). A
     * host that needs an exact length keeps round(input x stretch) frames. */
    float block[BLOCK];
    float *channels[1] = {block};
    long produced = 0;
    while (TralvoProcess(channels, BLOCK, &source, engine) == BLOCK) produced += BLOCK;

    printf("input %d frames, stretch %.1f: the engine delivered %ld frames in full blocks; "
           "the exact length is %ld frames\n",
           INPUT_FRAMES, stretch, produced, lround(INPUT_FRAMES * stretch));
    TralvoDestroy(engine);
    return 0;
}
