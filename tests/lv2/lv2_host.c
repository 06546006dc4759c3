/* A small LV2 host on lilv that tests the installed Tralvo bundle: it finds
 * the plugins through LV2_PATH, offers urid:map and log, runs them with block
 * sizes that change from call to call, reads the latency port and counts the
 * allocations made inside run() (none may be).
 *
 *   lv2_host CASE ARG...  runs one test case, exit 0 on success, 77 when
 *                         skipped: transpose MODE, correct MODE, latency
 *                         MODE, compensation MODE FROM TO, return MODE
 *                         PITCH..., sweep MODE CHANNELS, dry MODE, nan MODE,
 *                         bound MODE, rate, allocation CHANNELS (MODE is the plugin's
 *                         mode control, 0 to 5; pitches in semitones)
 *   lv2_host tone FILE    writes 3 s of a 440 Hz tone at 48 kHz
 *   lv2_host pitch FILE HZ  checks that FILE holds a tone of HZ after its
 *                         first second (the lv2apply smoke test)
 *
 * The allocation counter replaces malloc and its family in this program
 * (exported, so that they serve the loaded plugin too) and forwards to the C
 * library's own functions; operator new reaches them through malloc. Under
 * AddressSanitizer, which owns the allocator, the counter is off.
 */
#define _GNU_SOURCE
#include <sndfile.h>

#include "test_host.h"
#include "tralvo.h"

#include <math.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define COUNTING_ALLOCATIONS 0
#else
#define COUNTING_ALLOCATIONS 1
#endif

#define RATE 48000.0
#define SKIPPED 77

/* ------------------------------------------------------------------ */
/* Allocation counting                                                 */

static volatile int gCounting = 0;
static volatile long gAllocations = 0;

#if COUNTING_ALLOCATIONS
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void *p);

static void count(void)
{
    if (gCounting) __atomic_add_fetch(&gAllocations, 1, __ATOMIC_RELAXED);
}

void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}
void free(void *p)
{
    if (p != NULL) count();
    __libc_free(p);
}
void *memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **p, size_t alignment, size_t size)
{
    count();
    *p = __libc_memalign(alignment, size);
    return *p != NULL || size == 0 ? 0 : 12 /* ENOMEM */;
}
#endif

/* ------------------------------------------------------------------ */

static int fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("FAILED: ", stdout);
    vprintf(fmt, ap);
    fputc('\n', stdout);
    va_end(ap);
    return 1;
}

/* Block sizes: a fixed size, or (size 0) sizes that change from call to
 * call, 1 to MAX_BLOCK frames, ones and small primes among them. */
typedef struct {
    uint32_t fixed;
    uint32_t state;
} Blocks;

static uint32_t next_block(Blocks *b)
{
    if (b->fixed > 0) return b->fixed;
    b->state = b->state * 1664525u + 1013904223u;
    const uint32_t r = b->state >> 8;
    switch (r % 5) {
    case 0: return 1;
    case 1: return 1 + r % 7;
    case 2: return 1 + r % 257;
    case 3: return 1 + r % 1500;
    default: return 1 + r % MAX_BLOCK;
    }
}

/* A change of one control at a frame of the run. */
typedef struct {
    long frame;
    const char *symbol;
    float value;
} Change;

/* Runs `frames` frames of planar `input` through the activated plugin into
 * `output`, applying `changes` (in frame order) at the first block that
 * starts at or after their frame. Returns the allocations counted in run(). */
static long host_run(Host *h, float *const *input, float **output, long frames, Blocks blocks,
                     const Change *changes, int changeCount)
{
    long done = 0, allocations = 0;
    int next = 0;
    while (done < frames) {
        while (next < changeCount && changes[next].frame <= done) {
            set_control(h, changes[next].symbol, changes[next].value);
            ++next;
        }
        long n = next_block(&blocks);
        if (n > frames - done) n = frames - done;
        for (uint32_t c = 0; c < h->channels; ++c) memcpy(h->in[c], input[c] + done, n * sizeof(float));
        gAllocations = 0;
        gCounting = 1;
        lilv_instance_run(h->instance, (uint32_t)n);
        gCounting = 0;
        allocations += gAllocations;
        for (uint32_t c = 0; c < h->channels; ++c) memcpy(output[c] + done, h->out[c], n * sizeof(float));
        done += n;
    }
    return allocations;
}

/* ------------------------------------------------------------------ */
/* Signals and measurements                                            */

typedef struct {
    long frames;
    float *channel[2];
} Signal;

static Signal signal_new(long frames, int channels)
{
    Signal s = {frames, {NULL, NULL}};
    for (int c = 0; c < channels; ++c) s.channel[c] = calloc(frames, sizeof(float));
    return s;
}

static void signal_free(Signal *s)
{
    free(s->channel[0]);
    free(s->channel[1]);
}

