#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "input/InputFeeder.h"
#include "test_util.h"

// Array allocations can be made to fail after a given number of successes, so
// that every allocation of Init is seen failing once.
namespace {
int gArrayAllocationsLeft = -1; // -1: never fail

bool TakeArrayAllocation()
{
    if (gArrayAllocationsLeft < 0) return true;
    // The zero test comes before the decrement so that the counter stops at 0. If it fell to -1,
    // failing would switch itself off after one refusal; as it is, refusals continue until the
    // test sets the counter again.
    if (gArrayAllocationsLeft == 0) return false;
    --gArrayAllocationsLeft;
    return true;
}
} // namespace

// Replaces the array form for the whole program, so a test must limit the countdown to the calls
// it wants to fail. A size of 0 is raised to 1 because malloc(0) may return null, which would look
// like a failed allocation.
void *operator new[](std::size_t size)
{
    void *p = TakeArrayAllocation() ? std::malloc(size ? size : 1) : nullptr;
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
// Draws on the same countdown as the throwing form but reports failure as null, so the tests do
// not depend on which of the two forms an allocation uses.
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return TakeArrayAllocation() ? std::malloc(size ? size : 1) : nullptr;
}
// Memory from the operators above comes from malloc, so the array deletes, including the sized and
// nothrow forms, have to be replaced together with them and hand it to free.
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// Input value of absolute frame `frame`, channel `ch`: distinct from silence,
// from every other frame and from the other channels (exact in float below 2^24).
float Ramp(int64_t frame, int64_t ch) { return (float)(frame + 1 + 1000000 * ch); }

// A host that delivers the ramp and records every callback call. The feeder
// appends all n frames of each call, so a call's frames start at the sum of
// the earlier calls' n.
struct Host {
    int64_t channels = 1;
    // An absolute frame position, compared with streamPosition, not a length counted from the
    // first read. For a stream that starts at 300, a value of 5300 leaves 5000 frames to deliver.
    int64_t available = INT64_MAX; // frames before the end of input
    long deliverAtMost = LONG_MAX;
    bool endWithData = false;      // the last delivery writes frames but returns 0
    // Absolute frame at which the next callback call begins. It has to start at the feeder's
    // initial position, or the ramp values would not match the frames the tests expect.
    int64_t streamPosition = 0;
    std::vector<long> asked;
    std::vector<void *> userData;
    int planarCalls = 0;
    int interleavedCalls = 0;
    // Set once a callback finds a nonzero slot in the buffer it was handed, and not cleared by
    // later calls, so one check at the end of a test covers all its fetches.
    bool dirtyOnEntry = false;

    // The callbacks are plain functions, and their user pointer is left free for tests that check
    // it is passed through, so the host is reached through this static instead.
    static Host *active;

    // Takes the smallest of the request, the per-call limit and what remains before the end, then
    // clamps at 0. The clamp matters because streamPosition can pass available: with available
    // 5300 and a position of 5396 the difference is -96, which must become 0 frames.
    long Deliverable(long n) const
    {
        int64_t d = std::min<int64_t>(n, deliverAtMost);
        return (long)std::max<int64_t>(0, std::min<int64_t>(d, available - streamPosition));
    }
    long Finish(long n, long delivered)
    {
        // Decided before streamPosition moves, and with n instead of delivered, since the position
        // advances by the full request even when fewer frames were written. A request of 8192 with
        // 100 delivered still puts the next call at 8192.
        bool last = streamPosition + n >= available;
        streamPosition += n;
        return endWithData && last ? 0 : delivered;
    }
};
Host *Host::active = nullptr;

// The buffers are scanned over all n frames before anything is written, because the ramp itself is
// nonzero and would hide leftovers. Slots from d to n are left untouched, so their silence depends
// on the feeder having cleared them. Finish comes last as it moves the streamPosition the ramp
// values are built from.
long PlanarRamp(float **buffers, long n, void *user)
{
    Host &h = *Host::active;
    ++h.planarCalls;
    h.asked.push_back(n);
    h.userData.push_back(user);
    long d = h.Deliverable(n);
    for (int64_t ch = 0; ch < h.channels; ++ch) {
        for (long i = 0; i < n; ++i)
            if (Bits(buffers[ch][i]) != 0) h.dirtyOnEntry = true;
        for (long i = 0; i < d; ++i) buffers[ch][i] = Ramp(h.streamPosition + i, ch);
    }
    return h.Finish(n, d);
}

// Same sequence as PlanarRamp, but on one buffer of n * channels samples. With two channels, frame
// 3 of channel 1 is sample 3 * 2 + 1 = 7.
long InterleavedRamp(float *samples, long n, void *user)
{
    Host &h = *Host::active;
    ++h.interleavedCalls;
    h.asked.push_back(n);
    h.userData.push_back(user);
    long d = h.Deliverable(n);
    for (long i = 0; i < n * h.channels; ++i)
        if (Bits(samples[i]) != 0) h.dirtyOnEntry = true;
    for (long i = 0; i < d; ++i)
        for (int64_t ch = 0; ch < h.channels; ++ch)
            samples[i * h.channels + ch] = Ramp(h.streamPosition + i, ch);
    return h.Finish(n, d);
}

