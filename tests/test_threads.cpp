// Engines are independent: engines of every mode run at once on several
// threads (created, set up, processed, changed live, reset and destroyed there) render
// exactly what each renders alone on one thread, and an engine driven by
// one thread at a time renders the same whichever threads drive it. Built
// with ThreadSanitizer as well, where a shared table written by two engines
// shows as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tralvo.h"

namespace {

constexpr int kThreads = 8;
constexpr long kModes[] = {TralvoModeSingleBandLong, TralvoModeSingleBandShort, TralvoModeThreeBands,
                           TralvoModeFourBands,      TralvoModeSixBands,        TralvoModeElevenBands};
constexpr int kModeCount = 6;
constexpr float kRate = 44100.0f;
constexpr long kInputFrames = 3000;
// Process calls cycle through these sizes, kCallsPerStream of them per
// stream (under ThreadSanitizer a run costs about 50 times as much); the
// first stream is rewound by a keeping reset after kCallsBeforeRewind calls.
constexpr long kCallSizes[] = {512, 1, 300, 2048, 64, 1000};
constexpr int kCallsPerStream = 8;
constexpr int kCallsBeforeRewind = 3;
// Before this call of every stream the factors change live (the pitch glides).
constexpr int kLiveChangeCall = 5;

// One engine's life: its settings and the input it pulls.
struct Job {
    long mode;
    long quality;
    long double stretch;
    long double pitch;
    long channels;  // more than one through TralvoCreateMultichannel
    bool interleaved;
    bool spectral;    // property 103 set to 0
    bool correction;  // property 105 on (one-band modes)
    double tone;      // Hz
};

// The settings vary with the thread so that different paths run at once.
Job JobFor(int thread, long mode)
{
    static constexpr long double kStretches[kThreads] = {0.75L, 1.0L, 1.5L, 2.0L, 0.5L, 1.25L, 3.0L, 0.9L};
    static constexpr long double kPitches[kThreads] = {1.0L, 1.5L, 0.8L, 1.0L, 2.0L, 0.7L, 1.0L, 1.2L};
    const bool oneBand = mode <= TralvoModeSingleBandShort;
    Job job;
    job.mode = mode;
    // Qualities 302 and 303 of the band modes cost several times as much.
    job.quality = TralvoQualityLevel0 + (oneBand ? thread % 4 : thread % 2);
    job.stretch = kStretches[thread];
    job.pitch = kPitches[thread];
    job.channels = thread % 3 == 2 ? 2 : 1;
    job.interleaved = thread % 2 == 1;
    job.spectral = thread % 4 == 1 || thread % 4 == 2;
    job.correction = oneBand && (thread == 3 || thread == 6);
    job.tone = 110.0 + 37.0 * thread + 11.0 * (double)(mode - TralvoModeSingleBandLong);
    return job;
}

struct Source {
    const Job *job;
    long position;
};

float SampleOf(const Job &job, long frame, long channel)
{
    const double t = (double)frame / kRate;
    const double wobble = 0.05 * std::sin(2.0 * M_PI * 0.37 * (double)((frame * 7919 + channel * 104729) % 1000));
    return (float)(0.3 * std::sin(2.0 * M_PI * job.tone * t + channel) + wobble);
}

long ReadPlanar(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < kInputFrames; ++n, ++s->position)
        for (long c = 0; c < s->job->channels; ++c) channels[c][n] = SampleOf(*s->job, s->position, c);
    return n;
}

long ReadInterleaved(float *samples, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    const long channels = s->job->channels;
    long n = 0;
    for (; n < frames && s->position < kInputFrames; ++n, ++s->position)
        for (long c = 0; c < channels; ++c) samples[n * channels + c] = SampleOf(*s->job, s->position, c);
    return n;
}

TralvoHandle Create(const Job &job)
{
    if (job.channels > 1)
        return job.interleaved
                   ? TralvoCreateMultichannelInterleaved(job.mode, job.quality, job.channels, kRate, ReadInterleaved, nullptr)
                   : TralvoCreateMultichannel(job.mode, job.quality, job.channels, kRate, ReadPlanar, nullptr);
    return job.interleaved ? TralvoCreateInterleaved(job.mode, job.quality, 1, kRate, ReadInterleaved)
                           : TralvoCreate(job.mode, job.quality, 1, kRate, ReadPlanar);
}

void SetUp(const Job &job, long double stretch, TralvoHandle h)
{
    TralvoSetProperty(TralvoPropertyStretchFactor, stretch, h);
    TralvoSetProperty(TralvoPropertyPitchFactor, job.pitch, h);
    if (job.spectral) TralvoSetProperty(TralvoPropertyTimeDomainOnly, 0.0L, h);
    if (job.correction) TralvoSetProperty(TralvoPropertyPitchCorrection, 1.0L, h);
}

