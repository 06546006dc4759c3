// Nothing allocates while processing: from just before the first process
// call to just after the last, across a clearing reset and a second stream,
// no operator new and no malloc-family call is made, in every mode, with a
// formant factor, spectral bands and the pitch correction.
//
// This binary replaces the global operator new and delete and is linked
// with --wrap for malloc, calloc, realloc, free, posix_memalign and
// aligned_alloc, so that every call the library's objects make goes
// through the counters below. Under AddressSanitizer, which takes over the
// allocator, the test skips.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "engine/StretchEngine.h"
#include "tralvo.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRALVO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Kept inside its own #if because a preprocessor without __has_feature could not parse the call,
// even behind a defined() test on the same line.
#define TRALVO_TEST_SANITIZED 1
#endif
#endif
#ifndef TRALVO_TEST_SANITIZED
// Always defined as 0 or 1, so the tests can use it in an ordinary if and their bodies compile in
// either build.
#define TRALVO_TEST_SANITIZED 0
#endif

namespace {

// Gates the counter, so allocations by the test framework and the set-up outside the measured
// stretch are not counted.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

// Relaxed order is enough: the counter is a plain total that guards no other data. Being atomic,
// it would also count calls from other threads correctly.
void Count()
{
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
// With the linker's --wrap option, references to malloc go to __wrap_malloc, and __real_malloc
// names the allocator's own function. The names must match exactly, hence the C linkage. The
// wrappers have to call the __real_ forms, since a plain malloc in here would come back to the
// wrapper.
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *p, size_t size);
void __real_free(void *p);
int __real_posix_memalign(void **p, size_t alignment, size_t size);
void *__real_aligned_alloc(size_t alignment, size_t size);

void *__wrap_malloc(size_t size)
{
    Count();
    return __real_malloc(size);
}
void *__wrap_calloc(size_t count, size_t size)
{
    Count();
    return __real_calloc(count, size);
}
// Counts once per call, whether the block grows, shrinks or moves.
void *__wrap_realloc(void *p, size_t size)
{
    Count();
    return __real_realloc(p, size);
}
void __wrap_free(void *p)
{
    // Freeing counts as well, so releasing memory while processing fails the test just as
    // allocating does. A free of null does nothing and is left out.
    if (p != nullptr) Count();
    __real_free(p);
}
int __wrap_posix_memalign(void **p, size_t alignment, size_t size)
{
    Count();
    return __real_posix_memalign(p, alignment, size);
}
void *__wrap_aligned_alloc(size_t alignment, size_t size)
{
    Count();
    return __real_aligned_alloc(alignment, size);
}
}

namespace {

// Shared by the operator new forms below. It calls the __real_ functions directly, so one new adds
// one to the count instead of being counted again by the malloc wrapper.
void *NewBlock(size_t size, size_t alignment, bool nothrow)
{
    Count();
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null.
    if (size == 0) size = 1;
    void *p = nullptr;
    // The forms without an alignment pass 0 and take this branch, as does any alignment that
    // malloc already guarantees.
    if (alignment <= alignof(std::max_align_t))
        p = __real_malloc(size);
    else if (__real_posix_memalign(&p, alignment, size) != 0)
        p = nullptr;
    if (p == nullptr && !nothrow) throw std::bad_alloc();
    return p;
}

// One release for all the forms of delete, because free accepts blocks from both malloc and
// posix_memalign.
void DeleteBlock(void *p)
{
    if (p == nullptr) return;
    Count();
    __real_free(p);
}

}  // namespace