constexpr float kSentinel = -7.0f;

// Per-channel destination buffers prefilled with kSentinel.
struct Destination {
    std::vector<std::vector<float>> data;
    // Points into the vectors of data, so those must not be resized or replaced while the pointers
    // are in use. Refill overwrites the values in place and keeps them valid.
    std::vector<float *> pointers;
    Destination(int64_t channels, int64_t frames) : data(channels, std::vector<float>(frames, kSentinel))
    {
        for (auto &d : data) pointers.push_back(d.data());
    }
    void Refill()
    {
        for (auto &d : data) std::fill(d.begin(), d.end(), kSentinel);
    }
};

// Expects frames [from, to) of channel `ch` to hold input frames starting at
// `firstFrame` (the ramp, or silence at and after `silenceFrom`).
::testing::AssertionResult HoldsInput(const float *p, int64_t from, int64_t to, int64_t firstFrame,
                                      int64_t ch, int64_t silenceFrom = INT64_MAX)
{
    // Slot i stands for frame firstFrame + i even when from is above 0, so firstFrame belongs to
    // slot 0 of p and not to slot from. Checking slots 192 to 291 with firstFrame 8000 therefore
    // expects frames 8192 to 8291. An empty range succeeds.
    for (int64_t i = from; i < to; ++i) {
        int64_t frame = firstFrame + i;
        float expected = frame < silenceFrom ? Ramp(frame, ch) : 0.0f;
        if (Bits(p[i]) != Bits(expected))
            return ::testing::AssertionFailure() << "slot " << i << " (frame " << frame << ", channel " << ch
                                                 << ") holds " << p[i] << ", expected " << expected;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HoldsValue(const float *p, int64_t from, int64_t to, float value)
{
    for (int64_t i = from; i < to; ++i)
        if (Bits(p[i]) != Bits(value))
            return ::testing::AssertionFailure() << "slot " << i << " holds " << p[i] << ", expected " << value;
    return ::testing::AssertionSuccess();
}

class FeederTest : public ::testing::Test {
protected:
    Host host;
    void SetUp() override { Host::active = &host; }
    void TearDown() override { Host::active = nullptr; }

    // Aligns the host with the new feeder: same channel count, and a stream position equal to the
    // initial position. Other host settings and the recorded calls are left alone, so a test that
    // loops over cases has to assign a fresh Host before calling this.
    std::unique_ptr<InputFeeder> Make(float rate, int64_t channels = 1, bool interleaved = false,
                                      int64_t minimumCapacity = 0, int64_t initialPosition = 0)
    {
        host.channels = channels;
        host.streamPosition = initialPosition;
        auto f = std::make_unique<InputFeeder>(channels, initialPosition, rate, minimumCapacity);
        if (interleaved)
            f->SetInputDataCallbackPtrInterlaced(InterleavedRamp);
        else
            f->SetInputDataCallbackPtr(PlanarRamp);
        return f;
    }

    // Every held frame is the ramp (silence from host.available on), and
    // every slot after the held frames is zero.
    void ExpectWindowHoldsInput(const InputFeeder &f)
    {
        // Slot 0 of the history is frame windowStart, so the held frames fill slots 0 to held - 1.
        // The check takes host.available as the start of silence and so does not suit a host that
        // delivers short before its end.
        int64_t held = f.windowEnd - f.windowStart;
        for (int64_t ch = 0; ch < f.channelCount; ++ch) {
            EXPECT_TRUE(HoldsInput(f.history[ch], 0, held, f.windowStart, ch, host.available));
            EXPECT_TRUE(HoldsValue(f.history[ch], held, f.capacityFrames, 0.0f));
        }
    }
};

// --- set-up -----------------------------------------------------------------

struct SizeCase {
    float rate;
    int64_t minimumCapacity;
    int64_t capacity;
    int64_t readAhead;
    int64_t keep;
};

TEST_F(FeederTest, SizesFollowTheRateAndTheMinimumCapacity)
{
    // At 44100 Hz the capacity is 25000 and the read-ahead 4096; both scale with the rate and are
    // truncated, so 48000 Hz gives 27210 and 4458. The capacity is at least 10000 and at least the
    // requested minimum. The kept part is two thirds of the capacity, rounded down: 27210 gives
    // 18140 and 100001 gives 66667.
    const SizeCase cases[] = {
        {44100.0f, 0, 25000, 4096, 16666},
        {48000.0f, 0, 27210, 4458, 18140},
        {8000.0f, 0, 10000, 743, 6666},          // 4535 raised to the least capacity
        {44100.0f, 20000, 25000, 4096, 16666},   // a smaller minimum keeps the default
        {44100.0f, 60000, 60000, 4096, 40000},
        {48000.0f, 100001, 100001, 4458, 66667},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, minimum " << c.minimumCapacity);
        InputFeeder f(2, 0, c.rate, c.minimumCapacity);
        EXPECT_EQ(Bits(f.sampleRateRatio), Bits((float)((double)c.rate * (1.0 / 44100))));
        EXPECT_EQ(f.capacityFrames, c.capacity);
        EXPECT_EQ(f.readAhead, c.readAhead);
        EXPECT_EQ(f.keepFrames, c.keep);
        EXPECT_TRUE(f.ready);
        EXPECT_FALSE(f.inputEnded);
        EXPECT_EQ(f.planarCallback, nullptr);
        EXPECT_EQ(f.interleavedCallback, nullptr);
        EXPECT_EQ(f.windowStart, 0);
        EXPECT_EQ(f.windowEnd, 0);
        // A second Init on a ready feeder is refused with -6. The buffer checks come after it, so
        // they also show that the refused call left the buffers zeroed.
        EXPECT_EQ(f.Init(), -6);
        for (int64_t ch = 0; ch < 2; ++ch) {
            EXPECT_TRUE(HoldsValue(f.history[ch], 0, c.capacity, 0.0f));
            EXPECT_TRUE(HoldsValue(f.fetchBuffers[ch], 0, c.capacity, 0.0f));
        }
        EXPECT_TRUE(HoldsValue(f.interleavedBuffer, 0, 2 * c.capacity, 0.0f));
    }
}

TEST_F(FeederTest, FailedAllocationLeavesTheFeederInertAndInitCanRetry)
{
    const int allocations = 2 + 2 * 2 + 1; // two arrays of two buffers, the interleaved buffer
    // A budget of k lets k allocations succeed and fails the one after, so 0 to 6 break each of
    // the seven in turn. The last round, k = 7, has enough for all and confirms the count: with a
    // further allocation the feeder would not be ready.
    for (int k = 0; k <= allocations; ++k) {
        SCOPED_TRACE(::testing::Message() << "allocation " << k << " fails");
        gArrayAllocationsLeft = k;
        InputFeeder f(2, 0, 44100.0f);
        // Lifted right after construction so that the failure stays confined to the feeder and
        // cannot reach array allocations made by the test framework.
        gArrayAllocationsLeft = -1;
        f.SetInputDataCallbackPtr(PlanarRamp);
        host.channels = 2;
        Destination d(2, 16);
        if (k == allocations) {
            EXPECT_TRUE(f.ready);
            continue;
        }
        EXPECT_FALSE(f.ready);
        EXPECT_EQ(f.ReadFrames(d.pointers.data(), 16, 0, nullptr), -5);
        // The retry gets the same budget and must fail as well, which shows that Init starts over.
        // If the constructor's arrays were kept, a budget of 4 would be enough for the 3 still
        // needed.
        gArrayAllocationsLeft = k;
        EXPECT_EQ(f.Init(), -108);
        gArrayAllocationsLeft = -1;
        EXPECT_FALSE(f.ready);
        EXPECT_EQ(f.Init(), 0);
        EXPECT_EQ(f.ReadFrames(d.pointers.data(), 16, 0, nullptr), 16 + 4096);
        EXPECT_TRUE(HoldsInput(d.data[1].data(), 0, 16, 0, 1));
        // The read moved the host to frame 16 + 4096 = 4112, while the next feeder starts at 0.
        // Assigning in place keeps the object's address, so Host::active stays valid.
        host = Host();
    }
    EXPECT_TRUE(host.asked.empty());
}

TEST_F(FeederTest, InstallersRefuseNullAndKeepTheOldCallback)
{
    // Each installer is given null twice, before and after a real callback is stored, because
    // keeping the old value has to hold for an empty pointer as well as for a set one.
    InputFeeder f(1, 0, 44100.0f);
    EXPECT_EQ(f.SetInputDataCallbackPtr(nullptr), -1);
    EXPECT_EQ(f.planarCallback, nullptr);
    EXPECT_EQ(f.SetInputDataCallbackPtr(PlanarRamp), 0);
    EXPECT_EQ(f.SetInputDataCallbackPtr(nullptr), -1);
    EXPECT_EQ(f.planarCallback, PlanarRamp);
    EXPECT_EQ(f.SetInputDataCallbackPtrInterlaced(nullptr), -1);
    EXPECT_EQ(f.interleavedCallback, nullptr);
    EXPECT_EQ(f.SetInputDataCallbackPtrInterlaced(InterleavedRamp), 0);
    EXPECT_EQ(f.SetInputDataCallbackPtrInterlaced(nullptr), -1);
    EXPECT_EQ(f.interleavedCallback, InterleavedRamp);
}

// --- results of the first steps, in their order ------------------------------

struct StepCase {
    const char *name;
    bool ready;
    bool nullDestinations;
    bool callback;
    int64_t count;
    uint64_t position;
    int64_t expected;
};

TEST_F(FeederTest, EarlyStepsReturnInTheirOrder)
{
    // The window starts at 1000, so position 999 is before it.
    const StepCase cases[] = {
        {"not ready before count 0", false, true, false, 0, 999, -5},
        {"count 0 before null destinations", true, true, false, 0, 999, 0},
        {"null destinations before no callback", true, true, false, 10, 999, -1},
        {"no callback before position", true, false, false, 10, 999, -3},
        {"position before the window", true, false, true, 10, 999, -4},
        {"first frame of the stream", true, false, true, 10, 1000, 10 + 4096},
    };
    // Most rows break several conditions at once, and the result tells which is tested first. The
    // row with count 0 also has null destinations, no callback and a position before the window,
    // yet returns 0. Refused reads must neither call the host nor write to the destination.
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        host = Host();
        auto f = Make(44100.0f, 1, false, 0, 1000);
        if (!c.callback) f->planarCallback = nullptr;
        f->ready = c.ready;
        Destination d(1, 16);
        int64_t result = f->ReadFrames(c.nullDestinations ? nullptr : d.pointers.data(), c.count, c.position, nullptr);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(host.asked.size(), c.expected > 0 ? 1u : 0u);
        if (c.expected > 0) EXPECT_TRUE(HoldsInput(d.data[0].data(), 0, 10, 1000, 0));
        else EXPECT_TRUE(HoldsValue(d.data[0].data(), 0, 16, kSentinel));
        // The flag was forced by hand while the feeder still holds its buffers, so it is set back
        // to match them before the feeder is destroyed at the end of the round.
        f->ready = true;
    }
}

// --- fetching -----------------------------------------------------------------

struct RateCase {
    float rate;
    int64_t readAhead;
};

class FeederRateTest : public FeederTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FeederRateTest, FirstReadFetchesOnceAndLaterReadsCopy)
{
    const RateCase c = GetParam();
    auto f = Make(c.rate, 2);
    Destination d(2, 4096);
    // A read that fetches returns what the callback returned, here the shortfall of 4096 plus the
    // read-ahead (8554 at 48000 Hz), and not the number of frames copied.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 0, nullptr), 4096 + c.readAhead);
    EXPECT_EQ(host.asked, std::vector<long>{(long)(4096 + c.readAhead)});
    EXPECT_EQ(f->windowStart, 0);
    EXPECT_EQ(f->windowEnd, 4096 + c.readAhead);
    for (int64_t ch = 0; ch < 2; ++ch) EXPECT_TRUE(HoldsInput(d.data[ch].data(), 0, 4096, 0, ch));