static void add_tone(float *x, long frames, double hz, double level)
{
    for (long i = 0; i < frames; ++i) x[i] += (float)(level * sin(2.0 * M_PI * hz * (double)i / RATE));
}

/* Noise from a fixed generator, for the stream comparisons. */
static void add_noise(float *x, long frames, double level, uint32_t seed)
{
    for (long i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] += (float)(level * ((double)(seed >> 8) / 8388608.0 - 1.0));
    }
}

/* The frequency of the tone in x[from, to): upward zero crossings located
 * by linear interpolation, their count over the time between the first and
 * the last. */
static double tone_frequency(const float *x, long from, long to)
{
    double first = -1.0, last = -1.0;
    long crossings = 0;
    for (long i = from; i + 1 < to; ++i) {
        if (x[i] < 0.0f && x[i + 1] >= 0.0f) {
            const double t = (double)i + (double)x[i] / (double)(x[i] - x[i + 1]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? RATE * (double)(crossings - 1) / (last - first) : 0.0;
}

static double cents(double hz, double reference) { return 1200.0 * log2(hz / reference); }

/* Centre of energy of x[from, to). */
static double energy_centre(const float *x, long from, long to)
{
    double weighted = 0.0, total = 0.0;
    for (long i = from; i < to; ++i) {
        const double e = (double)x[i] * (double)x[i];
        weighted += e * (double)i;
        total += e;
    }
    return total > 0.0 ? weighted / total : -1.0;
}

static long peak_frame(const float *x, long frames)
{
    long best = 0;
    for (long i = 1; i < frames; ++i)
        if (fabsf(x[i]) > fabsf(x[best])) best = i;
    return best;
}

static int check_allocations(long allocations)
{
    if (allocations != 0) return fail("%ld allocations inside run()", allocations);
    return 0;
}

/* Opens the mono plugin at 48 kHz with `mode` and the given controls, and
 * activates it. */
static long pull_nothing(float **channels, long frames, void *userData)
{
    (void)channels;
    (void)frames;
    (void)userData;
    return 0;
}

static bool open_mono(Host *h, int mode, const char *symbol, float value)
{
    if (!host_open(h, MONO_URI, RATE)) return false;
    set_control(h, "mode", (float)mode);
    if (symbol != NULL) set_control(h, symbol, value);
    lilv_instance_activate(h->instance);
    return true;
}

/* ------------------------------------------------------------------ */
/* Cases                                                               */

/* Pitch +3 moves a 440 Hz tone to 523.25 Hz. The estimator's error over
 * 1.5 s (72000 frames, 785 periods) is below 0.01 frame per crossing time,
 * 1e-7 of the span, i.e. 0.0002 cent. The engine's own error comes from its
 * splices, each placed to within a frame of a period of 109 frames: they
 * move the phase, not the frequency, so over 785 periods they average to a
 * fraction of a cent (measured: 0.05 cent in the Short mode, 0.3 to 0.5 in
 * the band modes). 2 cents is four times the largest, and small against the
 * 300 cents moved and the 40 cents of the correction's test. */
static int case_transpose(int mode)
{
    Host h;
    if (!open_mono(&h, mode, "pitch", 3.0f)) return fail("the mono plugin did not instantiate");
    const long frames = (long)(4.0 * RATE);
    Signal in = signal_new(frames, 1), out = signal_new(frames, 1);
    add_tone(in.channel[0], frames, 440.0, 0.5);
    const long allocations = host_run(&h, in.channel, out.channel, frames, (Blocks){0, 1}, NULL, 0);
    const long start = (long)latency(&h) + (long)RATE;
    const double hz = tone_frequency(out.channel[0], start, start + (long)(1.5 * RATE));
    const double expected = 440.0 * pow(2.0, 3.0 / 12.0);
    printf("mode %d: latency %g frames, output %.4f Hz, %.3f cents from %.4f Hz\n", mode, latency(&h), hz,
           cents(hz, expected), expected);
    host_close(&h);
    signal_free(&in);
    signal_free(&out);
    if (fabs(cents(hz, expected)) > 2.0) return fail("the tone is not 3 semitones up");
    return check_allocations(allocations);
}

/* The correction pulls a tone 40 cents above A4 onto 440 Hz; smoothing 0.
 * Tolerance 2 cents as above: 38 cents less than the pull. */
static int case_correct(int mode)
{
    Host h;
    if (!open_mono(&h, mode, "correction", 1.0f)) return fail("the mono plugin did not instantiate");
    const long frames = (long)(4.0 * RATE);
    Signal in = signal_new(frames, 1), out = signal_new(frames, 1);
    const double off = 440.0 * pow(2.0, 40.0 / 1200.0);
    add_tone(in.channel[0], frames, off, 0.5);
    set_control(&h, "pitch", 12.0f); /* ignored while the correction owns the pitch */
    const long allocations = host_run(&h, in.channel, out.channel, frames, (Blocks){0, 2}, NULL, 0);
    const long start = (long)latency(&h) + (long)RATE;
    const double hz = tone_frequency(out.channel[0], start, start + (long)(1.5 * RATE));
    printf("mode %d: input %.3f Hz, output %.4f Hz, %.3f cents from 440 Hz\n", mode, off, hz, cents(hz, 440.0));
    host_close(&h);
    signal_free(&in);
    signal_free(&out);
    if (fabs(cents(hz, 440.0)) > 2.0) return fail("the tone was not pulled onto 440 Hz");
    return check_allocations(allocations);
}

/* At pitch 0 a click comes out at its input frame plus the reported
 * latency, to the frame. */
static int case_latency(int mode)
{
    Host h;
    if (!open_mono(&h, mode, NULL, 0.0f)) return fail("the mono plugin did not instantiate");
    const long frames = (long)(2.0 * RATE), click = 20011;
    Signal in = signal_new(frames, 1), out = signal_new(frames, 1);
    in.channel[0][click] = 0.8f;
    const long allocations = host_run(&h, in.channel, out.channel, frames, (Blocks){0, 3}, NULL, 0);
    const long expected = click + (long)latency(&h);
    const long peak = peak_frame(out.channel[0], frames);
    printf("mode %d: latency %g frames, click at %ld comes out at %ld (peak %.4f)\n", mode, latency(&h), click,
           peak, out.channel[0][peak]);
    host_close(&h);
    signal_free(&in);
    signal_free(&out);
    if (peak != expected) return fail("the click came out %ld frames off", peak - expected);
    return check_allocations(allocations);
}

/* Output frames that the engine's glide from `from` to `to` semitones adds
 * to its stream: over 1024 block frames the resampler's ratio moves
 * linearly, each frame giving 1 / ratio output frames where the blocks
 * count 1 / to (the ratio is the pitch factor). */
static double glide_shift(double from, double to)
{
    const double a = pow(2.0, from / 12.0), b = pow(2.0, to / 12.0);
    double shift = 0.0;
    for (int k = 1; k < 1024; ++k) shift += 1.0 / (a + (b - a) * k / 1024.0) - 1.0 / b;
    return shift;
}

/* The library's mode for each value of the plugin's mode control. */
static const long kModeIds[] = {201, 200, 202, 203, 204, 205};

/* The offset the library reports for the plugin's settings at `semitones`. */
static double reported_offset(int mode, double semitones)
{
    TralvoHandle h = TralvoCreateMultichannel(kModeIds[mode], TralvoQualityLevel1, 1, (float)RATE, pull_nothing, NULL);
    TralvoSetPropertyDouble(TralvoPropertyInputReadAhead, 0.0, h);
    TralvoSetBandLimit(true, h);
    TralvoSetPropertyDouble(TralvoPropertyPitchFactor, pow(2.0, semitones / 12.0), h);
    const double offset = TralvoGetOutputOffset(h);
    TralvoDestroy(h);
    return offset;
}

typedef struct {
    const float *samples;
    long frames;
    long position;
} Source;

static long pull_source(float **channels, long frames, void *userData)
{
    Source *s = userData;
    for (long i = 0; i < frames; ++i, ++s->position)
        channels[0][i] = s->position < s->frames ? s->samples[s->position] : 0.0f;
    return frames;
}

/* The library's own render of `input` behind `lead` frames of silence, at
 * the plugin's settings and after its warm-up, in calls of 512 frames, the pitch set to `to`
 * before call `changeCall` through the live-change function. */
static void engine_render(int mode, double from, double to, long changeCall, const float *input, long frames,
                          long lead, float *output)
{
    float *padded = calloc(frames + lead, sizeof(float));
    memcpy(padded + lead, input, frames * sizeof(float));
    Source source = {padded, frames + lead, 0};
    TralvoHandle h = TralvoCreateMultichannel(kModeIds[mode], TralvoQualityLevel1, 1, (float)RATE, pull_source, NULL);
    TralvoSetPropertyDouble(TralvoPropertyInputReadAhead, 0.0, h);
    TralvoSetBandLimit(true, h);
    TralvoSetPropertyDouble(TralvoPropertyPitchFactor, pow(2.0, from / 12.0), h);
    /* As the plugin's activate() leaves its engine: run over 48000 frames of
     * silence, then reset. */
    Source silence = {NULL, 0, 0};
    float block[512];
    float *scratch = block;
    for (long done = 0; done < 48000; done += 512) TralvoProcess(&scratch, 512, &silence, h);
    TralvoReset(true, h);
    for (long done = 0, call = 0; done < frames; done += 512, ++call) {
        if (call == changeCall) TralvoSetFactorLiveDouble(TralvoPropertyPitchFactor, pow(2.0, to / 12.0), h);
        float *channel = output + done;
        TralvoProcess(&channel, frames - done < 512 ? frames - done : 512, &source, h);
    }
    TralvoDestroy(h);
    free(padded);
}

/* The compensation itself, to the frame: at pitch `to`, held since
 * activation or reached live from `from` 0.4 s before the click enters, the
 * plugin puts a click where the library's own render (behind the same lead
 * of silence, with the same change at the same call) puts it, moved by the
 * plugin's delay; so the click's distance from input + latency equals the
 * library's distance from input + lead + reported offset, within half a
 * frame (the delay is the offset rounded to a whole frame) and the float
 * rounding of the centres. A held pitch runs in blocks that change from
 * call to call (the output does not depend on them), a change in 512-frame
 * blocks, so that it reaches the engine at the same call as in the render. */
static int case_compensation(int mode, double from, double to)
{
    Host h;
    if (!open_mono(&h, mode, "pitch", (float)from)) return fail("the mono plugin did not instantiate");
    const long frames = (long)(2.5 * RATE), click = (long)(0.6 * RATE) + 17, changeCall = 19;
    Signal in = signal_new(frames, 1), out = signal_new(frames, 1), direct = signal_new(frames, 1);
    in.channel[0][click] = 0.8f;
    const Change changes[] = {{changeCall * 512, "pitch", (float)to}};
    const Blocks blocks = from == to ? (Blocks){0, 9} : (Blocks){512, 0};
    const long allocations = host_run(&h, in.channel, out.channel, frames, blocks, changes, 1);
    const long L = (long)latency(&h);
    host_close(&h);
    double highest = -1e300;
    for (int s = -24; s <= 24; ++s) highest = fmax(highest, reported_offset(mode, s));
    const long lead = L - (long)ceil(highest);
    const double offset = reported_offset(mode, to);
    engine_render(mode, from, to, changeCall, in.channel[0], frames, lead, direct.channel[0]);
    const long window = (long)(0.1 * RATE);
    const double atPlugin = (double)(click + L), atEngine = (double)(click + lead) + offset;
    const double plugin = energy_centre(out.channel[0], (long)atPlugin - window, (long)atPlugin + window) - atPlugin;
    const double engine = energy_centre(direct.channel[0], (long)atEngine - window, (long)atEngine + window) - atEngine;
    const double shift = from == to ? 0.0 : glide_shift(from, to);
    printf("mode %d, pitch %+g -> %+g: lead %ld, offset %.2f; the click is %+.3f frames from input + latency, "
           "the library's %+.3f from input + lead + offset, %+.3f of which the glide\n", mode, from, to, lead, offset,
           plugin, engine, shift);
    signal_free(&in);
    signal_free(&out);
    signal_free(&direct);
    if (fabs(plugin - (engine - shift)) > 0.5 + 1e-3) return fail("the plugin's delay does not compensate the offset");
    return check_allocations(allocations);
}

/* Longest period, in frames at 44100 Hz, that the period detection of each
 * mode takes: half the longest frame, 300 frames in the long mode. */
static const double kLongestPeriod[] = {1024.0, 300.0, 2048.0, 2048.0, 2048.0, 2048.0};

/* Back at pitch 0 after live moves through `count` pitches (0.3 s apart,
 * from pitch 0 at activation), a click comes out at its input frame plus
 * the latency: the plugin adds each glide's shift of the engine's stream to
 * its delay. Tolerance: a frame per glide (the resampler's fractional
 * position), half a frame for the delay's rounding, and in the modes whose
 * read positions move by whole periods, the longest period, by which the
 * read position may stay off its target once the factor is 1 again. */
static int case_return(int mode, const double *pitches, int count)
{
    Host h;
    if (!open_mono(&h, mode, NULL, 0.0f)) return fail("the mono plugin did not instantiate");
    Change changes[16];
    int n = 0;
    for (; n < count && n < 15; ++n) changes[n] = (Change){(long)(0.2 * RATE) + n * (long)(0.3 * RATE), "pitch", (float)pitches[n]};
    changes[n] = (Change){changes[n - 1].frame + (long)(0.3 * RATE), "pitch", 0.0f};
    ++n;
    const long click = changes[n - 1].frame + (long)(0.5 * RATE) + 13;
    const long frames = click + (long)(1.0 * RATE);
    Signal in = signal_new(frames, 1), out = signal_new(frames, 1);
    in.channel[0][click] = 0.8f;
    const long allocations = host_run(&h, in.channel, out.channel, frames, (Blocks){0, 17}, changes, n);
    const double expected = (double)click + latency(&h);
    host_close(&h);
    const long window = (long)(0.1 * RATE);
    const double found = energy_centre(out.channel[0], (long)expected - window, (long)expected + window);
    double tolerance = (double)n + 0.5;
    if (mode != 1) tolerance += kLongestPeriod[mode] * RATE / 44100.0;
    printf("mode %d, %d moves and back to 0: the click is %+.3f frames from input + latency, tolerance %.1f\n",
           mode, n - 1, found - expected, tolerance);
    signal_free(&in);
    signal_free(&out);
    if (fabs(found - expected) > tolerance) return fail("the click is off by more than the tolerance");
    return check_allocations(allocations);
}

/* The same input gives the same output bits whatever the host's block
 * sizes: fixed 4096-frame blocks, one frame per call, and sizes that change
 * from call to call (two sequences). The input queue's lead covers every
 * call, so the engine always reads the same stream. */
static int case_sweep(int mode, int channels)
{
    const char *uri = channels == 2 ? STEREO_URI : MONO_URI;
    const long frames = (long)(2.0 * RATE);
    Signal in = signal_new(frames, channels);
    for (int c = 0; c < channels; ++c) {
        add_tone(in.channel[c], frames, 220.0 * (c + 1), 0.3);
        add_noise(in.channel[c], frames, 0.05, 7u + (uint32_t)c);
    }
    const Blocks plans[] = {{MAX_BLOCK, 0}, {1, 0}, {0, 11}, {0, 12}};
    Signal first = signal_new(frames, channels);
    long allocations = 0;
    int failed = 0;
    for (int k = 0; k < 4; ++k) {
        Host h;
        if (!host_open(&h, uri, RATE)) return fail("the plugin did not instantiate");
        set_control(&h, "mode", (float)mode);
        set_control(&h, "pitch", 3.0f);
        set_control(&h, "formant", 2.0f);
        lilv_instance_activate(h.instance);
        Signal out = signal_new(frames, channels);
        allocations += host_run(&h, in.channel, out.channel, frames, plans[k], NULL, 0);
        host_close(&h);
        for (int c = 0; c < channels; ++c) {
            if (k == 0) {
                memcpy(first.channel[c], out.channel[c], frames * sizeof(float));
            } else if (memcmp(first.channel[c], out.channel[c], frames * sizeof(float)) != 0) {
                long i = 0;
                while (memcmp(&first.channel[c][i], &out.channel[c][i], sizeof(float)) == 0) ++i;
                printf("plan %d, channel %d: first difference at frame %ld\n", k, c, i);
                failed = 1;
            }
        }
        signal_free(&out);
    }
    double energy = 0.0;
    for (long i = 0; i < frames; ++i) energy += (double)first.channel[0][i] * first.channel[0][i];
    printf("mode %d, %d channel(s): %s, output energy %.1f\n", mode, channels,
           failed ? "block sizes change the output" : "same bits for every block plan", energy);
    signal_free(&in);
    signal_free(&first);
    if (failed) return fail("the output depends on the block sizes");
    if (energy < 1.0) return fail("the output is silent");
    return check_allocations(allocations);
}

/* Mix 0 gives the input delayed by the latency, bit for bit; bypass does
 * too once its ramp is over, and reaches it without a click: no step
 * between frames in the ramp larger than the largest step of the wet and
 * the dry signals (0.016 for a 0.25-level 500 Hz tone) plus the ramp's own,
 * |wet − dry| / 512 ≤ 2 / 512. */
static int case_dry(int mode)
{
    const long frames = (long)(2.0 * RATE), bypassAt = (long)(1.0 * RATE);
    Signal in = signal_new(frames, 1), mixed = signal_new(frames, 1), bypassed = signal_new(frames, 1);
    add_tone(in.channel[0], frames, 500.0, 0.25);
    Host h;
    if (!open_mono(&h, mode, "mix", 0.0f)) return fail("the mono plugin did not instantiate");
    set_control(&h, "pitch", 5.0f);
    long allocations = host_run(&h, in.channel, mixed.channel, frames, (Blocks){0, 21}, NULL, 0);
    const long L = (long)latency(&h);
    host_close(&h);
    if (!open_mono(&h, mode, "pitch", 5.0f)) return fail("the mono plugin did not instantiate");
    const Change changes[] = {{bypassAt, "bypass", 1.0f}};
    allocations += host_run(&h, in.channel, bypassed.channel, frames, (Blocks){0, 22}, changes, 1);
    host_close(&h);

    int failed = 0;
    for (long i = 0; i < frames && !failed; ++i) {
        const float dry = i >= L ? in.channel[0][i - L] : 0.0f;
        if (memcmp(&mixed.channel[0][i], &dry, sizeof dry) != 0) failed = fail("mix 0 differs from the delayed input at frame %ld", i);
    }
    /* The bypass takes effect in the block that starts at or after bypassAt,
     * at most MAX_BLOCK frames later; the ramp then lasts 512 frames. */
    const long settled = bypassAt + MAX_BLOCK + 512;
    for (long i = settled; i < frames && !failed; ++i)
        if (memcmp(&bypassed.channel[0][i], &in.channel[0][i - L], sizeof(float)) != 0)
            failed = fail("bypassed output differs from the delayed input at frame %ld", i);
    double rampStep = 0.0, signalStep = 0.0;
    for (long i = 1; i < frames; ++i) {
        const double step = fabs((double)bypassed.channel[0][i] - bypassed.channel[0][i - 1]);
        if (i >= bypassAt && i < settled) rampStep = fmax(rampStep, step);
        else if (i > L + (long)RATE / 2) signalStep = fmax(signalStep, step);
    }
    printf("mode %d: latency %ld; largest step %.4f in the bypass ramp, %.4f elsewhere\n", mode, L, rampStep, signalStep);
    if (!failed && rampStep > signalStep + 2.0 / 512.0) failed = fail("the bypass clicks");
    signal_free(&in);
    signal_free(&mixed);
    signal_free(&bypassed);
    return failed ? 1 : check_allocations(allocations);
}

/* Non-finite input samples (NaN, infinities) do not silence the output:
 * every output frame stays finite and the tone goes on after them. */
static int case_nan(int mode)
{
    Host h;
    if (!open_mono(&h, mode, "pitch", -2.0f)) return fail("the mono plugin did not instantiate");
    set_control(&h, "mix", 0.5f);
    const long frames = (long)(3.0 * RATE);
    Signal in = signal_new(frames, 1), out = signal_new(frames, 1);
    add_tone(in.channel[0], frames, 330.0, 0.5);
    for (long i = 24000; i < 24100; i += 3) in.channel[0][i] = NAN;
    in.channel[0][30000] = INFINITY;
    in.channel[0][30001] = -INFINITY;
    const long allocations = host_run(&h, in.channel, out.channel, frames, (Blocks){0, 31}, NULL, 0);
    const long L = (long)latency(&h);
    host_close(&h);
    long bad = 0;
    double energy = 0.0;
    for (long i = 0; i < frames; ++i) bad += !isfinite(out.channel[0][i]);
    const long from = 30001 + L + (long)RATE / 4, to = frames;
    for (long i = from; i < to; ++i) energy += (double)out.channel[0][i] * out.channel[0][i];
    const double rms = sqrt(energy / (double)(to - from));
    printf("mode %d: %ld non-finite output frames, level %.3f after the bad input\n", mode, bad, rms);
    signal_free(&in);
    signal_free(&out);
    if (bad > 0) return fail("non-finite output");
    if (rms < 0.2) return fail("the output fell silent after the bad input");
    return check_allocations(allocations);
}

/* The bound the plugin keeps every output sample within (the bundle's
 * description and the README say so). */
#define SAMPLE_BOUND 1024.0f

/* Samples far beyond full scale in a tone (±1e30, -5e9, -3e38 and one just
 * beyond the bound): at every mix, every output sample is finite and within
 * ±SAMPLE_BOUND, the dry path carries the bound itself where the input went
 * beyond it, and the tone comes back after the burst (an RMS above 0.2, more
 * than half the tone's 0.35, where an engine thrown off by the burst gives
 * near silence). A loud tone within the bound (100, +40 dBFS) passes the
 * dry path bit for bit. */
static int case_bound(int mode)
{
    const long frames = (long)(2.5 * RATE), burst = 24000;
    const float loud[] = {1e30f, -1e30f, -5e9f, SAMPLE_BOUND + 0.5f, -3e38f};
    const int count = (int)(sizeof loud / sizeof loud[0]);
    Signal in = signal_new(frames, 1), out = signal_new(frames, 1);
    add_tone(in.channel[0], frames, 330.0, 0.5);
    for (int k = 0; k < count; ++k) in.channel[0][burst + 7 * k] = loud[k];
    const float mixes[] = {1.0f, 0.5f, 0.0f};
    long allocations = 0;
    int failed = 0;
    for (int m = 0; m < 3 && !failed; ++m) {
        Host h;
        if (!open_mono(&h, mode, "mix", mixes[m])) return fail("the mono plugin did not instantiate");
        allocations += host_run(&h, in.channel, out.channel, frames, (Blocks){0, 50u + (uint32_t)m}, NULL, 0);
        const long L = (long)latency(&h);
        host_close(&h);
        long bad = 0;
        double peak = 0.0, energy = 0.0;
        for (long i = 0; i < frames; ++i) {
            bad += !isfinite(out.channel[0][i]);
            if (isfinite(out.channel[0][i])) peak = fmax(peak, fabs((double)out.channel[0][i]));
        }
        const long from = burst + 7 * count + L + (long)RATE / 4;
        for (long i = from; i < frames; ++i) energy += (double)out.channel[0][i] * out.channel[0][i];
        const double rms = sqrt(energy / (double)(frames - from));
        printf("mode %d, mix %.1f: peak %.6g, %ld non-finite, level %.3f after the burst\n", mode, mixes[m], peak,
               bad, rms);
        if (bad > 0 || peak > SAMPLE_BOUND) failed = fail("output beyond the bound of %g", SAMPLE_BOUND);
        else if (rms < 0.2) failed = fail("the tone did not come back after the burst");
        else if (mixes[m] == 0.0f && (out.channel[0][burst + L] != SAMPLE_BOUND ||
                                      out.channel[0][burst + 7 + L] != -SAMPLE_BOUND))
            failed = fail("the dry path does not carry the bound where the input went beyond it");
    }
    /* A square wave at the bound: the engine's output overshoots it (the
     * transposition's ringing at the edges), which the bound takes off. */
    Signal square = signal_new(frames, 1);
    for (long i = 0; i < frames; ++i) square.channel[0][i] = (i / 109) % 2 ? SAMPLE_BOUND : -SAMPLE_BOUND;
    Host s;
    if (!failed && open_mono(&s, mode, "pitch", 7.0f)) {
        allocations += host_run(&s, square.channel, out.channel, frames, (Blocks){0, 54}, NULL, 0);
        host_close(&s);
        double peak = 0.0;
        long bad = 0;
        for (long i = 0; i < frames; ++i) {
            bad += !isfinite(out.channel[0][i]);
            if (isfinite(out.channel[0][i])) peak = fmax(peak, fabs((double)out.channel[0][i]));
        }
        printf("mode %d, a square wave at the bound, 7 semitones up: peak %.6g, %ld non-finite\n", mode, peak, bad);
        if (bad > 0 || peak > SAMPLE_BOUND) failed = fail("output beyond the bound of %g", SAMPLE_BOUND);
    }
    signal_free(&square);
    Signal quiet = signal_new(frames, 1);
    add_tone(quiet.channel[0], frames, 330.0, 100.0);
    Host h;
    if (!failed && open_mono(&h, mode, "mix", 0.0f)) {
        allocations += host_run(&h, quiet.channel, out.channel, frames, (Blocks){0, 53}, NULL, 0);
        const long L = (long)latency(&h);
        host_close(&h);
        for (long i = L; i < frames && !failed; ++i)
            if (memcmp(&out.channel[0][i], &quiet.channel[0][i - L], sizeof(float)) != 0)
                failed = fail("a tone of 100 differs from the delayed input at frame %ld", i);
    }
    signal_free(&in);
    signal_free(&out);
    signal_free(&quiet);
    return failed ? 1 : check_allocations(allocations);
}

/* Rates outside 44100 .. 48000 Hz: refused with a message in the log; for a
 * host without the log feature, an instance that passes its input through
 * unchanged, latency 0, allocating nothing in run(). */
static int case_rate(void)
{
    Host h;
    gLogMessages = 0;
    const bool opened = host_open(&h, MONO_URI, 96000.0);
    printf("at 96000 Hz: %s; log: %s", opened ? "instantiated" : "refused", gLogMessages ? gLastLog : "(none)\n");
    if (opened) {
        host_close(&h);
        return fail("the plugin took 96000 Hz");
    }
    if (gLogMessages == 0 || strstr(gLastLog, "sample rate") == NULL) return fail("no message in the log");
    if (!host_open(&h, MONO_URI, 44100.0)) return fail("the plugin refused 44100 Hz");
    host_close(&h);

    gOfferFeatures = false;
    const bool silent = host_open(&h, MONO_URI, 96000.0);
    gOfferFeatures = true;
    if (!silent) return fail("without a log, the plugin refused 96000 Hz instead of passing its input through");
    set_control(&h, "pitch", 7.0f);
    lilv_instance_activate(h.instance);
    const long frames = 20000;
    Signal in = signal_new(frames, 1), out = signal_new(frames, 1);
    add_noise(in.channel[0], frames, 0.5, 3u);
    const long allocations = host_run(&h, in.channel, out.channel, frames, (Blocks){0, 4}, NULL, 0);
    const float reported = latency(&h);
    host_close(&h);
    const int same = memcmp(in.channel[0], out.channel[0], frames * sizeof(float)) == 0;
    printf("at 96000 Hz without a log: %s, latency %g\n", same ? "the input passes through" : "the output differs",
           reported);
    signal_free(&in);
    signal_free(&out);
    if (!same || reported != 0.0f) return fail("the inactive plugin does not pass its input through");
    return check_allocations(allocations);
}

/* Nothing allocated in run() while every live control moves (pitch on
 * every call, formants, keep formants, mix, bypass), in both plugins and
 * every mode, with the correction on in the one-band modes; and the counter
 * sees the plugin's own allocations: its activation allocates. */
static int case_allocation(int channels)
{
    const char *uri = channels == 2 ? STEREO_URI : MONO_URI;
    const long frames = (long)(1.5 * RATE);
    Signal in = signal_new(frames, channels), out = signal_new(frames, channels);
    for (int c = 0; c < channels; ++c) add_tone(in.channel[c], frames, 196.0 * (c + 1), 0.4);
    Change changes[64];
    int n = 0;
    for (long f = 0; n < 56; f += 1200, ++n) {
        static const char *symbols[] = {"pitch", "pitch", "formant", "keep_formants", "mix", "bypass", "pitch"};
        const char *symbol = symbols[n % 7];
        const float value = strcmp(symbol, "pitch") == 0 || strcmp(symbol, "formant") == 0
                                ? (float)((n * 7) % 49 - 24)
                                : (float)(n % 2);
        changes[n] = (Change){f, symbol, value};
    }
    long total = 0, activation = 0;
    for (int mode = 0; mode < 6; ++mode) {
        Host h;
        if (!host_open(&h, uri, RATE)) return fail("the plugin did not instantiate");
        set_control(&h, "mode", (float)mode);
        set_control(&h, "correction", mode < 2 ? 1.0f : 0.0f);
        gAllocations = 0;
        gCounting = 1;
        lilv_instance_activate(h.instance);
        gCounting = 0;
        activation += gAllocations;
        const long allocations = host_run(&h, in.channel, out.channel, frames, (Blocks){0, 40u + mode},
                                          changes, n);
        printf("mode %d, %d channel(s): %ld allocations in run()\n", mode, channels, allocations);
        total += allocations;
        host_close(&h);
    }
    signal_free(&in);
    signal_free(&out);
    if (!COUNTING_ALLOCATIONS) {
        printf("the allocator belongs to AddressSanitizer: not counted\n");
        return SKIPPED;
    }
    printf("activations: %ld allocations seen\n", activation);
    if (activation == 0) return fail("the counter does not see the plugin's allocations");
    return check_allocations(total);
}

/* Writes 3 s of a 0.5-level 440 Hz tone at 48 kHz, 32-bit float. */
static int write_tone(const char *path)
{
    SF_INFO info = {0};
    info.samplerate = (int)RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (file == NULL) return fail("cannot write %s", path);
    const long frames = (long)(3.0 * RATE);
    Signal s = signal_new(frames, 1);
    add_tone(s.channel[0], frames, 440.0, 0.5);
    sf_writef_float(file, s.channel[0], frames);
    sf_close(file);
    signal_free(&s);
    return 0;
}

/* The file holds a tone of `hz` within 2 cents (as case_transpose) from its
 * second 1 to its end, the first second covering the plugin's latency,
 * which lv2apply does not read. */
static int check_file_pitch(const char *path, double hz)
{
    SF_INFO info = {0};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == NULL) return fail("cannot read %s", path);
    Signal s = signal_new((long)info.frames, 1);
    float frame[8];
    for (long i = 0; i < (long)info.frames && sf_readf_float(file, frame, 1) == 1; ++i) s.channel[0][i] = frame[0];
    sf_close(file);
    const double found = tone_frequency(s.channel[0], (long)RATE, (long)info.frames);
    printf("%s: %ld frames, tone %.3f Hz, %.3f cents from %.3f Hz\n", path, (long)info.frames, found,
           cents(found, hz), hz);
    signal_free(&s);
    if (info.frames != (sf_count_t)(3.0 * RATE)) return fail("the file is not 3 s long");
    return fabs(cents(found, hz)) <= 2.0 ? 0 : fail("the tone is not at %.3f Hz", hz);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: lv2_host CASE [ARG]\n");
        return 2;
    }
    const char *name = argv[1];
    const int arg = argc > 2 ? atoi(argv[2]) : 0;
    if (strcmp(name, "transpose") == 0) return case_transpose(arg);
    if (strcmp(name, "correct") == 0) return case_correct(arg);
    if (strcmp(name, "latency") == 0) return case_latency(arg);
    if (strcmp(name, "compensation") == 0 && argc > 4) return case_compensation(arg, atof(argv[3]), atof(argv[4]));
    if (strcmp(name, "return") == 0 && argc > 3) {
        double pitches[15];
        int count = 0;
        for (int i = 3; i < argc && count < 15; ++i) pitches[count++] = atof(argv[i]);
        return case_return(arg, pitches, count);
    }
    if (strcmp(name, "sweep") == 0 && argc > 3) return case_sweep(arg, atoi(argv[3]));
    if (strcmp(name, "dry") == 0) return case_dry(arg);
    if (strcmp(name, "nan") == 0) return case_nan(arg);
    if (strcmp(name, "bound") == 0) return case_bound(arg);
    if (strcmp(name, "rate") == 0) return case_rate();
    if (strcmp(name, "allocation") == 0) return case_allocation(arg);
    if (strcmp(name, "tone") == 0 && argc > 2) return write_tone(argv[2]);
    if (strcmp(name, "pitch") == 0 && argc > 3) return check_file_pitch(argv[2], atof(argv[3]));
    fprintf(stderr, "unknown case %s\n", name);
    return 2;
}