// All these forms are replaced together, so a block from any new is released by the matching free.
// The size and alignment given to delete are not needed for that.
void *operator new(size_t size) { return NewBlock(size, 0, false); }
void *operator new[](size_t size) { return NewBlock(size, 0, false); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return NewBlock(size, 0, true); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return NewBlock(size, 0, true); }
void *operator new(size_t size, std::align_val_t a) { return NewBlock(size, (size_t)a, false); }
void *operator new[](size_t size, std::align_val_t a) { return NewBlock(size, (size_t)a, false); }
void operator delete(void *p) noexcept { DeleteBlock(p); }
void operator delete[](void *p) noexcept { DeleteBlock(p); }
void operator delete(void *p, size_t) noexcept { DeleteBlock(p); }
void operator delete[](void *p, size_t) noexcept { DeleteBlock(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { DeleteBlock(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { DeleteBlock(p); }
void operator delete(void *p, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete[](void *p, std::align_val_t) noexcept { DeleteBlock(p); }

namespace {

// One engine configuration. The name becomes the test name, so it must be unique and a valid
// identifier part; bandLimit comes last with a default, so most rows can omit it.
struct Setting {
    const char *name;
    long mode;
    long quality;
    int channels;
    double stretch, pitch, formant;
    int timeDomain;  // property 103, -1 for the mode's default
    bool correct;
    bool bandLimit = false;
};

// A tone with a vibrato and a click every 0.2 s, channel c a fifth above.
struct Source {
    long position = 0;
    long frames = 0;
    int channels = 1;
};

float Sample(long i, int c)
{
    const double t = (double)i / 44100.0;
    const double f = 220.0 * (c == 0 ? 1.0 : 1.5) * (1.0 + 0.01 * std::sin(2 * M_PI * 4 * t));
    double v = 0.4 * std::sin(2 * M_PI * f * t) + 0.1 * std::sin(4 * M_PI * f * t);
    if (i % 8820 < 2) v += 0.5;
    return (float)v;
}

// Runs inside the measured stretch, so it must not allocate either; it writes straight into the
// engine's buffers.
long Read(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < s->frames; ++n, ++s->position)
        for (int c = 0; c < s->channels; ++c) channels[c][n] = Sample(s->position, c);
    return n;
}

void PrintTo(const Setting &s, std::ostream *os)
{
    *os << s.name;
}

// Streams `frames` input frames to their end with host calls of varying
// size into `buffer` (room for two channels of 5000 frames).
void Stream(StretchEngine *e, int channels, long frames, std::vector<float> &buffer)
{
    Source source;
    source.frames = frames;
    source.channels = channels;
    // Planes start 5000 frames apart, so no call size below may exceed 5000. A mono stream leaves
    // the second pointer null.
    float *pointers[2] = {buffer.data(), channels > 1 ? buffer.data() + 5000 : nullptr};
    // Sizes from a single frame to almost the full plane, in a fixed cycle, so the engine meets
    // both many tiny calls and requests far larger than the one before.
    const long sizes[] = {1, 512, 4999, 77, 2048};
    for (long call = 0; call < 100000; ++call)
        if (TralvoProcess(pointers, sizes[call % 5], &source, e) == 0) break;
}

class NoAllocation : public ::testing::TestWithParam<Setting> {};

// Streams three times with the counter running: configured, again after a clearing reset with the
// settings reapplied, and once more after a reset that passes false, without reapplying them.
TEST_P(NoAllocation, WhileProcessing)
{
    if (TRALVO_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer owns the allocator";
    const Setting &s = GetParam();
    // Owned by this test until TralvoDestroy at the end. Built directly from the engine class, so
    // isSetUp has to be checked here.
    StretchEngine *e = new StretchEngine(s.mode, s.quality, s.channels, 44100.0f, StretchEngine::OverlapFor(s.quality),
                                         Read);
    ASSERT_TRUE(e->isSetUp);
    // Runs once before counting starts and once inside the measured stretch, so the setters
    // themselves must not allocate.
    auto configure = [&] {
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, s.stretch, e), 0);
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchFactor, s.pitch, e), 0);
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyFormantFactor, s.formant, e), 0);
        // A negative value skips the call and leaves the mode's default in place, while 0 is a
        // real setting and is passed on.
        if (s.timeDomain >= 0) {
            EXPECT_EQ(TralvoSetProperty(TralvoPropertyTimeDomainOnly, s.timeDomain, e), 0);
        }
        if (s.correct) {
            EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchCorrection, 1, e), 0);
        }
        EXPECT_EQ(TralvoSetBandLimit(s.bandLimit, e), 0);
    };
    configure();
    // Allocated before the counter is switched on, because the vector's own memory would otherwise
    // be counted.
    std::vector<float> buffer(2 * 5000);
    gAllocations = 0;
    gCounting = true;
    Stream(e, s.channels, 30000, buffer);
    TralvoReset(true, e);
    configure();
    Stream(e, s.channels, 20000, buffer);
    TralvoReset(false, e);
    Stream(e, s.channels, 10000, buffer);
    // Switched off before the check below, since reporting a failure allocates.
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0) << s.name;
    TralvoDestroy(e);
}

// The counters see the library's allocations: creation allocates.
TEST(NoAllocationCounters, SeeCreation)
{
    // Guards the test above: if the wrappers or the replaced operators were not linked in, its
    // count would stay 0 and it would pass without proving anything.
    if (TRALVO_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer owns the allocator";
    gAllocations = 0;
    gCounting = true;
    TralvoHandle h = TralvoCreate(TralvoModeFourBands, TralvoQualityLevel1, 1, 44100.0f, Read);
    gCounting = false;
    // A count above 10 shows that the counters reach the engine's internal buffers and not just a
    // stray call or two.
    EXPECT_GT(gAllocations.load(), 10);
    TralvoDestroy(h);
}

// clang-format off
const Setting kSettings[] = {
    {"m200",                200, 301, 1, 1.5, 1.0, 1.0, -1, false},
    {"m200_formant",        200, 300, 1, 1.0, 1.2, 1.3, -1, false},
    {"m200_correct",        200, 301, 1, 1.2, 1.0, 1.0, -1, true},
    {"m201",                201, 301, 1, 1.5, 1.0, 1.0, -1, false},
    {"m201_formant",        201, 302, 1, 0.8, 1.3, 0.75, -1, false},
    {"m201_correct",        201, 300, 1, 1.0, 1.0, 1.0, -1, true},
    {"m201_correct_formant", 201, 303, 2, 1.3, 1.0, 1.25, -1, true},
    {"m201_spectral",       201, 301, 1, 1.5, 0.8, 1.0, 0, false},
    {"m202",                202, 300, 1, 1.5, 1.2, 1.0, -1, false},
    {"m203",                203, 301, 2, 1.5, 1.0, 1.0, -1, false},
    {"m203_formant",        203, 303, 1, 1.0, 0.9, 1.4, -1, false},
    {"m203_spectral",       203, 302, 1, 0.7, 1.0, 1.0, 0, false},
    {"m204",                204, 301, 1, 2.0, 1.0, 1.0, -1, false},
    {"m204_formant_spectral", 204, 300, 1, 1.0, 1.1, 0.8, 0, false},
    {"m205",                205, 301, 1, 1.5, 1.0, 1.0, -1, false},
    {"m205_formant",        205, 300, 2, 1.0, 1.0, 1.5, -1, false},
    {"m201_band_limit",     201, 301, 2, 1.2, 1.5, 1.0, -1, false, true},
    {"m200_band_limit_correct", 200, 301, 1, 1.0, 1.0, 1.0, -1, true, true},
    {"m203_band_limit",     203, 303, 1, 0.8, 3.0, 1.0, -1, false, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Settings, NoAllocation, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting> &info) { return std::string(info.param.name); });

}  // namespace