    // Frames 1000 to 5095 are already in the window, so nothing is fetched and the result is the
    // number of frames copied.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 1000, nullptr), 4096);
    EXPECT_EQ(host.asked.size(), 1u);
    for (int64_t ch = 0; ch < 2; ++ch) EXPECT_TRUE(HoldsInput(d.data[ch].data(), 0, 4096, 1000, ch));
    ExpectWindowHoldsInput(*f);
    EXPECT_FALSE(host.dirtyOnEntry);
}

INSTANTIATE_TEST_SUITE_P(Rates, FeederRateTest, ::testing::Values(RateCase{44100.0f, 4096}, RateCase{48000.0f, 4458}));

TEST_F(FeederTest, ShortDeliveryBecomesSilenceAndTheNextFetchFollowsAllNFrames)
{
    // Each call delivers at most 100 frames, however many are asked for. The window still grows by
    // the full request, the rest being zeros, and the read returns 100 although all 4096
    // destination frames are written.
    host.deliverAtMost = 100;
    auto f = Make(44100.0f);
    Destination d(1, 4096);
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 0, nullptr), 100);
    EXPECT_TRUE(HoldsInput(d.data[0].data(), 0, 100, 0, 0));
    EXPECT_TRUE(HoldsValue(d.data[0].data(), 100, 4096, 0.0f));
    EXPECT_TRUE(HoldsValue(f->history[0], 100, 8192, 0.0f));
    EXPECT_EQ(f->windowEnd, 8192);

    // Frames 8000 .. 8191 are the silence of the first fetch; 8192 on come from the second.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 8000, nullptr), 100);
    // The second read ends at 8000 + 4096 = 12096, which is 3904 frames past windowEnd 8192; the
    // read-ahead of 4096 brings the request to 8000.
    EXPECT_EQ(host.asked, (std::vector<long>{8192, 8000}));
    EXPECT_TRUE(HoldsValue(d.data[0].data(), 0, 192, 0.0f));
    EXPECT_TRUE(HoldsInput(d.data[0].data(), 192, 292, 8000, 0));
    EXPECT_TRUE(HoldsValue(d.data[0].data(), 292, 4096, 0.0f));
    EXPECT_FALSE(host.dirtyOnEntry); // the buffer was cleared although the first fetch filled it
}

