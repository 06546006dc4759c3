// Engine set-up under allocation failure and the teardown of partly built
// engines. This binary replaces the global operator new and delete: while a
// thread tracks, every allocation and release it makes is recorded, and the
// k-th allocation can be refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "band/BandProcessor.h"
#include "engine/StretchEngine.h"
#include "fft/FourierTransform.h"
#include "input/InputFeeder.h"
#include "resample/Resampler.h"
#include "tralvo.h"

namespace {

// Sends every C++ allocation of the binary through Allocate and Release, which count and record
// only on a thread whose flag is set. A Tracking object clears the shared counters, picks the
// attempt to refuse and sets that flag until it goes out of scope. The set-up tests first count
// the allocations of an undisturbed set-up and then repeat it once for each index. The counters
// are shared by the whole process, so only one thread may track at a time, and results must be
// read before the next Tracking object resets them.
constexpr long kMaxRecords = 4096;

// Constant-initialised, so usable by allocations made before main.
struct Tracker {
    std::atomic<long> attempts{0};  // allocations asked for while tracking
    std::atomic<long> releases{0};
    std::atomic<long> live{0};      // tracked allocations minus tracked releases
    // Plain, unlike the counters, because it is written before the flag is set and read only by
    // the thread that tracks.
    long refuse = -1;               // index of the attempt to refuse, -1 for none
    // Indexed by attempt number, so the size of a refused request is recorded as well.
    size_t sizes[kMaxRecords] = {};
    void *allocated[kMaxRecords] = {};  // null at the refused index
    void *released[kMaxRecords] = {};
};

Tracker gTracker;
// Per thread, so what other threads allocate meanwhile does not shift the attempt numbers or the
// counts.
thread_local bool tTracking = false;

void *RawAllocate(size_t size, size_t alignment) noexcept
{
    // malloc(0) may return null, which AllocateOrThrow would take for a failure, so an empty
    // request becomes one byte.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void *p = nullptr;
    // posix_memalign reports failure through its return value and does not promise to leave p
    // null, so the result is chosen from the status.
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void *Allocate(size_t size, size_t alignment) noexcept
{
    if (!tTracking) return RawAllocate(size, alignment);
    // The refused attempt takes a number too: refusing index 5 leaves attempts at 6 if nothing is
    // asked for afterwards.
    const long index = gTracker.attempts++;
    void *p = index == gTracker.refuse ? nullptr : RawAllocate(size, alignment);
    // Past the end of the arrays only the details are dropped; the counters go on, so a test can
    // notice that the records were too short.
    if (index < kMaxRecords) {
        gTracker.sizes[index] = size;
        gTracker.allocated[index] = p;
    }
    if (p != nullptr) ++gTracker.live;
    return p;
}

void *AllocateOrThrow(size_t size, size_t alignment)
{
    void *p = Allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void Release(void *p) noexcept
{
    if (p == nullptr) return;
    // A block allocated before tracking began counts here as well, so live can fall below zero: a
    // new Tracking around the teardown of an engine holding six blocks ends at -6.
    if (tTracking) {
        const long index = gTracker.releases++;
        if (index < kMaxRecords) gTracker.released[index] = p;
        --gTracker.live;
    }
    std::free(p);
}

// The alignment passed by the forms of new without one; RawAllocate serves it with malloc.
constexpr size_t kPlain = alignof(std::max_align_t);

}  // namespace

// The throwing and the nothrow forms share one counter and differ only in how a refusal shows:
// std::bad_alloc here, null there. All forms are replaced, so that no allocation reaches the
// library's own operators and escapes the numbering.
void *operator new(size_t size) { return AllocateOrThrow(size, kPlain); }
void *operator new[](size_t size) { return AllocateOrThrow(size, kPlain); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return Allocate(size, kPlain); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return Allocate(size, kPlain); }
void *operator new(size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<size_t>(a)); }
void *operator new[](size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<size_t>(a)); }
void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return Allocate(size, static_cast<size_t>(a));
}
void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return Allocate(size, static_cast<size_t>(a));
}
// Memory from malloc and from posix_memalign both goes back through free, so every form of delete
// can ignore the size and the alignment it is given.
void operator delete(void *p) noexcept { Release(p); }
void operator delete[](void *p) noexcept { Release(p); }
void operator delete(void *p, size_t) noexcept { Release(p); }
void operator delete[](void *p, size_t) noexcept { Release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Release(p); }
void operator delete(void *p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void *p, std::align_val_t) noexcept { Release(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { Release(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { Release(p); }

namespace {

// Tracks this thread's allocations for its lifetime, refusing attempt
// `refuse` (counted from 0).
class Tracking {
public:
    // The counters are cleared and the refusal is set before the flag, so the first tracked
    // allocation has index 0. Objects of this class do not nest: an inner one would restart the
    // counts and switch tracking off when it ends.
    explicit Tracking(long refuse = -1)
    {
        gTracker.attempts = 0;
        gTracker.releases = 0;
        gTracker.live = 0;
        gTracker.refuse = refuse;
        tTracking = true;
    }
    // Only the flag is cleared; the counters and records stay readable until the next object is
    // made.
    ~Tracking() { tTracking = false; }
    Tracking(const Tracking &) = delete;
    Tracking &operator=(const Tracking &) = delete;
};

long Silence(float **channels, long frames, void *)
{
    for (long i = 0; i < frames; ++i) channels[0][i] = 0.0f;
    return frames;
}

// With one channel the interleaved and the planar layouts are the same, so a single pointer to the
// samples is enough.
long SilenceInterleaved(float *samples, long frames, void *userData)
{
    float *channels[1] = {samples};
    return Silence(channels, frames, userData);
}

long Tone(float **channels, long frames, void *userData)
{
    // The caller's counter runs on across calls, so consecutive blocks continue the same tone.
    long &t = *static_cast<long *>(userData);
    // The remainder keeps the argument of the sine below 200, where a float still resolves the
    // step of 0.05 well.
    for (long i = 0; i < frames; ++i, ++t) channels[0][i] = 0.5f * std::sin(0.05f * static_cast<float>(t % 4000));
    return frames;
}

enum class Path { Constructor, Create, CreateInterleaved };

struct SetUpCase {
    const char *name;
    Path path;
    long mode, quality, channels;
    float rate;
};

// GoogleTest finds this by overload and prints the case's name instead of the bytes of the
// structure.
void PrintTo(const SetUpCase &c, std::ostream *os) { *os << c.name; }

// Engines built in storage from malloc, which the tracker does not see, so
// that the counts are the set-up's own.
StretchEngine *NewPlaced(const SetUpCase &c)
{
    void *memory = std::malloc(sizeof(StretchEngine));
    // Placement new allocates nothing itself. The overlap is passed by hand, 4 for quality level 0
    // and 6 for the others, which is the choice the create functions make.
    return new (memory) StretchEngine(c.mode, c.quality, c.channels, c.rate,
                                      c.quality == TralvoQualityLevel0 ? 4.0f : 6.0f, Silence);
}

void DeletePlaced(StretchEngine *e)
{
    // The storage came from malloc, so the destructor is called by hand and the memory freed
    // directly; a delete expression would go through Release and be counted.
    e->~StretchEngine();
    std::free(e);
}

struct Outcome {
    bool setUp = false;
    long attempts = 0;  // allocations asked for by the set-up
    long liveAfterSetUp = 0;
    long liveAfterTeardown = 0;
};

// Sets up the engine of `c` with allocation `refuse` refused, then tears it
// down as its owner would.
Outcome Build(const SetUpCase &c, long refuse)
{
    Outcome o;
    Tracking tracking(refuse);
    if (c.path == Path::Constructor) {
        StretchEngine *e = NewPlaced(c);
        o.setUp = e->isSetUp;
        // The counts are copied before the teardown, because live changes as soon as the
        // destructor releases something.
        o.attempts = gTracker.attempts;
        o.liveAfterSetUp = gTracker.live;
        DeletePlaced(e);
    } else {
        TralvoHandle h = c.path == Path::Create
                             ? TralvoCreate(c.mode, c.quality, c.channels, c.rate, Silence)
                             : TralvoCreateInterleaved(c.mode, c.quality, c.channels, c.rate, SilenceInterleaved);
        o.setUp = h != nullptr;
        o.attempts = gTracker.attempts;
        o.liveAfterSetUp = gTracker.live;
        // After a refused allocation h is null, which TralvoDestroy accepts.
        TralvoDestroy(h);
    }
    // Still inside the tracked span, so the releases of the teardown are included. Zero means
    // every tracked block was given back.
    o.liveAfterTeardown = gTracker.live;
    return o;
}

class SetUpUnderAllocationFailure : public ::testing::TestWithParam<SetUpCase> {};
// A class of its own, because only the constructor path leaves an engine on which Init can be
// called again; a failed create function returns just a null handle.
class InitUnderAllocationFailure : public ::testing::TestWithParam<SetUpCase> {};

// The two-channel set-ups are built through the constructor, since the create functions refuse any
// channel count but one.
const SetUpCase kConstructorCases[] = {
    {"ElevenBandsTwoChannels", Path::Constructor, TralvoModeElevenBands, TralvoQualityLevel1, 2, 44100.0f},
    {"SingleBandLongTwoChannels", Path::Constructor, TralvoModeSingleBandLong, TralvoQualityLevel3, 2, 48000.0f},
};
const SetUpCase kCreateCases[] = {
    {"CreateElevenBands", Path::Create, TralvoModeElevenBands, TralvoQualityLevel0, 1, 48000.0f},
    {"CreateSingleBandLong", Path::Create, TralvoModeSingleBandLong, TralvoQualityLevel1, 1, 44100.0f},
    {"CreateInterleavedFourBands", Path::CreateInterleaved, TralvoModeFourBands, TralvoQualityLevel2, 1, 44100.0f},
};

std::string CaseName(const ::testing::TestParamInfo<SetUpCase> &info)
{
    return info.param.name;
}

}  // namespace

// For every k up to the number of allocations of a full set-up, refusing the
// k-th gives an engine that is not set up (or no handle), asks for nothing
// after the refusal, and leaves nothing behind once destroyed.
TEST_P(SetUpUnderAllocationFailure, EveryFailurePoint)
{
    const SetUpCase &c = GetParam();
    const Outcome full = Build(c, -1);
    ASSERT_TRUE(full.setUp);
    // The two are equal only if the set-up released nothing, so it uses no temporary blocks. The
    // expected live count after a refusal relies on this.
    EXPECT_EQ(full.liveAfterSetUp, full.attempts);
    EXPECT_EQ(full.liveAfterTeardown, 0);
    const long total = full.attempts;
    ASSERT_LT(total, kMaxRecords);
    // A total near zero would let the loop below pass without testing anything.
    ASSERT_GT(total, 20);
    for (long k = 0; k < total; ++k) {
        const Outcome o = Build(c, k);
        const std::string where = "refused allocation " + std::to_string(k) + " of " + std::to_string(total);
        EXPECT_FALSE(o.setUp) << where;
        // Refusing index 5 means attempts 0 to 4 succeeded and the sixth failed: 6 attempts in
        // all, with 5 blocks live in a constructed engine.
        EXPECT_EQ(o.attempts, k + 1) << where << ": the set-up went on";
        // The constructor's engine keeps what it allocated for its
        // destructor; a create function tears it down itself.
        EXPECT_EQ(o.liveAfterSetUp, c.path == Path::Constructor ? k : 0) << where;
        EXPECT_EQ(o.liveAfterTeardown, 0) << where;
    }
}

// Init's status at every failure point. An engine whose first allocation was
// refused holds nothing, so its Init can run again under a later refusal.
TEST_P(InitUnderAllocationFailure, ReportsOutOfMemory)
{
    const SetUpCase &c = GetParam();
    long k = 0;
    // The refusal moves on by one each round. When k reaches the number of allocations Init makes,
    // no attempt has that index any more, Init succeeds and the loop ends.
    for (;; ++k) {
        ASSERT_LT(k, kMaxRecords);
        StretchEngine *e = nullptr;
        {
            // Refusing attempt 0 stops the constructor's own set-up at once. The scope ends before
            // the second Tracking below restarts the counts for Init.
            Tracking tracking(0);
            e = NewPlaced(c);
        }
        ASSERT_FALSE(e->isSetUp);
        Tracking tracking(k);
        const int64_t status = e->Init();
        const long attempts = gTracker.attempts;
        const bool setUp = e->isSetUp;
        // Destroyed before live is read, so that the count covers set-up and teardown together.
        DeletePlaced(e);
        const long live = gTracker.live;
        if (status == 0) {
            EXPECT_TRUE(setUp);
            // A successful Init made exactly k allocations, since the refused index k was never
            // reached.
            EXPECT_EQ(attempts, k);
            EXPECT_EQ(live, 0);
            break;
        }
        EXPECT_EQ(status, TralvoErrorOutOfMemory) << "refused allocation " << k;
        EXPECT_FALSE(setUp) << "refused allocation " << k;
        EXPECT_EQ(attempts, k + 1) << "refused allocation " << k;
        EXPECT_EQ(live, 0) << "refused allocation " << k;
    }
    EXPECT_GT(k, 20);
}

INSTANTIATE_TEST_SUITE_P(Constructors, SetUpUnderAllocationFailure, ::testing::ValuesIn(kConstructorCases), CaseName);
INSTANTIATE_TEST_SUITE_P(CreateFunctions, SetUpUnderAllocationFailure, ::testing::ValuesIn(kCreateCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Constructors, InitUnderAllocationFailure, ::testing::ValuesIn(kConstructorCases), CaseName);

// The allocations of Init in their order, up to the feeder; the semitone
// table comes last. The first is decimationBuffer: trunc(maxFftSize ×
// (ratio + ratio)) floats, 8192 at 44100 Hz and 8916 at 48000 Hz.
TEST(EngineAllocation, OrderAndSizes)
{
    struct Case {
        float rate;
        long channels;
        size_t decimationFloats;
    } cases[] = {{44100.0f, 1, 8192}, {48000.0f, 1, 8916}, {48000.0f, 2, 8916}};
    for (const Case &c : cases) {
        const SetUpCase setUp{"", Path::Constructor, TralvoModeFourBands, TralvoQualityLevel1, c.channels, c.rate};
        // Ten frames of 4096 plus 128, in floats.
        const size_t capacity = 41088 * sizeof(float);
        const size_t frame = 4096 * sizeof(float);
        const size_t pointers = static_cast<size_t>(c.channels) * sizeof(void *);
        std::vector<size_t> expected = {c.decimationFloats * sizeof(float), capacity, frame, frame, frame, frame};
        // Each of the three is an array of channel pointers followed by one block per channel, so
        // two channels add three entries apiece.
        for (int buffers = 0; buffers < 3; ++buffers) {  // bandInput, primedInput, outputBuffers
            expected.push_back(pointers);
            for (long ch = 0; ch < c.channels; ++ch) expected.push_back(capacity);
        }
        expected.push_back(pointers);
        for (long ch = 0; ch < c.channels; ++ch) expected.push_back(sizeof(Resampler));
        expected.push_back(sizeof(FourierTransform));
        expected.push_back(2 * frame);  // spectrum
        expected.push_back(sizeof(InputFeeder));

        long total = 0;
        std::vector<size_t> sizes;
        std::vector<void *> addresses;
        StretchEngine *e = nullptr;
        {
            Tracking tracking;
            e = NewPlaced(setUp);
            // Read before the vectors are filled: they allocate while tracking is on, so their own
            // blocks land at index total and beyond, outside the copied range.
            total = gTracker.attempts;
            sizes.assign(gTracker.sizes, gTracker.sizes + total);
            addresses.assign(gTracker.allocated, gTracker.allocated + total);
        }
        ASSERT_TRUE(e->isSetUp);
        ASSERT_GT(total, static_cast<long>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(sizes[i], expected[i]) << c.rate << " Hz, " << c.channels << " channels, allocation " << i;
        EXPECT_EQ(addresses[0], e->decimationBuffer);
        EXPECT_EQ(addresses[1], e->channelSum);
        EXPECT_EQ(addresses[2], e->envelopeMagnitude);
        EXPECT_EQ(addresses[3], e->envelopePhase);
        EXPECT_EQ(addresses[4], e->envelope);
        EXPECT_EQ(addresses[5], e->warpedEnvelope);
        // The semitone table, then the filter's work space of 3 frames and
        // the Welch windows of the frame lengths 4096, 2048 and 1024.
        ASSERT_GE(total, 3);
        // Counted from the end, because the number of blocks between the feeder and this table
        // depends on the channels and bands.
        EXPECT_EQ(sizes[total - 3], 160 * sizeof(float));
        EXPECT_EQ(addresses[total - 3], e->semitoneTable);
        EXPECT_EQ(sizes[total - 2], 3 * frame);
        EXPECT_EQ(addresses[total - 2], e->filterWork);
        EXPECT_EQ(sizes.back(), (4096 + 2048 + 1024) * sizeof(float));
        EXPECT_EQ(addresses.back(), e->welchWindowStorage);
        long processors = 0;
        // Processors are recognised by size alone, so the count holds only while no other block of
        // the set-up has exactly that size.
        for (size_t size : sizes) processors += size == sizeof(BandProcessor);
        EXPECT_EQ(processors, c.channels * e->bandCount);
        Tracking tracking;
        DeletePlaced(e);
        // As many releases as allocations. The vectors declared earlier are destroyed after
        // tracking has ended and do not count.
        EXPECT_EQ(gTracker.releases, total);
    }
}

// Init stopped at the allocation of bandInput: the destructor releases the
// six arrays allocated before it, in its own order, and nothing else.
TEST(EngineAllocation, TeardownAfterStopAtBandInput)
{
    const SetUpCase setUp{"", Path::Constructor, TralvoModeFourBands, TralvoQualityLevel1, 2, 44100.0f};
    // The six arrays before it take indices 0 to 5.
    const long bandInputIndex = 6;
    StretchEngine *e = nullptr;
    std::vector<void *> allocated;
    {
        Tracking tracking(bandInputIndex);
        e = NewPlaced(setUp);
        EXPECT_EQ(gTracker.attempts, bandInputIndex + 1);
        EXPECT_EQ(gTracker.sizes[bandInputIndex], 2 * sizeof(float *));
        allocated.assign(gTracker.allocated, gTracker.allocated + bandInputIndex);
    }
    ASSERT_FALSE(e->isSetUp);
    EXPECT_EQ(e->decimationBuffer, allocated[0]);
    EXPECT_EQ(e->channelSum, allocated[1]);
    EXPECT_EQ(e->envelopeMagnitude, allocated[2]);
    EXPECT_EQ(e->envelopePhase, allocated[3]);
    EXPECT_EQ(e->envelope, allocated[4]);
    EXPECT_EQ(e->warpedEnvelope, allocated[5]);
    EXPECT_EQ(e->bandInput, nullptr);
    EXPECT_EQ(e->primedInput, nullptr);
    EXPECT_EQ(e->outputBuffers, nullptr);
    EXPECT_EQ(e->resamplers, nullptr);
    EXPECT_EQ(e->fourierTransform, nullptr);
    EXPECT_EQ(e->spectrum, nullptr);
    EXPECT_EQ(e->inputFeeder, nullptr);
    EXPECT_EQ(e->bandProcessors, nullptr);
    EXPECT_EQ(e->semitoneTable, nullptr);

    std::vector<void *> released;
    {
        Tracking tracking;
        DeletePlaced(e);
        // Teardown must work when memory is short, so it may not allocate.
        EXPECT_EQ(gTracker.attempts, 0);
        released.assign(gTracker.released, gTracker.released + gTracker.releases);
    }
    // The reverse of the allocation order, from index 5 down to 0.
    const std::vector<void *> expected = {allocated[5], allocated[4], allocated[3],
                                          allocated[2], allocated[1], allocated[0]};
    EXPECT_EQ(released, expected) << "warpedEnvelope, envelope, envelopePhase, envelopeMagnitude, channelSum, "
                                     "decimationBuffer";
}

TEST(EngineAllocation, RefusedArgumentsAllocateNothing)
{
    struct Case {
        float rate;
        long channels;
    } cases[] = {{std::nanf(""), 1}, {44099.9f, 1}, {48000.1f, 1}, {44100.0f, 2}, {44100.0f, 0}, {44100.0f, -3}};
    for (const Case &c : cases) {
        long attempts = 0;
        bool created = false;
        {
            Tracking tracking;
            TralvoHandle a = TralvoCreate(TralvoModeFourBands, TralvoQualityLevel1, c.channels, c.rate, Silence);
            TralvoHandle b = TralvoCreateInterleaved(TralvoModeFourBands, TralvoQualityLevel1, c.channels, c.rate,
                                                     SilenceInterleaved);
            created = a != nullptr || b != nullptr;
            // Zero attempts means the arguments are refused before even the engine object is
            // allocated.
            attempts = gTracker.attempts;
        }
        EXPECT_FALSE(created) << c.rate << " Hz, " << c.channels << " channels";
        EXPECT_EQ(attempts, 0) << c.rate << " Hz, " << c.channels << " channels";
    }
}

// Processing builds the transforms' tables on first use; destruction
// releases those too.
TEST(EngineAllocation, ProcessedEngineReleasesEverything)
{
    for (long mode : {TralvoModeSingleBandLong, TralvoModeElevenBands}) {
        long produced = 0, live = 0, liveBeforeDestroy = 0;
        {
            Tracking tracking;
            TralvoHandle h = TralvoCreate(mode, TralvoQualityLevel1, 1, 44100.0f, Tone);
            // Allocated while tracking, so this buffer counts as live until it is replaced below.
            std::vector<float> out(5000);
            float *channels[1] = {out.data()};
            long t = 0;
            produced = TralvoProcess(channels, 5000, &t, h);
            TralvoReset(true, h);
            produced += TralvoProcess(channels, 5000, &t, h);
            // Move assignment from an empty vector frees the 5000 floats, which leaves only the
            // engine's blocks in the live count that follows.
            out = std::vector<float>();
            liveBeforeDestroy = gTracker.live;
            TralvoDestroy(h);
            live = gTracker.live;
        }
        EXPECT_EQ(produced, 10000) << mode;
        EXPECT_GT(liveBeforeDestroy, 0) << mode;
        EXPECT_EQ(live, 0) << mode;
    }
}

// The destructor waits while a hop runs on another thread, and releases
// nothing before the flag is cleared.
TEST(EngineTeardown, DestructorWaitsForARunningHop)
{
    using Clock = std::chrono::steady_clock;
    const auto delay = std::chrono::milliseconds(200);
    TralvoHandle h = TralvoCreate(TralvoModeFourBands, TralvoQualityLevel1, 1, 44100.0f, Silence);
    ASSERT_NE(h, nullptr);
    StretchEngine *e = static_cast<StretchEngine *>(h);
    // Set by hand to stand for a hop in progress, which is what the destructor has to wait for.
    e->isProcessing.store(true);
    // Stays at -1 if the thread never takes its reading, which the check against 0 would catch.
    std::atomic<long> releasedWhileRunning{-1};
    Clock::time_point clearedAt;
    // Started before tracking begins, so the blocks std::thread needs are not counted, and the new
    // thread has its own flag, which is off.
    std::thread hop([&] {
        std::this_thread::sleep_for(delay);
        releasedWhileRunning = gTracker.releases.load();
        clearedAt = Clock::now();
        // The last use of e: once the flag is clear the destructor may go on and free the engine.
        // Both readings are therefore taken before it.
        e->isProcessing.store(false);
    });
    Clock::time_point start, end;
    long released = 0;
    {
        Tracking tracking;
        start = Clock::now();
        TralvoDestroy(h);
        end = Clock::now();
        released = gTracker.releases;
    }
    // Joined before clearedAt is read, because it is a plain variable written by the other thread.
    hop.join();
    EXPECT_EQ(releasedWhileRunning, 0);
    EXPECT_GT(released, 20);
    EXPECT_GE(end - start, delay);
    EXPECT_GE(end, clearedAt);
}