// A driver of one engine's process calls: each call runs through `run`,
// which may move it to another thread. The delivered frames of every call
// are appended to `out`, channel after channel.
template <typename Run>
void Stream(const Job &job, TralvoHandle h, Source &source, int rewindAfter, Run run, std::vector<float> &out)
{
    std::vector<float> block(kCallSizes[3] * job.channels);
    std::vector<float *> planes(job.channels);
    for (int call = 0; call < kCallsPerStream; ++call) {
        if (call == rewindAfter) {
            TralvoReset(false, h);
            source.position = 0;
        }
        if (call == kLiveChangeCall) {
            if (!job.correction) TralvoSetFactorLive(TralvoPropertyPitchFactor, job.pitch * 1.25L, h);
            TralvoSetFactorLive(TralvoPropertyStretchFactor, 1.1L, h);
            TralvoSetFactorLive(TralvoPropertyFormantFactor, 0.9L, h);
        }
        const long frames = kCallSizes[call % (sizeof kCallSizes / sizeof kCallSizes[0])];
        for (long c = 0; c < job.channels; ++c) planes[c] = block.data() + c * frames;
        long result = 0;
        run([&] {
            result = job.interleaved ? TralvoProcessInterleaved(block.data(), frames, &source, h)
                                     : TralvoProcess(planes.data(), frames, &source, h);
        });
        const long delivered = TralvoGetDeliveredFrames(h);
        out.insert(out.end(), block.begin(), block.begin() + delivered * job.channels);
        if (result != frames) return;
    }
}

// The whole life of one engine: a stream rewound once, with live changes
// of its factors, a clearing reset, a second stream at another stretch,
// destruction.
template <typename Run>
std::vector<float> Render(const Job &job, Run run)
{
    std::vector<float> out;
    TralvoHandle h = Create(job);
    if (h == nullptr) return out;
    Source source{&job, 0};
    SetUp(job, job.stretch, h);
    Stream(job, h, source, kCallsBeforeRewind, run, out);
    TralvoReset(true, h);
    source.position = 0;
    SetUp(job, 1.0L / job.stretch, h);
    Stream(job, h, source, -1, run, out);
    TralvoDestroy(h);
    return out;
}

void OnThisThread(const std::function<void()> &call)
{
    call();
}

std::vector<float> RenderAlone(const Job &job)
{
    return Render(job, OnThisThread);
}

std::string Describe(const Job &job, int thread)
{
    return "thread " + std::to_string(thread) + ", mode " + std::to_string(job.mode) + ", quality " +
           std::to_string(job.quality) + ", " + std::to_string(job.channels) + " channel(s)" +
           (job.interleaved ? ", interleaved" : "") + (job.spectral ? ", spectral" : "") +
           (job.correction ? ", pitch correction" : "");
}

void ExpectSameBits(const std::vector<float> &actual, const std::vector<float> &expected, const std::string &what)
{
    ASSERT_FALSE(expected.empty()) << what;
    ASSERT_EQ(actual.size(), expected.size()) << what;
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), expected.size() * sizeof(float)), 0) << what;
}

}  // namespace

TEST(Threads, EnginesOfEveryModeAtOnceRenderAsAlone)
{
    std::vector<std::vector<float>> expected(kThreads * kModeCount), actual(kThreads * kModeCount);
    for (int t = 0; t < kThreads; ++t)
        for (int m = 0; m < kModeCount; ++m) expected[t * kModeCount + m] = RenderAlone(JobFor(t, kModes[m]));

    // All threads start together; each runs its six engines one after
    // another, starting at a different mode, so that every mode runs beside
    // the others.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int i = 0; i < kModeCount; ++i) {
                const int m = (i + t) % kModeCount;
                actual[t * kModeCount + m] = RenderAlone(JobFor(t, kModes[m]));
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t)
        for (int m = 0; m < kModeCount; ++m)
            ExpectSameBits(actual[t * kModeCount + m], expected[t * kModeCount + m], Describe(JobFor(t, kModes[m]), t));
}

// The header allows an engine to change threads between calls: every
// process call runs on a thread of its own, started after the last one ended.
TEST(Threads, AnEngineMovedBetweenThreadsRendersAsOnOne)
{
    const auto onNewThread = [](const std::function<void()> &call) { std::thread(call).join(); };
    for (long mode : kModes) {
        const Job job = JobFor(5, mode);
        ExpectSameBits(Render(job, onNewThread), RenderAlone(job), Describe(job, 5));
    }
}
