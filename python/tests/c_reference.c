/* The C interface driven as a host that holds its whole input: the
 * reference for the Stretcher tests.
 *
 *   python_c_reference IN.f32 OUT.f32 [key=value]...
 *
 * IN.f32 holds interleaved float32 frames; OUT.f32 receives every frame the
 * engine delivers until the stream ends. Keys: rate, channels, mode,
 * quality, stretch, pitch, semitones (pitch = 2^(S/12) in long double),
 * formant, spectral (0/1: property 103 off), bandlimit (0/1), chunk (frames
 * per process call), live_at and live_semitones (TralvoSetFactorLive of the
 * pitch before the call that starts at output frame live_at). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tralvo.h"

/* Streams a whole float32 file through the engine and writes the result back to disk. main parses
   the options, loads the input, creates an engine with pull as its callback and sets the
   properties before the first process call. Each TralvoProcess call is handed the Input as
   userData, and pull reads its next frames from there, so the read position lives in this struct
   and not in the engine. Bad arguments exit with 2, an unopenable input or a refused engine with
   1. */
typedef struct {
    const float *samples;
    long frames, position, channels;
} Input;

/* Splits interleaved samples into one buffer per channel: in stereo at position 10, frame 2 of
   channel 1 comes from index (10 + 2) * 2 + 1 = 25. A return below frames means the input has run
   out. With 1000 frames and requests of 512 it returns 512, 488, then 0. */
static long pull(float **channels, long frames, void *userData)
{
    Input *in = (Input *)userData;
    long n = in->frames - in->position;
    if (n > frames) n = frames;
    for (long i = 0; i < n; ++i)
        for (long c = 0; c < in->channels; ++c) channels[c][i] = in->samples[(in->position + i) * in->channels + c];
    in->position += n;
    return n;
}

/* Sets count to the number of floats read, not frames; bytes after the last whole float are
   dropped. The caller owns the returned buffer, and NULL reports a file that could not be opened. */
static float *read_all(const char *path, long *count)
{
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* An empty file still asks for one byte, because malloc(0) may return NULL and main takes NULL
       as a failed read. */
    float *data = malloc(bytes > 0 ? (size_t)bytes : 1);
    *count = (long)fread(data, sizeof(float), (size_t)bytes / sizeof(float), f);
    fclose(f);
    return data;
}

/* 12 gives 2, -12 gives 0.5, and text that is no number parses as 0 and gives 1. */
static long double semitones_factor(const char *text)
{
    return powl(2.0L, (long double)strtod(text, NULL) / 12.0L);
}

int main(int argc, char **argv)
{
    double rate = 44100;
    long channels = 1, mode = TralvoModeSingleBandShort, quality = TralvoQualityLevel1, chunk = 512;
    long double stretch = 1, pitch = 1, formant = 1, liveFactor = 1;
    int spectral = 0, bandlimit = 0;
    /* The frame total starts at 0 and counts up, so -1 never matches it and the live change stays
       off. */
    long liveAt = -1;
    if (argc < 3) {
        fprintf(stderr, "usage: python_c_reference IN.f32 OUT.f32 [key=value]...\n");
        return 2;
    }
    /* Pairs apply from left to right and a later one wins; pitch and semitones write the same
       variable. */
    for (int i = 3; i < argc; ++i) {
        const char *eq = strchr(argv[i], '=');
        if (!eq) return 2;
        const size_t n = (size_t)(eq - argv[i]);
        const char *v = eq + 1;
/* The key in argv ends at '=' and not at a null, hence the length test; without it "pit" would
   match "pitch". */
#define KEY(name) (n == strlen(name) && strncmp(argv[i], name, n) == 0)
        if (KEY("rate")) rate = strtod(v, NULL);
        else if (KEY("channels")) channels = strtol(v, NULL, 10);
        else if (KEY("mode")) mode = strtol(v, NULL, 10);
        else if (KEY("quality")) quality = strtol(v, NULL, 10);
        else if (KEY("stretch")) stretch = strtod(v, NULL);
        else if (KEY("pitch")) pitch = strtod(v, NULL);
        else if (KEY("semitones")) pitch = semitones_factor(v);
        else if (KEY("formant")) formant = strtod(v, NULL);
        else if (KEY("spectral")) spectral = atoi(v);
        else if (KEY("bandlimit")) bandlimit = atoi(v);
        else if (KEY("chunk")) chunk = strtol(v, NULL, 10);
        else if (KEY("live_at")) liveAt = strtol(v, NULL, 10);
        else if (KEY("live_semitones")) liveFactor = semitones_factor(v);
        else {
            fprintf(stderr, "unknown key %s\n", argv[i]);
            return 2;
        }
#undef KEY
    }
    long count = 0;
    Input in = {read_all(argv[1], &count), 0, 0, channels};
    if (!in.samples) return 1;
    /* Whole frames only: 1001 floats in two channels make 500 frames. */
    in.frames = count / channels;

    long error = 0;
    TralvoHandle engine = TralvoCreateMultichannel(mode, quality, channels, (float)rate, pull, &error);
    if (!engine) {
        fprintf(stderr, "%s\n", TralvoErrorMessage(error));
        return 1;
    }
    /* These come before the first TralvoProcess because TralvoSetProperty refuses changes once the
       stream has left its start. */
    TralvoSetProperty(TralvoPropertyStretchFactor, stretch, engine);
    TralvoSetProperty(TralvoPropertyPitchFactor, pitch, engine);
    TralvoSetProperty(TralvoPropertyFormantFactor, formant, engine);
    if (spectral) TralvoSetProperty(TralvoPropertyTimeDomainOnly, 0.0L, engine);
    if (bandlimit) TralvoSetBandLimit(true, engine);

    float **block = malloc((size_t)channels * sizeof *block);
    for (long c = 0; c < channels; ++c) block[c] = malloc((size_t)chunk * sizeof(float));
    FILE *out = fopen(argv[2], "wb");
    long produced = 0;
    for (;;) {
        /* Tested only between calls and for equality: with full chunks of 512, live_at=1024 takes
           effect before the third call, while 1000 is never hit. */
        if (produced == liveAt) TralvoSetFactorLive(TralvoPropertyPitchFactor, liveFactor, engine);
        long status = TralvoProcess(block, chunk, &in, engine);
        /* The amount to write comes from the engine, not from status, and is written before the
           loop test so that a short last block still reaches the file. */
        long delivered = TralvoGetDeliveredFrames(engine);
        for (long i = 0; i < delivered; ++i)
            for (long c = 0; c < channels; ++c) fwrite(&block[c][i], sizeof(float), 1, out);
        produced += delivered;
        if (status != chunk) break;
    }
    fclose(out);
    TralvoDestroy(engine);
    return 0;
}