TEST_F(FeederTest, PlanarCallbackWinsWhenBothAreInstalled)
{
    auto f = Make(44100.0f, 2);
    f->SetInputDataCallbackPtrInterlaced(InterleavedRamp);
    Destination d(2, 64);
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 64, 0, nullptr), 64 + 4096);
    EXPECT_EQ(host.planarCalls, 1);
    EXPECT_EQ(host.interleavedCalls, 0);
}

TEST_F(FeederTest, InterleavedFramesAreSplitIntoChannels)
{
    auto f = Make(44100.0f, 2, true);
    Destination d(2, 4096);
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 0, nullptr), 8192);
    EXPECT_EQ(host.interleavedCalls, 1);
    for (int64_t ch = 0; ch < 2; ++ch) EXPECT_TRUE(HoldsInput(d.data[ch].data(), 0, 4096, 0, ch));
    ExpectWindowHoldsInput(*f);
    EXPECT_FALSE(host.dirtyOnEntry);
}

// --- end of input ---------------------------------------------------------------

struct AfterEndCase {
    uint64_t position;
    int64_t count;
    int64_t expected; // also the frames copied when positive
};

TEST_F(FeederTest, CallbackEndingAtOnceLeavesReadsWithinTheHeldSilence)
{
    host.available = 0;
    auto f = Make(44100.0f, 2);
    Destination d(2, 4096);
    // The callback returns 0, which marks the end, but the window has already grown by the 8192
    // zeroed frames. The read is served from them and returns its count instead of the callback's
    // 0.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 0, nullptr), 4096);
    EXPECT_TRUE(f->inputEnded);
    EXPECT_EQ(f->windowEnd, 8192);
    for (int64_t ch = 0; ch < 2; ++ch) EXPECT_TRUE(HoldsValue(d.data[ch].data(), 0, 4096, 0.0f));

    // After the end the result is the smaller of the count and windowEnd minus the position. It
    // turns negative past the window: 8192 - 8200 = -8. No row may reach the host again.
    const AfterEndCase cases[] = {
        {5000, 3192, 3192}, // ends exactly at windowEnd
        {8102, 100, 90},    // 10 frames past windowEnd: the last 10 keep their contents
        {8192, 10, 0},
        {8200, 10, -8},
        {0, 1, 1},
    };
    for (const AfterEndCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "read of " << c.count << " at " << c.position);
        d.Refill();
        EXPECT_EQ(f->ReadFrames(d.pointers.data(), c.count, c.position, nullptr), c.expected);
        int64_t copied = std::max<int64_t>(0, c.expected);
        for (int64_t ch = 0; ch < 2; ++ch) {
            EXPECT_TRUE(HoldsValue(d.data[ch].data(), 0, copied, 0.0f));
            EXPECT_TRUE(HoldsValue(d.data[ch].data(), copied, 4096, kSentinel));
        }
    }
    EXPECT_EQ(host.asked.size(), 1u);
}

