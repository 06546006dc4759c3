/*
 * Turns the bytes of a fuzz input into calls of the public engine functions and compares the
 * answers with a small model of each engine. Run picks an operation; its handler reads the
 * operands, makes the call and checks the outcome. Create puts a handle into a slot together with
 * the model's settings and its flags locked, correctionOn and streamEnded, which later operations
 * update and judge by, so they must change in step with the engine. Process hands the slot's
 * script to the engine as callback data and compares the script's counters with the engine's
 * reports. Creations and processing draw on one time budget.
 */
#include "ApiSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_check.h"

namespace {

// Queries and property calls take nothing from the time budget, so the budget alone would not
// bound a session.
constexpr long kMaxOperations = 200;
// The largest frame count of one process call, and the guard after its buffers.
constexpr long kMaxCallFrames = 16384;
// The guard follows every buffer: one for an interleaved call, one per channel for a planar call.
constexpr long kGuardSamples = 16;
// The estimated time of the calls of one fuzz input is kept within this
// budget (the call that passes it ends the processing), so that the costly
// settings (quality 303 at pitch 10 in the band modes) cost no more per
// input than the others.
constexpr double kBudgetMilliseconds = 100.0;
// Input samples the callbacks write per millisecond.
constexpr double kSamplesPerMillisecond = 50000.0;
// An engine made with an unknown mode or quality is modelled with these two values. The model
// needs known ones, because RunMilliseconds and the creation cost use them as table indices.
constexpr long kFallbackMode = TralvoModeFourBands;
constexpr long kFallbackQuality = TralvoQualityLevel1;
// Both limits are accepted rates. The lower one is also the reference for scaling: run costs and
// the limit of the correction smoothing grow with rate / 44100.
constexpr float kLowestRate = 44100.0f;
constexpr float kHighestRate = 48000.0f;
// 0.1 is rounded to double first and then widened. Where long double is wider, 0.1L is a different
// number, and the stored values are compared exactly.
constexpr long double kLowestFactor = static_cast<long double>(0.1);
constexpr long double kHighestFactor = 10.0L;
constexpr long double kHighestReadAhead = 4096.0L;
constexpr long double kLowestReference = 400.0L;
constexpr long double kHighestReference = 500.0L;
constexpr long double kHighestSmoothing = 20.0L;
// Property 107 is kept as a float scaled by rate / 44100: it may read a
// little above that multiple of its limit.
constexpr long double kScaledFloatSlack = 1.0001L;
// Scaled values run from 0.05 to 12.05 and so reach past both factor limits, 0.1 and 10.
constexpr long double kUniformLow = 0.05L;
constexpr long double kUniformSpan = 12.0L;
// Bit patterns of the host's buffers before a call: a NaN that must be
// overwritten in the frames asked for, another that must stay after them.
constexpr uint32_t kPoisonBits = 0x7fc0dead;
// Poison and guard are both NaNs and differ in their payload. A NaN is unequal even to itself, so
// the checks compare bytes rather than floats.
constexpr uint32_t kGuardBits = 0x7fc0beef;

// Milliseconds of one driver run of one channel at 44100 Hz in the fuzz
// build (measured, the slower of time-domain and spectral), by mode
// (200 .. 205) and quality (300 .. 303), and of a creation by mode.
constexpr double kRunMilliseconds[6][4] = {{0.57, 0.54, 0.52, 0.29}, {0.33, 0.33, 0.32, 0.32},
                                           {2.0, 2.0, 4.7, 6.7},     {2.5, 2.4, 7.2, 10.7},
                                           {4.3, 4.4, 17.5, 27.2},   {8.1, 8.1, 29.6, 45.5}};
// Charged per channel: a two-channel engine of the first mode takes 2 · 8 = 16 of the 100 ms.
constexpr double kCreationMilliseconds[6] = {8.0, 3.0, 6.3, 7.2, 7.7, 10.6};

// Relies on consecutive mode constants. The same property makes the distance from the first mode a
// valid row of the cost tables.
bool known_mode(long mode)
{
    return mode >= TralvoModeSingleBandLong && mode <= TralvoModeElevenBands;
}

bool known_quality(long quality)
{
    return quality >= TralvoQualityLevel0 && quality <= TralvoQualityLevel3;
}

// Both limits count as accepted. A NaN fails both comparisons and counts as refused.
bool rate_accepted(float rate)
{
    return rate >= kLowestRate && rate <= kHighestRate;
}

// The modes in which switching the pitch correction on is expected to succeed; the reference
// frequency and the smoothing depend on it in turn.
bool one_band(long mode)
{
    return mode == TralvoModeSingleBandLong || mode == TralvoModeSingleBandShort;
}

// A known id is not necessarily settable: setting the formant correction is expected to be refused
// even before the lock.
bool known_property(long id)
{
    return id >= TralvoPropertyPitchFactor && id <= TralvoPropertyCorrectionFrequency;
}

// A switch property's reading of a value: nonzero is on, NaN is off.
bool is_on(long double value)
{
    // NaN is unequal to 0, so the first test alone would read it as on.
    return value != 0 && !std::isnan(value);
}

// Below lo gives lo, above hi or NaN gives hi.
long double clamped(long double value, long double lo, long double hi)
{
    // Comparisons with NaN are false, so it passes this line and takes hi on the next.
    if (value < lo) return lo;
    return value <= hi ? value : hi;
}

// NaN has to be caught before clamped, which would turn it into 4096. Otherwise 7.9 gives 7, -3
// gives 0 and 5000 gives 4096.
long double truncated_read_ahead(long double value)
{
    if (std::isnan(value)) return 0.0L;
    return std::trunc(clamped(value, 0.0L, kHighestReadAhead));
}

// Stricter than ==, which takes 0.0 and -0.0 for equal. Two NaNs with different payloads differ
// here, so GetProperty accepts a pair of NaNs separately.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The copy keeps the exact bit pattern; reading the integer through a float pointer would be
// undefined behaviour.
float float_of(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The host's buffers of one process call, planar or interleaved, filled
// with the poison and followed by the guard.
struct HostBuffers {
    // A negative frame count is stored as 0, so a call that is to be refused still gets buffers,
    // made of the guard alone. Three channels of 100 frames give three planar buffers of 116
    // floats or one interleaved buffer of 316.
    HostBuffers(long channels, long frames, bool interleaved)
        : channels(channels), frames(std::max(frames, 0L)), interleaved(interleaved)
    {
        // The parameter hides the field of the same name and may be negative, so the clamped field
        // has to be named through this.
        const long perBuffer = interleaved ? this->frames * channels : this->frames;
        const long count = interleaved ? 1 : channels;
        storage.assign(count, std::vector<float>(perBuffer + kGuardSamples, float_of(kPoisonBits)));
        for (std::vector<float> &buffer : storage) {
            std::fill(buffer.begin() + perBuffer, buffer.end(), float_of(kGuardBits));
            pointers.push_back(buffer.data());
        }
    }

    long Samples() const { return interleaved ? frames * channels : frames; }

    bool GuardIntact() const
    {
        for (const std::vector<float> &buffer : storage)
            for (long i = Samples(); i < Samples() + kGuardSamples; ++i)
                if (std::memcmp(&buffer[i], &kGuardBits, sizeof kGuardBits) != 0) return false;
        return true;
    }

    // Stricter than GuardIntact: even zeros written into the requested frames replace the poison
    // and fail the test.
    bool Untouched() const
    {
        for (const std::vector<float> &buffer : storage)
            for (long i = 0; i < Samples(); ++i)
                if (std::memcmp(&buffer[i], &kPoisonBits, sizeof kPoisonBits) != 0) return false;
        return GuardIntact();
    }

    // The first sample of frames [from, frames) for which `bad` holds, or -1.
    template <typename Bad>
    long FirstFrame(long from, Bad bad) const
    {
        // All channels of a frame are tested before the next frame, so the result is the earliest
        // frame in either layout. With two interleaved channels, channel 1 of frame 3 is sample 3
        // · 2 + 1 = 7.
        for (long f = from; f < frames; ++f)
            for (long c = 0; c < channels; ++c) {
                const float x = interleaved ? storage[0][f * channels + c] : storage[c][f];
                if (bad(x)) return f;
            }
        return -1;
    }

    long channels, frames;
    bool interleaved;
    std::vector<std::vector<float>> storage;
    // Addresses inside storage, one per buffer. They hold as long as the vectors are not resized
    // after construction and the struct is not copied.
    std::vector<float *> pointers;
};

}  // namespace

ApiSession::ApiSession(ByteReader &in) : in(in), budget(kBudgetMilliseconds) {}

// Engines still in their slots when the input runs out are destroyed here.
ApiSession::~ApiSession()
{
    for (Slot &slot : slots) Release(slot);
}

void ApiSession::Run()
{
    // The budget is not tested here. Once it is spent, Afford grants 0 frames and Process skips
    // the calls it would have paid for, while the other operations carry on.
    while (!in.Empty() && operations++ < kMaxOperations) {
        // The remainder gives every byte a meaning, so no input is rejected. Adding or reordering
        // values of Op changes what an existing input does.
        switch (static_cast<Op>(in.Byte() % static_cast<int>(Op::Count))) {
        case Op::Create: Create(); break;
        case Op::Destroy: Destroy(); break;
        case Op::SetProperty: SetProperty(); break;
        case Op::GetProperty: GetProperty(); break;
        case Op::Process: Process(); break;
        case Op::Reset: Reset(); break;
        case Op::Query: Query(); break;
        case Op::Script: Script(); break;
        case Op::Free: Free(); break;
        case Op::SetFactorLive: SetFactorLive(); break;
        default: break;
        }
    }
}

// The residue kSlots stands for no slot, so the null handle gets about the same share of the
// operations as each real slot.
ApiSession::Slot *ApiSession::SlotOf(uint8_t byte)
{
    const int index = byte % (kSlots + 1);
    return index < kSlots ? &slots[index] : nullptr;
}

// No slot and an empty slot both give the null handle, and the handlers expect the same answers
// for both.
TralvoHandle ApiSession::HandleOf(const Slot *slot)
{
    return slot != nullptr ? slot->handle : nullptr;
}

// Serves the traces, where no slot and an empty slot stay distinguishable although the engine
// functions get null for both.
const char *ApiSession::NameOf(const Slot *slot) const
{
    if (slot == nullptr) return "null";
    return slot->handle == nullptr ? (slot == &slots[0] ? "empty 0" : "empty 1") : (slot == &slots[0] ? "0" : "1");
}

// Clearing the handle keeps a later operation or the destructor from destroying the engine twice.
// The slot may be empty; TralvoDestroy then gets null.
void ApiSession::Release(Slot &slot)
{
    TralvoDestroy(slot.handle);
    slot.handle = nullptr;
}

// Picks a table entry, a float taken from the input as it is, or a rate spread over the accepted
// range, where 0 gives 44100 and 65535 gives 48000.
float ApiSession::ReadRate()
{
    const size_t choice = in.Byte() % kRateChoices;
    if (choice < kRawRate) return kRates[choice];
    if (choice == kRawRate) return in.Float();
    return kLowestRate + (kHighestRate - kLowestRate) * static_cast<float>(in.Uint16()) / UINT16_MAX;
}

// One byte selects both the kind of value and the table entry: residues below kValueCount index
// the table, later ones read their own operand from the input.
long double ApiSession::ReadValue()
{
    const size_t choice = in.Byte() % kValueChoices;
    if (choice < kValueCount) return kPropertyValues[choice];
    if (choice == kRawDoubleValue) return static_cast<long double>(in.Double());
    if (choice == kRawLongDoubleValue) return in.LongDouble();
    return kUniformLow + kUniformSpan * static_cast<long double>(in.Uint16()) / UINT16_MAX;
}

// Both operands are read whatever the class, so the operations that follow keep their place in the
// input when the class changes. Small, medium and large counts start at 1, as 0 and negative
// counts have classes of their own.
long ApiSession::ReadFrames(const Slot *slot)
{
    const uint8_t kind = in.Byte();
    const uint16_t amount = in.Uint16();
    switch (static_cast<FramesClass>(kind % static_cast<int>(FramesClass::Count))) {
    case FramesClass::Small: return 1 + amount % 64;
    case FramesClass::Medium: return 1 + amount % 1024;
    case FramesClass::Large: return 1 + amount % kMaxCallFrames;
    case FramesClass::Blocks: {
        // Around a whole number of the engine's nominal blocks.
        const long block = std::max(1L, TralvoGetInputBufferSizeInFrames(HandleOf(slot)));
        // Gives one frame less than, exactly, or one frame more than 1 to 8 blocks. With a block
        // of 512, amount 2 and a high nibble of 4, this is 512 · 3 + 1 - 1 = 1536.
        const long frames = block * (1 + amount % 8) + (kind >> 4) % 3 - 1;
        // Without an engine the block is 1, and 1 · 1 + 0 - 1 would be 0 frames; the lower limit
        // keeps this class positive.
        return std::min(std::max(frames, 1L), kMaxCallFrames);
    }
    case FramesClass::Zero: return 0;
    case FramesClass::Negative: return kNegativeFrames[amount % count_of(kNegativeFrames)];
    default: return kTypicalFrames[amount % count_of(kTypicalFrames)];
    }
}

// ---- Creation ----

void ApiSession::Create()
{
    Slot *slot = SlotOf(in.Byte());
    const auto kind = static_cast<CreateKind>(in.Byte() % static_cast<int>(CreateKind::Count));
    const long mode = pick(in, kModes);
    const long quality = pick(in, kQualities);
    const long channels = pick(in, kChannelCounts);
    const float rate = ReadRate();
    const uint8_t flags = in.Byte();
    // Left after the operands are read, so that a creation without a slot uses up the same bytes
    // as one with a slot.
    if (slot == nullptr) return;
    // The old engine goes before the new one is tried, so a refused creation leaves the slot
    // empty.
    Release(*slot);

    const bool interleaved = kind == CreateKind::Interleaved || kind == CreateKind::MultichannelInterleaved;
    TralvoHandle handle = nullptr;
    if (kind == CreateKind::Planar || kind == CreateKind::Interleaved) {
        handle = interleaved ? TralvoCreateInterleaved(mode, quality, channels, rate, InputScript::InterleavedCallback)
                             : TralvoCreate(mode, quality, channels, rate, InputScript::PlanarCallback);
        // Mode and quality take no part: these two functions accept unknown values, which the
        // multichannel ones refuse.
        const bool accepted = rate_accepted(rate) && channels == 1;
        require((handle != nullptr) == accepted, "TralvoCreate(%ld, %ld, %ld, %.9g) %s", mode, quality, channels,
                rate, handle != nullptr ? "accepted" : "refused");
    } else {
        const bool nullCallback = flags & 1;
        // Starts away from 0, so a successful creation that does not store its result fails the
        // check below.
        long error = 1;
        long *errorOut = flags & 2 ? nullptr : &error;
        handle = interleaved ? TralvoCreateMultichannelInterleaved(
                                   mode, quality, channels, rate,
                                   nullCallback ? nullptr : InputScript::InterleavedCallback, errorOut)
                             : TralvoCreateMultichannel(mode, quality, channels, rate,
                                                        nullCallback ? nullptr : InputScript::PlanarCallback, errorOut);
        const bool refusals[] = {!rate_accepted(rate), channels < 1 || channels > TralvoMaxChannelCount,
                                 !known_mode(mode), !known_quality(quality), nullCallback};
        const long reasons[] = {TralvoErrorSampleRate, TralvoErrorChannelCount, TralvoErrorMode, TralvoErrorQuality,
                                TralvoErrorNullCallback};
        // Several arguments can be wrong at once, and the check does not prescribe which one is
        // reported. With a bad rate and a null callback either of those two reasons passes, but a
        // complaint about a valid mode does not.
        bool refused = false, reasonApplies = false;
        for (int i = 0; i < 5; ++i) {
            refused = refused || refusals[i];
            reasonApplies = reasonApplies || (refusals[i] && error == reasons[i]);
        }
        require((handle == nullptr) == refused, "TralvoCreateMultichannel(%ld, %ld, %ld, %.9g, %s) %s", mode, quality,
                channels, rate, nullCallback ? "null" : "callback", handle != nullptr ? "accepted" : "refused");
        if (errorOut != nullptr)
            require(refused ? reasonApplies : error == 0, "creation refused with reason %ld", error);
    }
    trace("[%s] create kind %d (%ld, %ld, %ld channels, %.9g Hz) -> %s", slot == &slots[0] ? "0" : "1",
          static_cast<int>(kind), mode, quality, channels, rate, handle != nullptr ? "engine" : "null");
    slot->handle = handle;
    if (handle == nullptr) return;
    slot->mode = known_mode(mode) ? mode : kFallbackMode;
    slot->quality = known_quality(quality) ? quality : kFallbackQuality;
    slot->channels = channels;
    slot->rate = rate;
    // Set by the first process call that could be served, cleared by a clearing reset. While it is
    // set, ordinary property calls are expected to be refused.
    slot->locked = false;
    slot->correctionOn = false;
    slot->streamEnded = false;
    // Query compares the script's counts with the engine's, so the two have to start together.
    slot->script.Restart(channels, interleaved);
    // A refused creation has returned by now and costs nothing. The charge may take the budget
    // below 0.
    budget -= kCreationMilliseconds[slot->mode - TralvoModeSingleBandLong] * static_cast<double>(channels);
}

void ApiSession::Destroy()
{
    Slot *slot = SlotOf(in.Byte());
    trace("[%s] destroy", NameOf(slot));
    if (slot == nullptr)
        TralvoDestroy(nullptr);
    else
        Release(*slot);
}

// ---- Properties ----

void ApiSession::SetProperty()
{
    Slot *slot = SlotOf(in.Byte());
    const long id = pick(in, kPropertyIds);
    long double value = ReadValue();
    const bool throughDouble = in.Byte() & 1;
    TralvoHandle handle = HandleOf(slot);

    // Read in full before the call, because a refused setting must leave the other properties
    // alone as well as its own.
    long double before[TralvoPropertyCorrectionFrequency - TralvoPropertyPitchFactor + 1] = {};
    for (long p = TralvoPropertyPitchFactor; p <= TralvoPropertyCorrectionFrequency; ++p)
        before[p - TralvoPropertyPitchFactor] = TralvoGetProperty(p, handle);
    long code;
    if (throughDouble) {
        const double narrow = static_cast<double>(value);
        // The model goes on with the rounded value, since that is what the engine receives; the
        // exact comparison of the reading would otherwise fail for a long double that no double
        // can hold.
        value = static_cast<long double>(narrow);
        code = TralvoSetPropertyDouble(id, narrow, handle);
    } else {
        code = TralvoSetProperty(id, value, handle);
    }
    trace("[%s] set%s %ld = %La -> %ld", NameOf(slot), throughDouble ? " (double)" : "", id, value, code);
    if (handle == nullptr) {
        require(code == 0, "setting property %ld of the null handle returned %ld", id, code);
        return;
    }
    CheckSetResult(*slot, id, value, code);
    if (slot->locked) {
        // A refused value is not stored: every property reads as before (109
        // reads the frequency of the last block's period).
        for (long p = TralvoPropertyPitchFactor; p < TralvoPropertyCorrectionFrequency; ++p)
            require(TralvoGetProperty(p, handle) == before[p - TralvoPropertyPitchFactor],
                    "refused setting of property %ld changed property %ld", id, p);
        return;
    }
    // Must follow CheckSetResult, which judges by the state before the call. The flag follows the
    // value even in a multi-band mode, where the call returns TralvoErrorUnavailable; code that
    // uses the flag therefore also asks one_band.
    if (id == TralvoPropertyPitchCorrection) slot->correctionOn = is_on(value);
    // Also runs after an error code on an unlocked engine. Switching the correction on in a
    // multi-band mode, for example, reports TralvoErrorUnavailable and is still expected to read
    // back as 1.
    CheckStoredValue(*slot, id, value);
}

// A live change between process calls: the three factors at any time, with
// the setter's clamping; the pitch refused while the correction owns it;
// every other id refused; nothing else changes.
void ApiSession::SetFactorLive()
{
    Slot *slot = SlotOf(in.Byte());
    const long id = pick(in, kPropertyIds);
    long double value = ReadValue();
    const bool throughDouble = in.Byte() & 1;
    TralvoHandle handle = HandleOf(slot);
    if (throughDouble) value = static_cast<long double>(static_cast<double>(value));
    const long double before = TralvoGetProperty(id, handle);
    const long code = throughDouble ? TralvoSetFactorLiveDouble(id, static_cast<double>(value), handle)
                                    : TralvoSetFactorLive(id, value, handle);
    trace("[%s] live%s %ld = %La -> %ld", NameOf(slot), throughDouble ? " (double)" : "", id, value, code);
    if (handle == nullptr) {
        require(code == 0, "a live change on the null handle returned %ld", code);
        return;
    }
    const bool factor = id == TralvoPropertyPitchFactor || id == TralvoPropertyStretchFactor ||
                        id == TralvoPropertyFormantFactor;
    // Asks the engine instead of the slot's flag and leaves the mode out, so a correction switch
    // stored in a multi-band mode blocks the pitch as well.
    const bool owned = id == TralvoPropertyPitchFactor && is_on(TralvoGetProperty(TralvoPropertyPitchCorrection, handle));
    // The kind of id is judged before ownership, and the lock plays no part: a live change is
    // expected to work before the first process call and after it.
    const long expected = !factor ? TralvoErrorNotLive : owned ? TralvoErrorCorrectionOwnsPitch : 0;
    require(code == expected, "a live change of property %ld returned %ld, not %ld", id, code, expected);
    if (code == 0)
        CheckStoredValue(*slot, id, value);
    else if (known_property(id) && id != TralvoPropertyCorrectionFrequency)
        require(TralvoGetProperty(id, handle) == before, "a refused live change stored property %ld", id);
}

// Predicts the return code from the slot as it was before the call. The lock is tested first
// because it overrides the rules of the individual properties; an unknown id on an unlocked engine
// falls through to TralvoErrorBadArgument.
void ApiSession::CheckSetResult(const Slot &slot, long id, long double value, long code)
{
    long expected = TralvoErrorBadArgument;
    if (slot.locked && known_property(id)) {
        expected = TralvoErrorUnavailable;
    } else if (slot.locked) {
        // An unknown id once locked: the header names both reasons.
        if (code == TralvoErrorUnavailable) expected = code;
    } else if (id == TralvoPropertyFormantCorrection) {
        expected = TralvoErrorUnavailable;
    } else if (id == TralvoPropertyPitchCorrection) {
        expected = one_band(slot.mode) ? 0 : TralvoErrorUnavailable;
    } else if (id == TralvoPropertyReferenceFrequency || id == TralvoPropertyCorrectionSmoothing ||
               id == TralvoPropertyCorrectionFrequency) {
        // Needs a one-band mode and a correction that is already on: setting the smoothing first
        // and the correction afterwards is expected to refuse the smoothing.
        expected = one_band(slot.mode) && slot.correctionOn ? 0 : TralvoErrorUnavailable;
    } else if (known_property(id)) {
        expected = 0;
    }
    require(code == expected, "setting property %ld to %Lg in mode %ld (%s) returned %ld, not %ld", id, value,
            slot.mode, slot.locked ? "locked" : "at the start", code, expected);
}

void ApiSession::CheckStoredValue(const Slot &slot, long id, long double value)
{
    const long double read = TralvoGetProperty(id, slot.handle);
    // Starts as the reading itself, so an id without an exact rule below passes the comparison and
    // is left to the range check. A NaN reading fails even then, being unequal to itself.
    long double expected = read;
    switch (id) {
    case TralvoPropertyPitchFactor:
    case TralvoPropertyStretchFactor:
    case TralvoPropertyFormantFactor: expected = clamped(value, kLowestFactor, kHighestFactor); break;
    case TralvoPropertyTimeDomainOnly:
        // The long single-band mode is expected to read 0 whatever was set.
        expected = slot.mode == TralvoModeSingleBandLong ? 0.0L : (is_on(value) ? 1.0L : 0.0L);
        break;
    case TralvoPropertyInputReadAhead:
        // An exact value is expected at 44100 Hz; at other rates the range check in CheckReadValue
        // has to do.
        if (slot.rate == kLowestRate) expected = truncated_read_ahead(value);
        break;
    case TralvoPropertyPitchCorrection: expected = is_on(value) ? 1.0L : 0.0L; break;
    case TralvoPropertyReferenceFrequency:
        // The reading is expected at double precision, so digits that a long double holds beyond
        // that must be gone.
        expected = static_cast<double>(clamped(value, kLowestReference, kHighestReference));
        break;
    default: break;
    }
    require(read == expected, "property %ld set to %Lg reads %Lg, not %Lg", id, value, read, expected);
    CheckReadValue(slot, id, read);
}

// The range of every readable property.
void ApiSession::CheckReadValue(const Slot &slot, long id, long double value)
{
    // Replaced in every case below. A NaN reading fails whichever case applies, because
    // comparisons with it are false.
    bool inRange = true;
    switch (id) {
    case TralvoPropertyPitchFactor:
    case TralvoPropertyStretchFactor:
    case TralvoPropertyFormantFactor: inRange = value >= kLowestFactor && value <= kHighestFactor; break;
    case TralvoPropertyTimeDomainOnly:
    case TralvoPropertyPitchCorrection: inRange = value == 0.0L || value == 1.0L; break;
    case TralvoPropertyInputReadAhead:
        inRange = value >= 0.0L && value <= kHighestReadAhead && value == std::trunc(value);
        break;
    case TralvoPropertyReferenceFrequency: inRange = value >= kLowestReference && value <= kHighestReference; break;
    case TralvoPropertyCorrectionSmoothing:
        // At 48000 Hz the limit is 20 · 48000 / 44100, about 21.77, before the slack.
        inRange = value >= 0.0L && value <= kHighestSmoothing * slot.rate / kLowestRate * kScaledFloatSlack;
        break;
    case TralvoPropertyFormantCorrection: inRange = value == 0.0L; break;
    case TralvoPropertyCorrectionFrequency:
        inRange = one_band(slot.mode) ? value >= 0.0L : value == 0.0L;
        break;
    default: inRange = value == 0.0L; break;
    }
    require(inRange, "property %ld of a mode %ld engine reads %Lg", id, slot.mode, value);
}

void ApiSession::GetProperty()
{
    Slot *slot = SlotOf(in.Byte());
    const long id = pick(in, kPropertyIds);
    TralvoHandle handle = HandleOf(slot);
    const long double value = TralvoGetProperty(id, handle);
    // Nothing between the two getters can change the engine, so they must agree to the bit once
    // the first is narrowed.
    const double narrow = TralvoGetPropertyDouble(id, handle);
    trace("[%s] get %ld -> %La", NameOf(slot), id, value);
    require(same_bits(narrow, static_cast<double>(value)) || (std::isnan(narrow) && std::isnan(value)),
            "property %ld reads %Lg, through the double getter %g", id, value, narrow);
    if (handle == nullptr)
        require(value == 0.0L && narrow == 0.0, "property %ld of the null handle reads %Lg", id, value);
    else
        CheckReadValue(*slot, id, value);
}

// ---- Processing ----

double ApiSession::RunMilliseconds(const Slot &slot) const
{
    // Scales the table's figure for one channel at 44100 Hz. An entry of 2.0 ms with two channels
    // at 48000 Hz becomes 2.0 · 2 · 48000 / 44100, about 4.35 ms.
    return kRunMilliseconds[slot.mode - TralvoModeSingleBandLong][slot.quality - TralvoQualityLevel0] *
           static_cast<double>(slot.channels) * slot.rate / kLowestRate;
}

// Returns how many of the frames the budget still covers and charges for them in advance. With 10
// ms left, 2 ms per run, 512 frames per run and a locked slot, 5 runs allow 2560 frames. While any
// budget is left at least 1 frame is granted, so the charge can push it below 0; after that the
// answer is 0.
long ApiSession::Afford(const Slot &slot, long frames)
{
    if (budget <= 0.0) return 0;
    // A run yields block / pitch frames, so that a call runs the driver
    // frames / that times on average, once more at the start of a stream;
    // with the correction on the pitch may rise to 10 within the call.
    const long double pitch = TralvoGetProperty(TralvoPropertyPitchFactor, slot.handle);
    // Multiplying by the pitch undoes the division already in the nominal block, so that the worst
    // pitch can take its place. A nominal block of 512 at pitch 1 counts as 512 frames per run, or
    // as 51.2 with the correction on.
    const long double block = TralvoGetInputBufferSizeInFrames(slot.handle) * pitch;
    const long double worstPitch = slot.correctionOn && one_band(slot.mode) ? kHighestFactor : pitch;
    const double framesPerRun = std::max(1.0, static_cast<double>(block / worstPitch));
    const double extraRuns = slot.locked ? 0.0 : 1.0;
    const double run = RunMilliseconds(slot);
    const double runs = std::max(0.0, budget / run - extraRuns);
    const long granted = std::max(1L, static_cast<long>(std::min<double>(frames, runs * framesPerRun)));
    budget -= (static_cast<double>(granted) / framesPerRun + extraRuns) * run;
    return granted;
}

void ApiSession::Process()
{
    Slot *slot = SlotOf(in.Byte());
    const uint8_t flags = in.Byte();
    long frames = ReadFrames(slot);
    const bool interleaved = flags & 1;
    // Bits 1 to 4 all clear mean no buffer, which is one flag byte in sixteen.
    const bool nullBuffer = (flags >> 1) % 16 == 0;
    TralvoHandle handle = HandleOf(slot);
    const bool servable = handle != nullptr && frames > 0 && !nullBuffer;
    // Calls that must be refused are not charged and keep their frame count, negative ones
    // included.
    if (servable) frames = Afford(*slot, frames);
    // The budget is spent, so the call is skipped altogether.
    if (servable && frames == 0) return;

    // The null handle has no channel count; one buffer is enough to show that nothing was written.
    const long channels = handle != nullptr ? slot->channels : 1;
    HostBuffers host(channels, frames, interleaved);
    // Has to be asked before the call, which moves the positions that the answer depends on.
    const long lookahead = TralvoGetInputLookahead(frames, handle);
    InputScript *script = handle != nullptr ? &slot->script : nullptr;
    // The script knows the handle and the lock state for the length of the call, because its
    // callback may reset the engine or set properties from inside.
    if (script != nullptr) script->Enter(handle, slot->locked);
    const long samplesBefore = script != nullptr ? script->samplesWritten : 0;
    const long result = interleaved ? TralvoProcessInterleaved(nullBuffer ? nullptr : host.pointers[0], frames, script, handle)
                                    : TralvoProcess(nullBuffer ? nullptr : host.pointers.data(), frames, script, handle);
    if (script != nullptr) script->Leave();
    // The callback may have switched the correction while the first hop ran.
    if (handle != nullptr) slot->correctionOn = is_on(TralvoGetProperty(TralvoPropertyPitchCorrection, handle));
    const long delivered = TralvoGetDeliveredFrames(handle);
    trace("[%s] process%s %ld frames%s -> %ld, %ld delivered, %ld input frames asked (bound %ld), budget %.1f",
          NameOf(slot), interleaved ? " interleaved" : "", frames, nullBuffer ? " (no buffer)" : "", result, delivered,
          script != nullptr ? script->askedInCall : 0, lookahead, budget);
    // Stands before the branches because it holds for refused calls as well.
    require(host.GuardIntact(), "a process call of %ld frames wrote past the host's buffer", frames);
    require(delivered >= 0 && delivered <= std::max(frames, 0L), "%ld frames delivered of %ld", delivered, frames);

    if (handle == nullptr) {
        require(result == 0 && host.Untouched(), "a process call on the null handle returned %ld", result);
        return;
    }
    if (!servable) {
        // A count of 0 or a missing buffer must give TralvoErrorBadArgument; if the count is
        // negative too, the count itself is also accepted. A negative count with a buffer must
        // come back unchanged, so -5 returns -5.
        const bool expected = frames == 0 || nullBuffer ? result == TralvoErrorBadArgument || (frames < 0 && result == frames)
                                                        : result == frames;
        require(expected, "a refused process call of %ld frames%s returned %ld", frames,
                nullBuffer ? " without buffers" : "", result);
        require(delivered == 0, "a refused process call delivered %ld frames", delivered);
        return;
    }
    // Afford estimated the driver's runs; the input written by the callbacks is known only now and
    // is charged here, 50000 samples to the millisecond.
    budget -= static_cast<double>(script->samplesWritten - samplesBefore) / kSamplesPerMillisecond;
    // Set even if the call returned 0. It has to wait until here because Afford and Enter need the
    // state before the call.
    slot->locked = true;
    // Has to precede the check on served calls below: a reset from the callback starts the stream
    // again, so a full result is legitimate.
    if (script->resetInCall) slot->streamEnded = false;
    require(result == frames || result == 0, "a process call of %ld frames returned %ld", frames, result);
    // The bound holds for the positions and the settings it was asked with.
    require(script->resetInCall || script->propertySetInCall || script->askedInCall <= lookahead,
            "a process call of %ld frames asked for %ld input frames, bound %ld", frames, script->askedInCall, lookahead);
    // Frames that the call left unwritten still hold the poison, a NaN, so a gap in the output is
    // caught here too.
    const long nonFinite = host.FirstFrame(0, [](float x) { return !std::isfinite(x); });
    require(nonFinite < 0, "output frame %ld of a call of %ld frames is not finite", nonFinite, frames);
    if (result == frames) {
        require(!slot->streamEnded, "a process call served %ld frames after the stream had ended", frames);
        require(delivered == frames, "a served call of %ld frames reports %ld delivered", frames, delivered);
        return;
    }
    // The result is 0 from here on, which stands for the end of the stream. If 300 of 1000 frames
    // were delivered, frames 300 to 999 must be zero.
    require(script->ended, "a process call returned 0 before the callback ended the input");
    require(delivered < frames, "a call that ended the stream delivered all %ld frames", frames);
    const long nonZero = host.FirstFrame(delivered, [](float x) { return x != 0.0f; });
    require(nonZero < 0, "frame %ld after the %ld delivered ones is not 0", nonZero, delivered);
    // A reset from the callback rewinds the bands within this call, so the
    // next call may still render what they had not reached.
    slot->streamEnded = !script->resetInCall;
}

void ApiSession::Reset()
{
    Slot *slot = SlotOf(in.Byte());
    const bool clearState = in.Byte() & 1;
    TralvoReset(clearState, HandleOf(slot));
    trace("[%s] reset%s", NameOf(slot), clearState ? " clearing" : "");
    if (HandleOf(slot) == nullptr) return;
    slot->streamEnded = false;
    // A reset without clearing leaves the settings locked.
    if (clearState) slot->locked = false;
    // Layout and channel count belong to the engine, which outlives the reset, so the script
    // restarts with the same ones.
    slot->script.Restart(slot->channels, slot->script.Interleaved());
    require(TralvoGetInputRepairs(nullptr, nullptr, slot->handle) == 0, "a reset kept the repair counts");
}

// ---- Queries ----

void ApiSession::Query()
{
    Slot *slot = SlotOf(in.Byte());
    const uint8_t flags = in.Byte();
    const long frames = ReadFrames(slot);
    TralvoHandle handle = HandleOf(slot);
    // For a live engine the odd start value reveals a count that was not stored. For the null
    // handle 0 is used, so the check passes whether or not the function writes there.
    const long unset = handle != nullptr ? -12345 : 0;
    long replaced = unset, limited = unset;
    const long repairs = TralvoGetInputRepairs(flags & 1 ? nullptr : &replaced, flags & 2 ? nullptr : &limited, handle);
    const long lookahead = TralvoGetInputLookahead(frames, handle);
    const long largest = TralvoGetInputLookahead(LONG_MAX, handle);
    const double offset = TralvoGetOutputOffset(handle);
    const long blockSize = TralvoGetInputBufferSizeInFrames(handle);
    const long delivered = TralvoGetDeliveredFrames(handle);
    trace("[%s] query: repairs %ld (%ld, %ld), look-ahead(%ld) %ld (%ld for LONG_MAX), offset %g, block %ld, delivered %ld",
          NameOf(slot), repairs, replaced, limited, frames, lookahead, largest, offset, blockSize, delivered);
    if (handle == nullptr) {
        require(repairs == 0 && replaced == 0 && limited == 0 && lookahead == 0 && largest == 0 && offset == 0.0 &&
                    blockSize == 0 && delivered == 0,
                "a query of the null handle returned a value");
        return;
    }
    const InputScript &script = slot->script;
    require(repairs == script.replaced + script.limited, "%ld input repairs reported, %ld made", repairs,
            script.replaced + script.limited);
    require(flags & 1 || replaced == script.replaced, "%ld replaced samples reported, %ld made", replaced, script.replaced);
    require(flags & 2 || limited == script.limited, "%ld limited samples reported, %ld made", limited, script.limited);
    require(lookahead >= 0 && (frames > 0 || lookahead == 0), "a look-ahead of %ld for %ld frames", lookahead, frames);
    // A larger call never needs less input.
    require(largest >= lookahead, "a look-ahead of %ld for %ld frames, %ld for LONG_MAX frames", lookahead, frames,
            largest);
    // Once the callback has ended the input nothing more will be asked for, whatever the frame
    // count.
    require(!script.ended || lookahead == 0, "a look-ahead of %ld after the input ended", lookahead);
    require(std::isfinite(offset), "an output offset of %g", offset);
    require(blockSize > 0, "a nominal block of %ld frames", blockSize);
    require(delivered >= 0, "%ld frames delivered", delivered);
}

void ApiSession::Script()
{
    Slot *slot = SlotOf(in.Byte());
    // Without a slot the script is still read and then dropped, so the following operations start
    // at the right byte.
    InputScript ignored;
    (slot != nullptr ? slot->script : ignored).Read(in);
    trace("[%s] script", slot == nullptr ? "null" : slot == &slots[0] ? "0" : "1");
}

// The functions that need no engine.
void ApiSession::Free()
{
    const uint8_t which = in.Byte();
    switch (which % 4) {
    case 0: {
        const long double factor = ReadValue();
        const long double valid = TralvoValidateStretchFactor(factor);
        require(valid == clamped(factor, kLowestFactor, kHighestFactor), "stretch %Lg validated as %Lg", factor, valid);
        break;
    }
    case 1: {
        // The low two bits chose the function; bit 2 of the same byte decides between any 32-bit
        // code and one from the table.
        const long code = which & 4 ? static_cast<long>(static_cast<int32_t>(in.Uint32())) : pick(in, kErrorCodes);
        const char *message = TralvoErrorMessage(code);
        require(message != nullptr && message[0] != '\0', "no message for code %ld", code);
        // Compared in both directions: a listed code must have a text of its own, and any other
        // code must get the text for unknown codes.
        const bool known = code == 0 || code == -1 || code == -6 || code == -7 || code == -108 || (code <= -20 && code >= -26);
        require(known == (std::strcmp(message, "unknown error code") != 0), "code %ld has the message \"%s\"", code,
                message);
        break;
    }
    case 2: {
        const char *text = TralvoVersion();
        require(text != nullptr && text[0] >= '0' && text[0] <= '9', "a version text that is no version");
        // Compares addresses, not characters: once a pointer has been kept, later calls must
        // return the same one.
        require(version == nullptr || version == text, "the version text moved");
        version = text;
        break;
    }
    default: {
        // Neither the table nor the handle is read: both may be anything.
        const long count = pick(in, kTuningCounts);
        // Table and handle are the numbers 0 to 255 turned into pointers, and neither refers to an
        // object.
        const float *table = reinterpret_cast<const float *>(static_cast<uintptr_t>(in.Byte()));
        TralvoHandle handle = reinterpret_cast<TralvoHandle>(static_cast<uintptr_t>(in.Byte()));
        const long code = TralvoSetTuningTable(table, handle, count);
        require(code == (count != 0 ? TralvoErrorUnavailable : 0), "a tuning table of %ld entries returned %ld", count,
                code);
        break;
    }
    }
}
