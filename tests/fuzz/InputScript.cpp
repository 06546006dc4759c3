/*
 * Plays the part of the audio source for an engine under fuzzing, and judges the engine's
 * behaviour while doing so. Enter publishes one script as the active one; the static callbacks
 * find it through Checked, then share Serve, which takes the next step of the cycle, makes that
 * step's calls back into the engine, writes samples and picks the return value. Each written
 * sample is also classified, so that the repair counts reported by the engine can be compared with
 * the script's own. Restart has to accompany an engine reset, since position, counts and end flag
 * describe one stream.
 */
#include "InputScript.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fuzz_check.h"

namespace {

constexpr long kDefaultLength = 16384;
// Input lengths are read in units of this many frames, up to 65535 units.
constexpr long kLengthUnit = 16;
constexpr double kLowestTone = 40.0;
constexpr double kToneSpan = 2000.0;
constexpr double kRateForTone = 44100.0;
constexpr float kNoiseShare = 0.1f;
constexpr float kToneShare = 0.6f;
constexpr float kAboveLimit = 4294967808.0f;  // the float after 2^32
// Exactly 2^32 is still in range for Count, which compares with a strict greater-than; kAboveLimit
// is the nearest float that counts as limited. The two flavours thus sit on either side of the
// boundary.
constexpr float kAtLimit = 4294967296.0f;
constexpr float kHuge = 1e30f;
constexpr float kDenormal = 1e-40f;

// Set by Enter and cleared by Leave, so a callback made outside that span is caught in Checked.
// There is one pointer for all scripts: process calls must not nest or run in parallel.
InputScript *active = nullptr;

// A uniform value in [-1, 1) from a 32-bit linear congruential generator.
float noise_sample(uint32_t &state)
{
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state)) * (1.0f / 2147483648.0f);
}

float bits_as_float(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The special value of a flavour that puts one sample in the signal.
float special_of(Flavour flavour)
{
    switch (flavour) {
    case Flavour::OneNaN: return NAN;
    case Flavour::OnePlusInf: return INFINITY;
    case Flavour::OneMinusInf: return -INFINITY;
    case Flavour::OneHuge: return kHuge;
    case Flavour::OneFloatMax: return -FLT_MAX;
    case Flavour::OneAboveLimit: return kAboveLimit;
    case Flavour::OneAtLimit: return -kAtLimit;
    case Flavour::OneDenormal: return kDenormal;
    case Flavour::OneNegativeZero: return -0.0f;
    default: return 0.0f;
    }
}

bool single_special(Flavour flavour)
{
    // The excluded flavours fill the whole signal or leave it ordinary; the others replace a
    // single sample per callback.
    return flavour != Flavour::Clean && flavour != Flavour::RandomBits && flavour != Flavour::AllNaN;
}

}  // namespace

InputScript::InputScript()
{
    // Must precede Restart, which copies length into remaining.
    length = kDefaultLength;
    Restart(1, false);
}

// Leaves nextStep, phase, the repair counts and ended as they were; Restart is what clears them.
void InputScript::Read(ByteReader &in)
{
    // Gives 1 to 8 steps, so the modulo by stepCount in Serve never divides by zero.
    stepCount = 1 + in.Byte() % kMaxSteps;
    for (int i = 0; i < stepCount; ++i) {
        steps[i].delivery = static_cast<Delivery>(in.Byte() % static_cast<int>(Delivery::Count));
        steps[i].flavour = static_cast<Flavour>(in.Byte() % static_cast<int>(Flavour::Count));
        steps[i].reentry = static_cast<Reentry>(in.Byte() % static_cast<int>(Reentry::Count));
        steps[i].amount = in.Uint16();
        steps[i].position = in.Uint16();
    }
    length = static_cast<long>(in.Uint16()) * kLengthUnit;
    amplitude = pick(in, kAmplitudes);
    // Cycles per frame, from 40/44100 for byte 0 to 2040/44100 for byte 255. The engine's real
    // rate plays no part.
    phaseStep = (kLowestTone + kToneSpan * in.Byte() / 255.0) / kRateForTone;
    noise = 1u + in.Byte();
    remaining = length;
}

// The noise state and samplesWritten carry on across a restart, so the new stream has other noise
// than the last, and the cost total keeps growing.
void InputScript::Restart(long channels, bool interleaved)
{
    channelCount = channels;
    interleavedInput = interleaved;
    nextStep = 0;
    remaining = length;
    phase = 0.0;
    replaced = 0;
    limited = 0;
    ended = false;
}