TEST_F(FeederTest, FramesWrittenBeforeTheEndAreKept)
{
    host.available = 100;
    // The callback writes its 100 frames and returns 0 in the same call. The frames must stay in
    // the window, followed by silence from frame 100 on.
    host.endWithData = true;
    auto f = Make(44100.0f);
    Destination d(1, 4096);
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 0, nullptr), 4096);
    EXPECT_TRUE(f->inputEnded);
    EXPECT_TRUE(HoldsInput(d.data[0].data(), 0, 4096, 0, 0, 100));
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 8192, nullptr), 0);
    EXPECT_EQ(host.asked.size(), 1u);
}

TEST_F(FeederTest, ResetReturnsToAnEmptyWindowAndKeepsSettings)
{
    host.available = 300 + 5000;
    auto f = Make(44100.0f, 2, false, 0, 300);
    f->SetReadAhead(1000);
    Destination d(2, 4096);
    // The request is 4096 + 1000 = 5096 frames starting at 300, of which 5000 lie before the end
    // at 5300. The nonzero return means the input has not ended yet, although the window now
    // reaches 5396.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 300, nullptr), 5000);
    // The read during which the host reports the end is still served in full.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 300 + 4096, nullptr), 4096);
    EXPECT_TRUE(f->inputEnded);

    f->Reset();
    EXPECT_EQ(f->windowStart, 300);
    EXPECT_EQ(f->windowEnd, 300);
    EXPECT_FALSE(f->inputEnded);
    EXPECT_EQ(f->readAhead, 1000);
    for (int64_t ch = 0; ch < 2; ++ch) {
        EXPECT_TRUE(HoldsValue(f->history[ch], 0, f->capacityFrames, 0.0f));
        EXPECT_TRUE(HoldsValue(f->fetchBuffers[ch], 0, f->capacityFrames, 0.0f));
    }

    // Reset rewinds the feeder alone. The host has to be put back to frame 300 separately, and
    // with no end of input, for the ramp to line up again.
    host = Host();
    host.channels = 2;
    host.streamPosition = 300;
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 300, nullptr), 4096 + 1000);
    EXPECT_EQ(host.asked, std::vector<long>{4096 + 1000});
    for (int64_t ch = 0; ch < 2; ++ch) EXPECT_TRUE(HoldsInput(d.data[ch].data(), 0, 4096, 300, ch));
}

// A host that resets the feeder from inside its callback (as TralvoReset
// from the input callback does) while a read far into the stream fetches,
// in the single fetch and in chunks: the read that asked belongs to the
// stream before the reset, so it gives silence (and the callback's
// result), and the frames the host delivered after the reset are the new
// stream's first ones.
struct ResetCase {
    int64_t readPosition;
    int64_t readAhead;
};

