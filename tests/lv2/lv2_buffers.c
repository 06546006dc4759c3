/* A benchmark, not a test (no test runs it): the smallest host buffer whose
 * deadline the plugin's worst run() call meets, per mode.
 *
 *   lv2_buffers [SECONDS [mono|stereo MODE PITCH]]
 *
 * For each mode, plugin (mono, stereo) and pitch (+24, the costliest, and
 * 0), it runs SECONDS (default 10) of a tone with noise at 48 kHz in fixed
 * host buffers of 32 to 4096 frames and times every run() call. A call runs
 * zero or a whole number of the engine's driver blocks, so its worst time
 * falls in steps; the deadline of a buffer is its length in time. Each
 * configuration (or only the one given) runs three times and keeps the smallest of the three worst
 * calls, which drops most of what the machine's other work adds. Prints the
 * worst call and the deadline per buffer, and the smallest buffer that
 * meets it.
 */
#define _GNU_SOURCE
#include "test_host.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define RATE 48000.0
#define REPEATS 3

static const char *kModeNames[] = {"short", "long", "3 bands", "4 bands", "6 bands", "11 bands"};
static const uint32_t kBuffers[] = {32, 64, 128, 256, 512, 1024, 2048, 4096};
#define BUFFER_COUNT (sizeof kBuffers / sizeof kBuffers[0])

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

/* The worst run() call, in seconds, over `seconds` of input. */
static double worst_call(const char *uri, int mode, float pitch, uint32_t buffer, double seconds)
{
    Host h;
    if (!host_open(&h, uri, RATE)) {
        fprintf(stderr, "the plugin %s did not instantiate (LV2_PATH?)\n", uri);
        exit(1);
    }
    set_control(&h, "mode", (float)mode);
    set_control(&h, "pitch", pitch);
    lilv_instance_activate(h.instance);
    uint32_t seed = 1;
    double worst = 0.0;
    const long calls = (long)(seconds * RATE / buffer);
    for (long k = 0; k < calls; ++k) {
        for (uint32_t c = 0; c < h.channels; ++c)
            for (uint32_t i = 0; i < buffer; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const double t = (double)(k * buffer + i) / RATE;
                h.in[c][i] = (float)(0.3 * sin(2.0 * M_PI * 220.0 * (c + 1) * t) +
                                     0.05 * ((double)(seed >> 8) / 8388608.0 - 1.0));
            }
        const double start = now();
        lilv_instance_run(h.instance, buffer);
        const double spent = now() - start;
        if (spent > worst) worst = spent;
    }
    host_close(&h);
    return worst;
}

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const char *uris[] = {MONO_URI, STEREO_URI};
    const float pitches[] = {24.0f, 0.0f};
    printf("worst run() call in ms over %g s at 48 kHz, the smallest of %d runs; deadline = buffer / rate\n",
           seconds, REPEATS);
    const bool one = argc > 4;
    for (int p = 0; p < 2; ++p)
        for (int u = 0; u < 2; ++u)
            for (int mode = 0; mode < 6; ++mode) {
                if (one && (strcmp(argv[2], u == 0 ? "mono" : "stereo") != 0 || atoi(argv[3]) != mode ||
                            atof(argv[4]) != pitches[p]))
                    continue;
                printf("%-6s pitch %+3.0f %-9s", u == 0 ? "mono" : "stereo", pitches[p], kModeNames[mode]);
                uint32_t smallest = 0;
                for (size_t b = 0; b < BUFFER_COUNT; ++b) {
                    double best = 1e9;
                    for (int r = 0; r < REPEATS; ++r) {
                        const double w = worst_call(uris[u], mode, pitches[p], kBuffers[b], seconds);
                        if (w < best) best = w;
                    }
                    const double deadline = kBuffers[b] / RATE;
                    printf(" %u:%.2f/%.2f", kBuffers[b], 1e3 * best, 1e3 * deadline);
                    if (smallest == 0 && best < deadline) smallest = kBuffers[b];
                }
                printf("  smallest buffer %u\n", smallest);
                fflush(stdout);
            }
    return 0;
}
