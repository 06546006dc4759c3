/* Stretches a generated stereo signal (a different tone and level in each
 * channel) to 1.25 times its length through one engine of two channels with
 * interleaved input, and prints the frames delivered and each channel's level.
 *
 * One engine holds both channels: they share its period detection and read
 * positions, so their level and phase relations stay as they were. */
#include <math.h>
#include <stdio.h>

#include "tralvo.h"

#define RATE 44100
#define CHANNELS 2
#define INPUT_FRAMES (2 * RATE) /* two seconds */
#define BLOCK 1024

static const double kToneHz[CHANNELS] = {220.0, 330.0};
static const double kGain[CHANNELS] = {0.5, 0.25};

/* The interleaved input and how much of it the engine has taken. */
struct Source {
    const float *samples;
    long frames;
    long position;
};

/* Interleaved callback: `samples` has room for `frames` frames of CHANNELS
 * samples. It delivers every frame asked for until the input runs out,
 * because the engine takes the frames a callback leaves out of a request as
 * silence: only the last delivery is short, and the result 0 after it tells
 * the engine that the input has ended. */
static long ReadSource(float *samples, long frames, void *userData)
{
    struct Source *source = userData;
    long n = source->frames - source->position;
    if (n > frames) n = frames;
    const float *from = source->samples + source->position * CHANNELS;
    for (long i = 0; i < n * CHANNELS; ++i) samples[i] = from[i];
    source->position += n;
    return n;
}

static void MakeInput(float *samples)
{
    for (long i = 0; i < INPUT_FRAMES; ++i)
        for (int c = 0; c < CHANNELS; ++c)
            samples[i * CHANNELS + c] = (float)(kGain[c] * sin(2 * 3.141592653589793 * kToneHz[c] * i / RATE));
}

int main(void)
{
    static float input[INPUT_FRAMES * CHANNELS];
    MakeInput(input);
    struct Source source = {input, INPUT_FRAMES, 0};

    long error = 0;
    TralvoHandle engine = TralvoCreateMultichannelInterleaved(TralvoModeSingleBandShort, TralvoQualityLevel1, CHANNELS,
                                                              RATE, ReadSource, &error);
    if (engine == NULL) {
        fprintf(stderr, "the engine could not be created: %s\n", TralvoErrorMessage(error));
        return 1;
    }
    const double stretch = 1.25;
    long status = TralvoSetProperty(TralvoPropertyStretchFactor, stretch, engine);
    if (status != 0) {
        fprintf(stderr, "the stretch factor was refused: %s\n", TralvoErrorMessage(status));
        TralvoDestroy(engine);
        return 1;
    }

    /* Every call fills the block; the last one (result 0) reports through
     * TralvoGetDeliveredFrames how many of its frames the stream still held.
     * The levels are taken over the exact length, round(input x stretch). */
    const long wanted = lround(INPUT_FRAMES * stretch);
    static float block[BLOCK * CHANNELS];
    double energy[CHANNELS] = {0};
    long delivered = 0;
    long result;
    do {
        result = TralvoProcessInterleaved(block, BLOCK, &source, engine);
        const long n = TralvoGetDeliveredFrames(engine);
        for (long i = 0; i < n && delivered + i < wanted; ++i)
            for (int c = 0; c < CHANNELS; ++c) energy[c] += (double)block[i * CHANNELS + c] * block[i * CHANNELS + c];
        delivered += n;
    } while (result == BLOCK);

    printf("stereo input %d frames, stretch %.2f: the engine delivered %ld frames; the exact length is %ld frames\n",
           INPUT_FRAMES, stretch, delivered, wanted);
    for (int c = 0; c < CHANNELS; ++c)
        printf("channel %d (%.0f Hz): level %.3f, input level %.3f\n", c, kToneHz[c], sqrt(energy[c] / wanted),
               kGain[c] / sqrt(2.0));
    TralvoDestroy(engine);
    return 0;
}