void PrintTo(const ResetCase &c, std::ostream *os)
{
    *os << "read at " << c.readPosition << ", read-ahead " << c.readAhead;
}

class FeederResetInCallback : public FeederTest, public ::testing::WithParamInterface<ResetCase> {};

InputFeeder *gFeederToReset = nullptr;

long PlanarRampResetting(float **buffers, long n, void *user)
{
    if (gFeederToReset != nullptr) {
        gFeederToReset->Reset();
        gFeederToReset = nullptr;
        Host::active->streamPosition = 0;
    }
    return PlanarRamp(buffers, n, user);
}

TEST_P(FeederResetInCallback, GivesSilenceAndLeavesTheWindowAtTheNewStart)
{
    const ResetCase &c = GetParam();
    auto f = Make(44100.0f);
    f->SetReadAhead(c.readAhead);
    f->SetInputDataCallbackPtr(PlanarRampResetting);
    Destination d(1, 2048);
    ASSERT_GT(f->ReadFrames(d.pointers.data(), 2048, 0, nullptr), 0);
    ASSERT_GT(f->ReadFrames(d.pointers.data(), 2048, (uint64_t)c.readPosition - 20000, nullptr), 0);
    d.Refill();
    gFeederToReset = f.get();
    EXPECT_GT(f->ReadFrames(d.pointers.data(), 2048, (uint64_t)c.readPosition, nullptr), 0);
    EXPECT_TRUE(HoldsValue(d.data[0].data(), 0, 2048, 0.0f));
    EXPECT_EQ(f->windowStart, 0);
    ASSERT_LE(f->windowEnd - f->windowStart, f->capacityFrames);
    d.Refill();
    ASSERT_EQ(f->ReadFrames(d.pointers.data(), 2048, 0, nullptr), 2048);
    EXPECT_TRUE(HoldsInput(d.data[0].data(), 0, 2048, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Reads, FeederResetInCallback,
                         ::testing::Values(ResetCase{200000, 4096}, ResetCase{200000, 0}, ResetCase{31000, 4096}));

// --- compaction and chunks ------------------------------------------------------

TEST_F(FeederTest, CompactionKeepsExactlyKeepFramesWithZerosBehind)
{
    auto f = Make(44100.0f, 2);
    Destination d(2, 4096);
    f->ReadFrames(d.pointers.data(), 4096, 0, nullptr);
    // The read ends at 12570, which is 4378 frames past 8192; with the read-ahead that makes 8474.
    // A window of exactly keepFrames is not compacted, so windowStart stays at 0.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 8474, nullptr), 8474); // fills to exactly 16666
    EXPECT_EQ(f->windowStart, 0);
    EXPECT_EQ(f->windowEnd, 16666);

    // The request of 100 + 4096 takes windowEnd to 20862, above the 16666 frames kept, so the
    // oldest 4196 are dropped and windowStart becomes 4196.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 100, 16666, nullptr), 4196);
    EXPECT_EQ(host.asked, (std::vector<long>{8192, 8474, 4196}));
    EXPECT_EQ(f->windowStart, 4196);
    EXPECT_EQ(f->windowEnd, 4196 + 16666);
    for (int64_t ch = 0; ch < 2; ++ch) EXPECT_TRUE(HoldsInput(d.data[ch].data(), 0, 100, 16666, ch));
    ExpectWindowHoldsInput(*f);

    d.Refill();
    // Frame 4195 is the last one dropped and 4196 the first one kept, so these two reads pin both
    // sides of the new boundary.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 10, 4195, nullptr), -4);
    EXPECT_TRUE(HoldsValue(d.data[0].data(), 0, 4096, kSentinel));
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 10, 4196, nullptr), 10);
    EXPECT_TRUE(HoldsInput(d.data[1].data(), 0, 10, 4196, 1));
}

struct JumpCase {
    const char *name;
    bool interleaved;
    int64_t minimumCapacity;
    int64_t available;
    std::vector<long> asked; // after the first read of 4096 at 0
    int64_t result;
    int64_t windowStart;
    int64_t windowEnd;
};

class FeederJumpTest : public FeederTest, public ::testing::WithParamInterface<JumpCase> {};