void InputScript::Enter(TralvoHandle engine, bool started)
{
    inCall = true;
    startedAtEnter = started;
    askedInCall = 0;
    resetInCall = false;
    propertySetInCall = false;
    handle = engine;
    active = this;
}

void InputScript::Leave()
{
    inCall = false;
    active = nullptr;
}

// NaN and the infinities must be tested first, as infinity would also pass the magnitude test.
// Denormals and negative zero count as neither.
void InputScript::Count(float value)
{
    if (!std::isfinite(value))
        ++replaced;
    else if (std::fabs(value) > kAtLimit)
        ++limited;
}

float InputScript::NextSample(const Step &step, bool special, long channel)
{
    if (step.flavour == Flavour::RandomBits) return bits_as_float(noise = noise * 1664525u + 1013904223u);
    if (step.flavour == Flavour::AllNaN) return NAN;
    if (special) return special_of(step.flavour);
    // Channels lie a quarter cycle apart, so they carry different signals.
    const double p = phase + 0.25 * static_cast<double>(channel);
    const double cycle = p - std::floor(p);
    // A cycle position of 0 gives 1, 0.25 gives 0 and 0.5 gives -1.
    const float triangle = static_cast<float>(4.0 * std::fabs(cycle - 0.5) - 1.0);
    return amplitude * (kToneShare * triangle + kNoiseShare * noise_sample(noise));
}

template <typename SampleAt>
long InputScript::Serve(long frames, SampleAt sample)
{
    const Step &step = steps[nextStep];
    // Advanced before Reenter, because a reset there sets nextStep back to 0. In a cycle whose
    // third step resets, the fourth is therefore never reached.
    nextStep = (nextStep + 1) % stepCount;
    // Comes before the samples are written and counted, so QueryEngine compares totals of earlier
    // callbacks only, and before remaining is read, so a reset makes the full length available
    // again.
    Reenter(step);
    const long available = std::min(frames, remaining);
    long written = available;
    long result = available;
    switch (step.delivery) {
    case Delivery::Full: break;
    // With 512 frames asked and an amount of 1000, 488 are delivered, or fewer if the input runs
    // out. A result of 0 ends the input.
    case Delivery::Under: written = result = std::min(available, static_cast<long>(step.amount) % frames); break;
    // Writes only what is available but claims more than was asked: 513 for 512 frames and amount
    // 0. The largest amount selects the extreme value instead, as it does for Negative.
    case Delivery::OverReport: result = step.amount == UINT16_MAX ? LONG_MAX : frames + 1 + step.amount; break;
    case Delivery::Negative: result = step.amount == UINT16_MAX ? LONG_MIN : -1 - static_cast<long>(step.amount); break;
    case Delivery::EndNow: written = result = 0; break;
    case Delivery::EndAfterWriting: result = 0; break;
    default: break;
    }
    // Taken from the frames asked for, not those written, so after a short delivery the special
    // sample may never appear.
    const long specialFrame = single_special(step.flavour) ? step.position % frames : -1;
    for (long i = 0; i < written; ++i) {
        for (long c = 0; c < channelCount; ++c) {
            const float value = NextSample(step, i == specialFrame && c == 0, c);
            Count(value);
            sample(c, i) = value;
        }
        phase += phaseStep;
    }
    // Keeps phase below 1, so precision does not fade over a long input.
    phase -= std::floor(phase);
    remaining -= written;
    samplesWritten += written * channelCount;
    if (result <= 0) ended = true;
    trace("  callback asked %ld frames: wrote %ld, returned %ld", frames, written, result);
    return result;
}

void InputScript::Reenter(const Step &step)
{
    switch (step.reentry) {
    case Reentry::Queries: QueryEngine(); break;
    case Reentry::ResetKeeping:
    case Reentry::ResetClearing: {
        const bool clearing = step.reentry == Reentry::ResetClearing;
        TralvoReset(clearing, handle);
        trace("  callback: reset%s", clearing ? " clearing" : "");
        // Lets a later callback in the same process call accept the results of a stream that is
        // just starting.
        resetInCall = true;
        // The engine starts over from here; so does its input.
        const long kept = askedInCall;
        Restart(channelCount, interleavedInput);
        askedInCall = kept;
        break;
    }
    case Reentry::SetProperty: SetEngineProperty(step); break;
    default: break;
    }
}

