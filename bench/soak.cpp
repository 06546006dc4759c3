// tralvo_soak: streams hours of generated audio through one engine and
// prints how far the stream's length drifts from the input's, the resident
// memory, and the speed of the last hour against the first.
//
// tralvo_soak [--mode M] [--quality Q] [--hours H] [--stretch S] [--pitch P]
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tralvo.h"

namespace {

constexpr double kRate = 44100.0;
constexpr long kCall = 1024;

// An endless, slowly changing mixture: a tone gliding over two octaves and
// back every 40 s, a second tone, noise, and a click every 0.75 s.
struct Generator {
    // Counts on for the whole run, so it is 64 bits wide: 32 signed bits would overflow after
    // about 13.5 hours at this rate.
    long long frame = 0;
    double phase1 = 0.0, phase2 = 0.0;
    uint32_t noise = 1;

    float Next()
    {
        const double t = (double)frame / kRate;
        // The exponent runs from 0 to 2, so the tone moves between 110 and 440 Hz.
        const double f1 = 110.0 * std::pow(2.0, 1.0 + std::sin(2 * M_PI * t / 40.0));
        // The phase is summed step by step, so it stays continuous while the frequency glides, and
        // it is wrapped so that it keeps its precision over hours.
        phase1 = std::fmod(phase1 + 2 * M_PI * f1 / kRate, 2 * M_PI);
        phase2 = std::fmod(phase2 + 2 * M_PI * 660.0 / kRate, 2 * M_PI);
        noise = noise * 1664525u + 1013904223u;
        double v = 0.3 * std::sin(phase1) + 0.1 * std::sin(phase2) + 0.02 * ((noise >> 8) / 16777216.0 - 0.5);
        // 33075 frames are 0.75 s. The click lasts two samples, and the first falls on frame 0.
        if (frame % 33075 < 2) v += 0.4;
        ++frame;
        return (float)v;
    }
};

// Carries the generator's state from one Read to the next, which makes all calls together one
// unbroken signal. delivered never passes frames.
struct Source {
    Generator generator;
    long long frames = 0;  // the stream's length
    long long delivered = 0;
};

// Generates on demand, so no input of hours is ever held in memory. The return value drops below
// the request at the end of the stream, then to 0.
long Read(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->delivered < s->frames; ++n, ++s->delivered) channels[0][n] = s->generator.Next();
    return n;
}

// Processor time of the whole process: waiting does not count, but the generator's own work does.
double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// Resident memory in kB, from /proc/self/status.
long ResidentKb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    // The number follows the label after blanks, which atol skips, and it stops at the unit.
    // Without such a line the result stays -1, as when the file cannot be opened.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

}  // namespace

int main(int argc, char **argv)
{
    long mode = 201, quality = 301;
    double hours = 2.0, stretch = 1.5, pitch = 1.0;
    // Takes the arguments in pairs, a name and then its value; an unknown name ends the program
    // with the usage text.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (option == "--mode") mode = (long)value;
        else if (option == "--quality") quality = (long)value;
        else if (option == "--hours") hours = value;
        else if (option == "--stretch") stretch = value;
        else if (option == "--pitch") pitch = value;
        else {
            std::fprintf(stderr, "usage: %s [--mode M] [--quality Q] [--hours H] [--stretch S] [--pitch P]\n", argv[0]);
            return 2;
        }
    }
    long error = 0;
    TralvoHandle engine = TralvoCreateMultichannel(mode, quality, 1, (float)kRate, Read, &error);
    if (engine == nullptr) {
        std::fprintf(stderr, "tralvo_soak: %s\n", TralvoErrorMessage(error));
        return 1;
    }
    TralvoSetProperty(TralvoPropertyStretchFactor, stretch, engine);
    TralvoSetProperty(TralvoPropertyPitchFactor, pitch, engine);
    Source source;
    // The hours are meant as output, so the input is shorter by the stretch: 2 hours at 1.5 need
    // 211680000 frames, 1.333 hours.
    source.frames = (long long)std::llround(hours * 3600.0 * kRate / stretch);
    const long long hourFrames = (long long)(3600.0 * kRate);
    std::vector<float> buffer(kCall);
    float *channels[1] = {buffer.data()};
    // Read after the engine exists, so later growth is growth during streaming.
    const long rssStart = ResidentKb();
    long rssMax = rssStart;
    std::vector<double> hourSeconds;
    double hourStart = CpuSeconds();
    long long out = 0;
    for (;;) {
        const long r = TralvoProcess(channels, kCall, &source, engine);
        out += TralvoGetDeliveredFrames(engine);
        // True once per full hour of output, 158760000 frames. The number of recorded hours sets
        // the next mark, so an unfinished last hour is not recorded.
        if (out >= (long long)(hourSeconds.size() + 1) * hourFrames) {
            const double now = CpuSeconds();
            hourSeconds.push_back(now - hourStart);
            hourStart = now;
            const long rss = ResidentKb();
            if (rss > rssMax) rssMax = rss;
            std::printf("hour %zu of output: %.1f s of CPU (%.0fx real time), resident %ld kB\n", hourSeconds.size(),
                        hourSeconds.back(), 3600.0 / hourSeconds.back(), rss);
            std::fflush(stdout);
        }
        // Processing goes on after the input has ended, until a call returns 0, so the engine's
        // remaining output is counted too. The frames of the last call are added before this test.
        if (r == 0) break;
    }
    // Computed from the rounded input length and not from the hours, so that rounding the input
    // does not show up as drift.
    const long long nominal = std::llround((double)source.frames * stretch);
    std::printf("\nCommand: %s --mode %ld --quality %ld --hours %g --stretch %g --pitch %g\n", argv[0], mode, quality,
                hours, stretch, pitch);
    std::printf("input %lld frames (%.3f h), output %lld frames, nominal %lld: length error %+lld frames (%+.1f ms)\n",
                source.frames, (double)source.frames / kRate / 3600.0, out, nominal, out - nominal,
                (double)(out - nominal) / kRate * 1000.0);
    std::printf("resident memory: %ld kB after creation, %ld kB at most, %ld kB at the end\n", rssStart, rssMax,
                ResidentKb());
    // First over last, in CPU seconds: 100 s and then 110 s give 0.909, so a value below 1 means
    // that the engine became slower.
    if (hourSeconds.size() >= 2)
        std::printf("speed of the last hour against the first: %.3f\n", hourSeconds.front() / hourSeconds.back());
    TralvoDestroy(engine);
    return 0;
}