// A read of 4096 at 50000 after the window [0, 8192): 45904 frames short. At
// 44100 Hz one fetch of 50000 does not fit the 16808 free slots, so it goes in
// chunks of 25000 - 16666 = 8334 frames; the last asks for the remaining
// shortfall 4234 plus the read-ahead.
TEST_P(FeederJumpTest, LargeJumpFetchesInChunks)
{
    const JumpCase &c = GetParam();
    host.available = c.available;
    auto f = Make(44100.0f, 2, c.interleaved, c.minimumCapacity);
    Destination d(2, 4096);
    int token = 0;
    f->ReadFrames(d.pointers.data(), 4096, 0, &token);
    // Clears the request log but not userData, so the token check below covers the priming read as
    // well as the jump.
    host.asked.clear();
    d.Refill();

    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 50000, &token), c.result);
    EXPECT_EQ(host.asked, c.asked);
    EXPECT_EQ(f->windowStart, c.windowStart);
    EXPECT_EQ(f->windowEnd, c.windowEnd);
    for (void *seen : host.userData) EXPECT_EQ(seen, &token);
    // A positive result is the size of the last fetch and not the number of frames copied, so the
    // copied length is set separately. With a negative result the destination must still hold the
    // sentinel throughout.
    int64_t copied = c.result > 0 ? 4096 : 0;
    for (int64_t ch = 0; ch < 2; ++ch) {
        EXPECT_TRUE(HoldsInput(d.data[ch].data(), 0, copied, 50000, ch));
        EXPECT_TRUE(HoldsValue(d.data[ch].data(), copied, 4096, kSentinel));
    }
    ExpectWindowHoldsInput(*f);
    EXPECT_FALSE(host.dirtyOnEntry);

    // No callback call after the end; a read just before the window is refused.
    size_t calls = host.asked.size();
    // The wide window drops nothing and keeps windowStart at 0, so it has no earlier frame to ask
    // for.
    if (f->windowStart > 0) {
        EXPECT_EQ(f->ReadFrames(d.pointers.data(), 1, (uint64_t)f->windowStart - 1, &token), -4);
    }
    if (f->inputEnded) {
        EXPECT_LT(f->ReadFrames(d.pointers.data(), 4096, 60000, &token), 0);
    }
    EXPECT_EQ(host.asked.size(), calls);
}

// Five chunks of 8334 cover 41670 of the 45904 missing frames, leaving 4234; with the read-ahead
// of 4096 the sixth asks for 8330. Together they make 50000, the size of the single fetch in the
// wide window.
const std::vector<long> kChunks = {8334, 8334, 8334, 8334, 8334, 8330};

INSTANTIATE_TEST_SUITE_P(
    Jumps, FeederJumpTest,
    ::testing::Values(
        JumpCase{"planar", false, 0, INT64_MAX, kChunks, 8330, 58192 - 16666, 58192},
        JumpCase{"interleaved", true, 0, INT64_MAX, kChunks, 8330, 58192 - 16666, 58192},
        // Input ends after 30000 frames: the fourth chunk reports the end and
        // the window stops at 8192 + 4 × 8334 = 41528, before the read.
        JumpCase{"ending", false, 0, 30000, {8334, 8334, 8334, 8334}, 41528 - 50000, 41528 - 16666, 41528},
        // A window of 100000 frames has room for the single fetch of 50000.
        JumpCase{"wide window", false, 100000, INT64_MAX, {50000}, 50000, 0, 58192}),
    [](const ::testing::TestParamInfo<JumpCase> &info) {
        // Test names may hold only letters, digits and underscores, so the space in "wide window"
        // has to be replaced.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(FeederTest, SingleFetchUpToTheCapacityWhenItFits)
{
    // Empty window, read of 4096 at 20000: shortfall 24096, n = min(28192, 25000)
    // fits the whole buffer and covers the shortfall, so it stays one call.
    auto f = Make(44100.0f);
    Destination d(1, 4096);
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 20000, nullptr), 25000);
    EXPECT_EQ(host.asked, std::vector<long>{25000});
    // Compaction runs before the copy and drops frames 0 to 8333. The read from 20000 to 24095
    // lies in the part that is kept, so it still succeeds.
    EXPECT_EQ(f->windowStart, 25000 - 16666);
    EXPECT_TRUE(HoldsInput(d.data[0].data(), 0, 4096, 20000, 0));
    ExpectWindowHoldsInput(*f);
}

// --- read-ahead -------------------------------------------------------------------

struct ReadAheadCase {
    float rate;
    int64_t set;
    int64_t stored;
    int64_t readBack;
};

TEST_F(FeederTest, ReadAheadIsLimitedAndConvertedInSinglePrecision)
{
    // The value set is limited to 0 to 4096, scaled by the rate ratio and truncated; reading it
    // back divides and truncates again. A round trip can therefore lose a frame: 4096 is stored as
    // 4458 at 48000 Hz and reads back as 4095.
    const ReadAheadCase cases[] = {
        // 1000 × 1.0884354 = 1088.4 -> 1088; 1088 / 1.0884354 = 999.6 -> 999
        {48000.0f, 1000, 1088, 999},
        {48000.0f, 5000, 4458, 4095},
        {48000.0f, 4096, 4458, 4095},
        {48000.0f, -3, 0, 0},
        {44100.0f, 1000, 1000, 1000},
        {44100.0f, 4097, 4096, 4096},
    };
    for (const ReadAheadCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.set);
        InputFeeder f(1, 0, c.rate);
        EXPECT_EQ(f.SetReadAhead(c.set), c.stored);
        EXPECT_EQ(f.readAhead, c.stored);
        EXPECT_EQ(f.GetReadAhead(), c.readBack);
    }
    InputFeeder initial(1, 0, 48000.0f);
    EXPECT_EQ(initial.GetReadAhead(), 4095);
}