// Within a process call the repair counts hold the samples of the calls
// before this one.
void InputScript::QueryEngine() const
{
    // Starting from -1, which no count can equal, shows up an output the engine failed to fill.
    long replacedNow = -1, limitedNow = -1;
    const long repairs = TralvoGetInputRepairs(&replacedNow, &limitedNow, handle);
    require(repairs == replaced + limited && replacedNow == replaced && limitedNow == limited,
            "within a callback, %ld (%ld, %ld) repairs reported, %ld (%ld, %ld) made", repairs, replacedNow,
            limitedNow, replaced + limited, replaced, limited);
    for (long id = TralvoPropertyPitchFactor; id <= TralvoPropertyCorrectionFrequency; ++id) {
        const long double value = TralvoGetProperty(id, handle);
        const double narrow = TralvoGetPropertyDouble(id, handle);
        // NaN differs from itself, hence the separate case for both readings being NaN.
        require(narrow == static_cast<double>(value) || (std::isnan(narrow) && std::isnan(value)),
                "within a callback, property %ld reads %Lg and %g", id, value, narrow);
    }
    const long lookahead = TralvoGetInputLookahead(1, handle);
    const double offset = TralvoGetOutputOffset(handle);
    const long delivered = TralvoGetDeliveredFrames(handle);
    require(lookahead >= 0 && std::isfinite(offset) && delivered >= 0 && TralvoGetInputBufferSizeInFrames(handle) > 0,
            "within a callback, a query returned look-ahead %ld, offset %g, delivered %ld", lookahead, offset,
            delivered);
    trace("  callback: queries");
}

// Once a hop has run, a known property is refused and keeps its value. In
// the first process call of a stream (or after a reset from the callback)
// the callback may run inside the first hop, while the engine is still at
// the start of its stream and takes properties as before any call.
void InputScript::SetEngineProperty(const Step &step)
{
    // The step's amount and position serve here as table indexes, besides their use in Serve.
    const long id = kPropertyIds[step.amount % count_of(kPropertyIds)];
    const long double value = kPropertyValues[step.position % count_of(kPropertyValues)];
    const long double before = TralvoGetProperty(id, handle);
    const long code = TralvoSetProperty(id, value, handle);
    trace("  callback: set %ld = %Lg -> %ld", id, value, code);
    // The callback cannot tell whether the first hop is over, so success and both errors are
    // accepted.
    if (!startedAtEnter || resetInCall) {
        require(code == 0 || code == TralvoErrorUnavailable || code == TralvoErrorBadArgument,
                "within the first hop, setting property %ld returned %ld", id, code);
        if (code == 0) propertySetInCall = true;
        return;
    }
    const bool known = id >= TralvoPropertyPitchFactor && id <= TralvoPropertyCorrectionFrequency;
    require(known ? code == TralvoErrorUnavailable : code == TralvoErrorUnavailable || code == TralvoErrorBadArgument,
            "within a process call, setting property %ld returned %ld", id, code);
    // Ids outside the known range are compared too: their reading must not change either.
    if (id != TralvoPropertyCorrectionFrequency)
        require(TralvoGetProperty(id, handle) == before, "within a process call, property %ld was stored", id);
}

// The script behind a callback call, after the checks of the contract: the
// user data passed on unchanged, a call only during a process call and never
// after the end of the input, at least one frame, buffers present.
InputScript *InputScript::Checked(void *userData, long frames, bool interleaved)
{
    require(active != nullptr, "input callback called outside a process call");
    require(userData == active, "input callback got user data %p instead of %p", userData, (void *)active);
    InputScript *script = active;
    require(!script->ended, "input callback called again after it reported the end of the input");
    // Serve relies on this, as it takes remainders by frames.
    require(frames >= 1, "input callback asked for %ld frames", frames);
    require(interleaved == script->interleavedInput, "the callback of the other layout was called");
    script->askedInCall += frames;
    return script;
}

long InputScript::PlanarCallback(float **channels, long frames, void *userData)
{
    InputScript *script = Checked(userData, frames, false);
    require(channels != nullptr, "planar input callback got null buffers");
    for (long c = 0; c < script->channelCount; ++c) require(channels[c] != nullptr, "input buffer %ld is null", c);
    return script->Serve(frames, [&](long c, long i) -> float & { return channels[c][i]; });
}

long InputScript::InterleavedCallback(float *samples, long frames, void *userData)
{
    InputScript *script = Checked(userData, frames, true);
    require(samples != nullptr, "interleaved input callback got a null buffer");
    const long channels = script->channelCount;
    // Frame 3 of channel 1 in a stereo buffer is sample 7.
    return script->Serve(frames, [&](long c, long i) -> float & { return samples[i * channels + c]; });
}