TEST_F(FeederTest, ZeroReadAheadFetchesTheShortfallAlone)
{
    auto f = Make(48000.0f);
    f->SetReadAhead(-3);
    Destination d(1, 4096);
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 0, nullptr), 4096);
    // With no read-ahead the window ends at 4096 after the first read. This one ends at 8096, so
    // the request is the bare shortfall of 4000.
    EXPECT_EQ(f->ReadFrames(d.pointers.data(), 4096, 4000, nullptr), 4000);
    EXPECT_EQ(host.asked, (std::vector<long>{4096, 4000}));
}

// --- reads beyond the limits ---------------------------------------------------------

struct LimitCase {
    const char *name;
    bool primed;   // a first read of 4096 at 0 has filled [0, 8192)
    bool ended;    // ... and the host ended the input at once
    uint64_t position;
    int64_t count;
    int64_t expected;
    int64_t copied;
    std::vector<long> asked; // after priming
};

TEST_F(FeederTest, ReadsBeyondTheLimitsTouchNothingOutsideTheBuffers)
{
    // The largest position that still fits the signed range, used to build sums that leave it. A
    // read of 50 at top - 4096 - 49 ends at top - 4095, and adding the read-ahead of 4096 passes
    // the limit by exactly one.
    const uint64_t top = (uint64_t)INT64_MAX;
    const LimitCase cases[] = {
        // count + readAhead = 16666 fits; one more frame and the compaction
        // discards frame 0 of the read.
        {"count at the keep limit", false, false, 0, 12570, 16666, 12570, {16666}},
        {"count one past the keep limit", false, false, 0, 12571, -4, 0, {16667}},
        {"whole kept window from an empty one", false, false, 0, 16666, -4, 0, {20762}},
        // Chunks of 8334 from windowEnd 8192 until 24858 is reached; the second
        // compaction moves windowStart to 8194.
        {"kept window read at windowEnd", true, false, 8192, 16666, -4, 0, {8334, 8334}},
        {"count above keepFrames", true, false, 8192, 16667, -1, 0, {}},
        {"count above the capacity", true, false, 0, 30000, -1, 0, {}},
        {"largest count", true, false, 0, INT64_MAX, -1, 0, {}},
        {"negative count within the window", true, false, 100, -5, -5, 0, {}},
        {"negative count needing a fetch", true, false, 20000, -5, -1, 0, {}},
        {"position past the signed range", true, false, top + 1, 1, -1, 0, {}},
        {"largest position", true, false, UINT64_MAX, 1, -1, 0, {}},
        {"end of the read overflows", true, false, top - 100, 50, -1, 0, {}},
        {"read-ahead past the signed range", true, false, top - 4096 - 49, 50, -1, 0, {}},
        {"largest count after the end", true, true, 100, INT64_MAX, 8092, 8092, {}},
        {"count above the capacity after the end", true, true, 0, 30000, 8192, 8192, {}},
        {"largest position after the end", true, true, UINT64_MAX, 1, -1, 0, {}},
        {"negative count past windowEnd after the end", true, true, 9000, -5, 8192 - 9000, 0, {}},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        host = Host();
        // Has to be set after the host is replaced and before the priming read, since it is that
        // read's callback which reports the end.
        if (c.ended) host.available = 0;
        auto f = Make(44100.0f, 2);
        // Larger than the feeder's capacity of 25000, so the sentinel check can show where writing
        // stopped even for the rows that ask for 30000 frames.
        Destination d(2, 30000);
        if (c.primed) f->ReadFrames(d.pointers.data(), 4096, 0, nullptr);
        host.asked.clear();
        d.Refill();
        // Taken after priming, so that a read which made no callback call can be shown to leave
        // the window where it was. Reads that did fetch may move it even when they return -4,
        // because the compaction has already happened by then.
        const int64_t start = f->windowStart, end = f->windowEnd;

        EXPECT_EQ(f->ReadFrames(d.pointers.data(), c.count, c.position, nullptr), c.expected);
        EXPECT_EQ(host.asked, c.asked);
        if (c.asked.empty()) {
            EXPECT_EQ(f->windowStart, start);
            EXPECT_EQ(f->windowEnd, end);
        }
        for (int64_t ch = 0; ch < 2; ++ch) {
            const float *out = d.data[ch].data();
            // In the ended rows the host delivered no frame, so what is copied is silence; in the
            // others it is the ramp starting at the requested position. The row that is refused
            // for a position above INT64_MAX copies nothing, which leaves the range to compare
            // empty.
            if (c.ended) EXPECT_TRUE(HoldsValue(out, 0, c.copied, 0.0f));
            else EXPECT_TRUE(HoldsInput(out, 0, c.copied, (int64_t)c.position, ch));
            EXPECT_TRUE(HoldsValue(out, c.copied, 30000, kSentinel));
        }
        ExpectWindowHoldsInput(*f);
    }
}

} // namespace
