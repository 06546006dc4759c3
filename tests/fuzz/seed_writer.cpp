// Writes the seed corpus of the fuzzer: small programs that reach every
// operation, mode, layout and callback behaviour. Usage: tralvo_fuzz_seeds DIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_choices.h"
#include "tralvo.h"

namespace {

constexpr uint8_t kSlot0 = 0;
constexpr uint8_t kSlot1 = 1;
// No seed creates an engine in this slot, so calls on it run without one. Keep it free of Create
// calls, or the null_handle program stops testing what its name says.
constexpr uint8_t kNullSlot = 2;
constexpr uint8_t kWithBuffer = 2;  // a flags byte of a process call with buffers
// A separate bit from kWithBuffer, so the two are combined with a bitwise or: 2 | 1 gives the
// flags byte 3.
constexpr uint8_t kInterleavedOutput = 1;

// A fuzz program, built operation by operation in the order ApiSession reads it.
class Program {
public:
    // Writes eight bytes: the opcode, slot, kind, four table indexes and the flags. Mode 203,
    // quality 301, one channel at 44100 in slot 0 as Planar becomes 0, 0, 0, 3, 1, 0, 0, 0.
    // index_of returns 0 for a value that its table lacks, so an unlisted mode silently turns into
    // 200; add a new value to the table in fuzz_choices.h before using it here.
    Program &Create(uint8_t slot, CreateKind kind, long mode, long quality, long channels, float rate,
                    uint8_t flags = 0)
    {
        Put(Op::Create);
        bytes.push_back(slot);
        bytes.push_back(static_cast<uint8_t>(kind));
        bytes.push_back(index_of(kModes, mode));
        bytes.push_back(index_of(kQualities, quality));
        bytes.push_back(index_of(kChannelCounts, channels));
        // NaN compares unequal to itself, so index_of would miss it and return 0, which stands for
        // 44100. The separate search finds the NaN entry at index 7.
        bytes.push_back(std::isnan(rate) ? RateIndexOfNaN() : index_of(kRates, rate));
        bytes.push_back(flags);
        return *this;
    }

    Program &Destroy(uint8_t slot)
    {
        Put(Op::Destroy);
        bytes.push_back(slot);
        return *this;
    }

    // The value takes one byte when it is in the table and nine when it is not, so the position of
    // the closing flag byte varies. An id missing from kPropertyIds would be written as index 0,
    // which is 100; even deliberately unknown ids such as 99 (index 11) must be in the table.
    Program &Set(uint8_t slot, long id, long double value, bool throughDouble = false)
    {
        Put(Op::SetProperty);
        bytes.push_back(slot);
        bytes.push_back(index_of(kPropertyIds, id));
        Value(value);
        bytes.push_back(throughDouble ? 1 : 0);
        return *this;
    }

    // Has the same layout as Set and differs in the opcode alone, so a change to the encoding of
    // one has to be made in both.
    Program &Live(uint8_t slot, long id, long double value, bool throughDouble = false)
    {
        Put(Op::SetFactorLive);
        bytes.push_back(slot);
        bytes.push_back(index_of(kPropertyIds, id));
        Value(value);
        bytes.push_back(throughDouble ? 1 : 0);
        return *this;
    }

    Program &Get(uint8_t slot, long id)
    {
        Put(Op::GetProperty);
        bytes.push_back(slot);
        bytes.push_back(index_of(kPropertyIds, id));
        return *this;
    }

    // Six bytes in all. A call for 512 frames on slot 0 with buffers is 4, 0, 2, 6, 4, 0: opcode,
    // slot, flags, the Typical class, then the table index 4 as a 16-bit number.
    Program &Process(uint8_t slot, FramesClass kind, uint16_t amount, uint8_t flags = kWithBuffer)
    {
        Put(Op::Process);
        bytes.push_back(slot);
        bytes.push_back(flags);
        Frames(kind, amount);
        return *this;
    }

    // `calls` process calls of a typical size (index into kTypicalFrames).
    Program &ProcessRepeatedly(uint8_t slot, int calls, uint16_t typical, uint8_t flags = kWithBuffer)
    {
        // The count lives in this loop and not in the encoding: four calls are written as four
        // separate operations of six bytes, which lets the fuzzer change each one by itself.
        for (int i = 0; i < calls; ++i) Process(slot, FramesClass::Typical, typical, flags);
        return *this;
    }

    Program &Reset(uint8_t slot, bool clearState)
    {
        Put(Op::Reset);
        bytes.push_back(slot);
        bytes.push_back(clearState ? 1 : 0);
        return *this;
    }

    // Shares the layout of Process, but its flags default to 0 rather than kWithBuffer.
    Program &Query(uint8_t slot, FramesClass kind, uint16_t amount, uint8_t flags = 0)
    {
        Put(Op::Query);
        bytes.push_back(slot);
        bytes.push_back(flags);
        Frames(kind, amount);
        return *this;
    }

    // One entry of the callback's cycle. The reentry field stands last so that its default lets
    // most steps leave it out, although Script writes it before the two 16-bit fields.
    struct Step {
        Delivery delivery;
        Flavour flavour;
        uint16_t amount;
        uint16_t position;
        Reentry reentry = Reentry::None;
    };

    // A callback cycle; the input is lengthUnits × 16 frames long.
    Program &Script(uint8_t slot, const std::vector<Step> &steps, uint16_t lengthUnits, float amplitude = 0.5f)
    {
        Put(Op::Script);
        bytes.push_back(slot);
        // The count is stored less one, so a byte can express 1 to 256 steps. The list must not be
        // empty: 0 - 1 would wrap and be written as 255 with no steps behind it.
        bytes.push_back(static_cast<uint8_t>(steps.size() - 1));
        // Seven bytes per step, in the order delivery, flavour, reentry, amount, position. A
        // script with one step is therefore 15 bytes long: three before the steps, seven for the
        // step and five after it.
        for (const Step &s : steps) {
            bytes.push_back(static_cast<uint8_t>(s.delivery));
            bytes.push_back(static_cast<uint8_t>(s.flavour));
            bytes.push_back(static_cast<uint8_t>(s.reentry));
            Put16(s.amount);
            Put16(s.position);
        }
        // Sixteen bits of units reach up to 65535 × 16 = 1048560 frames; a larger argument would
        // be cut down by the conversion to uint16_t.
        Put16(lengthUnits);
        bytes.push_back(index_of(kAmplitudes, amplitude));
        bytes.push_back(40);  // tone
        bytes.push_back(7);   // noise seed
        return *this;
    }

    // Shorthand for free function 0, whose argument is a property value in the encoding of Value.
    // It needs no slot, since the call belongs to no engine.
    Program &Validate(long double factor)
    {
        Put(Op::Free);
        bytes.push_back(0);
        Value(factor);
        return *this;
    }

    // The argument bytes are copied as they are, without a count. The program has no separators,
    // so the caller must give exactly the bytes this function number takes, or the following
    // operations are read from the wrong offset.
    Program &Free(uint8_t which, const std::vector<uint8_t> &arguments)
    {
        Put(Op::Free);
        bytes.push_back(which);
        bytes.insert(bytes.end(), arguments.begin(), arguments.end());
        return *this;
    }

    bool Write(const std::string &path) const
    {
        // Binary mode keeps a byte of value 10 from being expanded to two on platforms that
        // translate line ends. The mode also empties an existing file, so running the writer again
        // replaces its seeds.
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // fclose comes first in the condition so that the file is closed even after a short write.
        // Its result counts too, because buffered bytes may reach the disk, and fail to, only at
        // this point.
        return std::fclose(file) == 0 && written;
    }

private:
    void Put(Op op) { bytes.push_back(static_cast<uint8_t>(op)); }

    // Low byte first, whatever the byte order of the machine: 1500 is 0x05DC and is written as DC,
    // 05.
    void Put16(uint16_t value)
    {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }

    void Frames(FramesClass kind, uint16_t amount)
    {
        bytes.push_back(static_cast<uint8_t>(kind));
        Put16(amount);
    }

    static uint8_t RateIndexOfNaN()
    {
        for (size_t i = 0; i < kRawRate; ++i)
            if (std::isnan(kRates[i])) return static_cast<uint8_t>(i);
        return 0;
    }

    // A value from the table when it is there (NaN included), else as a raw double.
    void Value(long double value)
    {
        // Takes the first match in table order, so 2.0 becomes the single byte 5. The explicit NaN
        // test is needed because == is false for NaN on both sides.
        for (size_t i = 0; i < kValueCount; ++i) {
            const bool bothNaN = std::isnan(kPropertyValues[i]) && std::isnan(value);
            if (kPropertyValues[i] == value || bothNaN) {
                bytes.push_back(static_cast<uint8_t>(i));
                return;
            }
        }
        // The index just past the table, 44, announces a raw double. 7.25 is not in the table, so
        // it becomes this byte followed by the eight bytes of the double.
        bytes.push_back(static_cast<uint8_t>(kRawDoubleValue));
        // Narrowing drops any precision beyond a double. A value that must keep all its long
        // double bits has to be an entry of kPropertyValues instead.
        const double narrow = static_cast<double>(value);
        // Reading an object through a byte pointer is allowed by the aliasing rules. The bytes
        // come out in the byte order of the machine that runs the writer.
        const auto *raw = reinterpret_cast<const uint8_t *>(&narrow);
        bytes.insert(bytes.end(), raw, raw + sizeof narrow);
    }

    // The program so far, as a flat run of operations without lengths or end marks; the meaning of
    // a byte follows from those before it.
    std::vector<uint8_t> bytes;
};

constexpr long kAllModes[] = {200, 201, 202, 203, 204, 205};
// This index and the next are positions in kTypicalFrames, not frame counts. Inserting an entry
// ahead of them in that table would change the sizes of nearly all seeds without a compile error.
constexpr uint16_t k512 = 4;   // index of 512 in kTypicalFrames
constexpr uint16_t k1024 = 6;  // index of 1024
using S = Program::Step;

Program Plain(uint8_t slot, CreateKind kind, long mode, long quality, long channels = 1, float rate = 44100.0f)
{
    Program p;
    p.Create(slot, kind, mode, quality, channels, rate);
    return p;
}

// Builds every seed in memory, paired with the name that main uses as its file name. Names must be
// distinct, or a later seed overwrites an earlier one.
std::vector<std::pair<std::string, Program>> Seeds()
{
    std::vector<std::pair<std::string, Program>> seeds;
    const CreateKind kinds[] = {CreateKind::Planar, CreateKind::Interleaved};
    for (long mode : kAllModes) {
        for (CreateKind kind : kinds) {
            // Even modes get quality 300 and odd ones 301, which spreads both over the six modes
            // without doubling the number of seeds.
            Program p = Plain(kSlot0, kind, mode, 300 + mode % 2);
            p.Set(kSlot0, TralvoPropertyStretchFactor, 1.5L).Set(kSlot0, TralvoPropertyPitchFactor, 2.0L);
            // An interleaved engine gets the flags 2 | 1 = 3, a planar one 2, so that the output
            // layout asked for matches the kind of engine.
            p.ProcessRepeatedly(kSlot0, 4, k512, kind == CreateKind::Interleaved ? kWithBuffer | kInterleavedOutput : kWithBuffer);
            p.Query(kSlot0, FramesClass::Typical, k512);
            seeds.emplace_back("mode" + std::to_string(mode) + (kind == CreateKind::Planar ? "_planar" : "_interleaved"), p);
        }
    }
    {
        Program p = Plain(kSlot0, CreateKind::Multichannel, 203, 301, 2);
        p.Set(kSlot0, TralvoPropertyPitchFactor, 0.5L).ProcessRepeatedly(kSlot0, 3, k1024).Query(kSlot0, FramesClass::Small, 10);
        seeds.emplace_back("multichannel_stereo", p);
    }
    {
        Program p = Plain(kSlot1, CreateKind::MultichannelInterleaved, 205, 300, 3, 48000.0f);
        p.Process(kSlot1, FramesClass::Blocks, 2, kWithBuffer | kInterleavedOutput).Query(kSlot1, FramesClass::Blocks, 1);
        seeds.emplace_back("multichannel_interleaved_48000", p);
    }
    {
        Program p;
        p.Create(kSlot0, CreateKind::Multichannel, 203, 301, 1, 44100.0f, 1);           // null callback
        // Bad arguments survive the encoding because 206, 304, 257 and NaN are all table entries.
        // Dropping one from its table would quietly turn it into the valid value at index 0.
        p.Create(kSlot0, CreateKind::MultichannelInterleaved, 206, 304, 257, NAN, 2);   // every reason
        p.Create(kSlot1, CreateKind::Multichannel, 199, 301, 0, 44099.996f);
        p.Create(kSlot1, CreateKind::Planar, 201, 301, 2, 44100.0f);                   // one channel only
        p.Create(kSlot1, CreateKind::Interleaved, 201, 301, 1, 48000.004f);
        p.Create(kSlot0, CreateKind::Planar, LONG_MAX, LONG_MIN, 1, 46000.0f);         // mapped to 203 / 301
        // Slot 0 was last given the create call with the mapped mode and quality, so these calls
        // run that engine and not merely its creation.
        p.ProcessRepeatedly(kSlot0, 2, k512);
        seeds.emplace_back("create_refusals", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 202, 301);
        p.Set(kSlot0, TralvoPropertyTimeDomainOnly, 0.0L);
        p.Script(kSlot0, {S{Delivery::Full, Flavour::OneNaN, 0, 100}, S{Delivery::Full, Flavour::OnePlusInf, 0, 7},
                          S{Delivery::Full, Flavour::OneMinusInf, 0, 3}, S{Delivery::Full, Flavour::OneHuge, 0, 1}},
                 2000);
        p.ProcessRepeatedly(kSlot0, 6, k1024).Query(kSlot0, FramesClass::Small, 1);
        seeds.emplace_back("spectral_bad_samples", p);
    }
    // The list is of long literals because the create call takes its mode as long. Of the values
    // set below, 220 is not in the table and is stored as a raw double, while 440 and 20 take one
    // byte each.
    for (long mode : {200L, 201L}) {
        Program p = Plain(kSlot0, CreateKind::Planar, mode, 302);
        p.Set(kSlot0, TralvoPropertyPitchCorrection, 1.0L).Set(kSlot0, TralvoPropertyReferenceFrequency, 440.0L);
        p.Set(kSlot0, TralvoPropertyCorrectionSmoothing, 20.0L).Set(kSlot0, TralvoPropertyCorrectionFrequency, 220.0L);
        p.ProcessRepeatedly(kSlot0, 5, k1024).Get(kSlot0, TralvoPropertyCorrectionFrequency).Get(kSlot0, TralvoPropertyPitchFactor);
        seeds.emplace_back("pitch_correction_mode" + std::to_string(mode), p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 204, 301);
        p.Set(kSlot0, TralvoPropertyPitchCorrection, 1.0L).Set(kSlot0, TralvoPropertyReferenceFrequency, 430.0L);
        p.Set(kSlot0, TralvoPropertyFormantCorrection, 1.0L).Set(kSlot0, 99, 1.0L);
        p.Set(kSlot0, TralvoPropertyFormantFactor, 1.5L).ProcessRepeatedly(kSlot0, 2, k512);
        seeds.emplace_back("band_mode_correction_refused", p);
    }
    const std::pair<const char *, std::vector<S>> behaviours[] = {
        {"callback_under_delivers", {S{Delivery::Under, Flavour::Clean, 100, 0}, S{Delivery::Full, Flavour::Clean, 0, 0}}},
        {"callback_over_reports", {S{Delivery::OverReport, Flavour::Clean, 5, 0}, S{Delivery::OverReport, Flavour::Clean, UINT16_MAX, 0}}},
        {"callback_negative", {S{Delivery::Full, Flavour::Clean, 0, 0}, S{Delivery::Negative, Flavour::OneDenormal, 3, 9}}},
        {"callback_negative_min", {S{Delivery::Negative, Flavour::Clean, UINT16_MAX, 0}}},
        {"callback_ends_at_once", {S{Delivery::EndNow, Flavour::Clean, 0, 0}}},
        {"callback_ends_after_writing", {S{Delivery::Full, Flavour::Clean, 0, 0}, S{Delivery::EndAfterWriting, Flavour::OneFloatMax, 0, 5}}},
        {"callback_random_bits", {S{Delivery::Full, Flavour::RandomBits, 0, 0}}},
        {"callback_all_nan", {S{Delivery::Full, Flavour::Clean, 0, 0}, S{Delivery::Full, Flavour::AllNaN, 0, 0}}},
        {"callback_limits", {S{Delivery::Full, Flavour::OneAboveLimit, 0, 11}, S{Delivery::Full, Flavour::OneAtLimit, 0, 2},
                             S{Delivery::Full, Flavour::OneNegativeZero, 0, 0}}},
    };
    // Runs on through the re-entry seeds further down, so adding a behaviour shifts the mode and
    // layout of those after it. The nine behaviours use 0 to 8, hence modes 200 to 205 and then
    // 200 to 202; the re-entry seeds go on with 203.
    int variant = 0;
    for (const auto &b : behaviours) {
        const long mode = kAllModes[variant % 6];
        // Since 6 is even, variant % 6 and variant % 2 agree in parity: modes 200, 202 and 204
        // come out planar here, and 201, 203 and 205 interleaved.
        Program p = Plain(kSlot0, variant % 2 ? CreateKind::Interleaved : CreateKind::Planar, mode, 301);
        p.Script(kSlot0, b.second, 1500).ProcessRepeatedly(kSlot0, 6, k1024).Query(kSlot0, FramesClass::Typical, k512, 3);
        seeds.emplace_back(b.first, p);
        ++variant;
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 201, 301);
        // 4294967296 is 2^32 and exact as a float, so the lookup by equality finds it at index 8.
        p.Script(kSlot0, {S{Delivery::Full, Flavour::Clean, 0, 0}}, 3000, 4294967296.0f);
        p.ProcessRepeatedly(kSlot0, 4, k1024);
        p.Create(kSlot1, CreateKind::Planar, 205, 301, 1, 44100.0f).Set(kSlot1, TralvoPropertyTimeDomainOnly, 0.0L);
        p.Script(kSlot1, {S{Delivery::Full, Flavour::Clean, 0, 0}}, 3000, 4294967296.0f);
        p.ProcessRepeatedly(kSlot1, 3, k1024);
        seeds.emplace_back("full_scale_at_the_limit", p);
    }
    const std::pair<const char *, Reentry> reentries[] = {{"callback_queries", Reentry::Queries},
                                                          {"callback_resets", Reentry::ResetKeeping},
                                                          {"callback_resets_clearing", Reentry::ResetClearing},
                                                          {"callback_sets_property", Reentry::SetProperty}};
    for (const auto &r : reentries) {
        const long mode = kAllModes[variant % 6];
        Program p = Plain(kSlot0, variant % 2 ? CreateKind::Interleaved : CreateKind::Planar, mode, 300);
        // The first step is an ordinary delivery, so the re-entrant call is made from the second
        // step of the cycle. A NaN in the same step joins the two conditions.
        p.Script(kSlot0, {S{Delivery::Full, Flavour::Clean, 0, 0}, S{Delivery::Full, Flavour::OneNaN, 1, 2, r.second}},
                 1000);
        p.ProcessRepeatedly(kSlot0, 5, k1024).Query(kSlot0, FramesClass::Typical, k512);
        seeds.emplace_back(r.first, p);
        ++variant;
    }
    {
        // The callback sets the stretch factor to its lower limit while the
        // first hop runs, where the engine still takes it: the call then
        // reads ten times the input that the bound asked before it promised
        // (once taken by the look-ahead oracle for a broken bound).
        Program p = Plain(kSlot0, CreateKind::Planar, 200, 300, 1, 44100.5f);
        p.Set(kSlot0, TralvoPropertyInputReadAhead, 0.0L);
        p.Script(kSlot0, {S{Delivery::Full, Flavour::Clean, 1, 0, Reentry::SetProperty}}, 60000);
        p.Process(kSlot0, FramesClass::Large, 8001);
        seeds.emplace_back("callback_sets_stretch_in_the_first_hop", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 203, 300);
        // One unit is 16 frames of input against four calls for 1024 frames each, so the input
        // runs out while output is still wanted.
        p.Script(kSlot0, {S{Delivery::Full, Flavour::Clean, 0, 0}}, 1, 1e-40f).ProcessRepeatedly(kSlot0, 4, k1024);
        seeds.emplace_back("denormal_input_ends", p);
    }
    {
        // A background near the end of the float range with a click at the
        // limit in every callback call, which leaves bins of the spectral
        // analysis with a denormal real part beside an ordinary imaginary
        // one: mode 200, then mode 201's spectral form.
        const std::vector<S> clicks = {S{Delivery::Full, Flavour::OneAtLimit, 0, 1000}};
        Program p = Plain(kSlot0, CreateKind::Planar, 200, 301);
        p.Set(kSlot0, TralvoPropertyStretchFactor, 1.2L).Script(kSlot0, clicks, 4000, 1e-40f);
        // At stretch 1.2 these 12288 output frames need about 10240 frames of input, well below
        // the 64000 supplied, so the clicks keep coming until the last call.
        p.ProcessRepeatedly(kSlot0, 12, k1024);
        p.Create(kSlot1, CreateKind::Planar, 201, 301, 1, 44100.0f).Set(kSlot1, TralvoPropertyTimeDomainOnly, 0.0L);
        p.Set(kSlot1, TralvoPropertyStretchFactor, 1.2L).Script(kSlot1, clicks, 4000, 1e-40f);
        p.ProcessRepeatedly(kSlot1, 12, k1024);
        seeds.emplace_back("denormal_background_clicks", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 201, 301);
        // Each kind of reset stands between processing and a property change, followed by more
        // processing, so the state a reset keeps or clears meets new settings.
        p.ProcessRepeatedly(kSlot0, 3, k512).Reset(kSlot0, false).Set(kSlot0, TralvoPropertyStretchFactor, 2.0L);
        p.ProcessRepeatedly(kSlot0, 2, k512).Reset(kSlot0, true).Set(kSlot0, TralvoPropertyStretchFactor, 0.5L);
        p.ProcessRepeatedly(kSlot0, 2, k512).Query(kSlot0, FramesClass::Typical, k512);
        seeds.emplace_back("resets", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Interleaved, 200, 303);
        p.Script(kSlot0, {S{Delivery::Full, Flavour::Clean, 0, 0}}, 100);
        for (int i = 0; i < 12; ++i) p.Process(kSlot0, FramesClass::Large, 8000, kWithBuffer | kInterleavedOutput);
        // The input was 1600 frames long. The query asks about the engine after the large calls,
        // and the reset that keeps state is followed by one more small call.
        p.Query(kSlot0, FramesClass::Small, 3).Reset(kSlot0, false).Process(kSlot0, FramesClass::Small, 5);
        seeds.emplace_back("stream_to_its_end", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 203, 301);
        p.Process(kSlot0, FramesClass::Zero, 0).Process(kSlot0, FramesClass::Negative, 0);
        // Flags of 0 leave out kWithBuffer, so a valid and a negative frame count are each also
        // tried without buffers.
        p.Process(kSlot0, FramesClass::Negative, 4).Process(kSlot0, FramesClass::Typical, k512, 0);
        p.Process(kSlot0, FramesClass::Negative, 1, 0).Process(kSlot0, FramesClass::Small, 1);
        p.Set(kSlot0, TralvoPropertyPitchFactor, 2.0L).Process(kSlot0, FramesClass::Small, 0);
        seeds.emplace_back("process_edges", p);
    }
    {
        // Starts from an empty program and not from Plain, because Plain would begin with a create
        // call. Slot 1 is empty as well when it is processed at the end.
        Program p;
        p.Process(kNullSlot, FramesClass::Typical, k512).Set(kNullSlot, TralvoPropertyPitchFactor, 2.0L);
        p.Get(kNullSlot, TralvoPropertyStretchFactor).Reset(kNullSlot, true).Query(kNullSlot, FramesClass::Small, 4);
        p.Destroy(kNullSlot).Process(kSlot1, FramesClass::Small, 9, kWithBuffer | kInterleavedOutput);
        seeds.emplace_back("null_handle", p);
    }
    {
        Program p;
        p.Validate(0.0999L).Validate(std::numeric_limits<long double>::quiet_NaN()).Validate(7.25L);
        // The suffix in -24L matters: index_of deduces one type from both the table and the value,
        // and a plain int beside a table of long would not compile. The code is found at index 8.
        p.Free(1, {index_of(kErrorCodes, -24L)}).Free(5, {0x2a, 0, 0, 0}).Free(2, {}).Free(2, {});
        p.Free(3, {index_of(kTuningCounts, 12L), 0x40, 0x10}).Free(3, {index_of(kTuningCounts, 0L), 0, 0});
        seeds.emplace_back("free_functions", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 204, 300);
        p.ProcessRepeatedly(kSlot0, 2, k512).Destroy(kSlot0).Create(kSlot0, CreateKind::Interleaved, 202, 302, 1, 48000.0f);
        // This create goes to a slot that still holds an engine, unlike the one before it, which
        // follows a Destroy. The calls after it then use both slots in turn.
        p.ProcessRepeatedly(kSlot0, 2, k512).Create(kSlot0, CreateKind::Planar, 201, 300, 1, 44100.0f);
        p.Create(kSlot1, CreateKind::Multichannel, 200, 301, 2, 44100.0f).ProcessRepeatedly(kSlot1, 2, k512);
        p.ProcessRepeatedly(kSlot0, 2, k512);
        seeds.emplace_back("destroy_and_recreate", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 205, 303);
        p.Set(kSlot0, TralvoPropertyPitchFactor, 10.0L).Set(kSlot0, TralvoPropertyStretchFactor, 10.0L);
        for (int i = 0; i < 8; ++i) p.Process(kSlot0, FramesClass::Large, 16000);
        seeds.emplace_back("costly_q303_pitch10", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 202, 301);
        // Where long double is wider than double, 0.1L matches its own table entry at index 10 and
        // not the rounded double 0.1 at index 9.
        p.Set(kSlot0, TralvoPropertyPitchFactor, 0.1L).Set(kSlot0, TralvoPropertyStretchFactor, 0.1L);
        p.Set(kSlot0, TralvoPropertyInputReadAhead, 4096.0L).ProcessRepeatedly(kSlot0, 3, k1024);
        p.Create(kSlot1, CreateKind::Planar, 200, 301, 1, 44100.0f).Set(kSlot1, TralvoPropertyStretchFactor, 10.0L);
        p.Set(kSlot1, TralvoPropertyPitchFactor, 0.1L).ProcessRepeatedly(kSlot1, 3, k1024);
        seeds.emplace_back("extreme_factors", p);
    }
    {
        // Live changes while streaming: pitch jumps that glide, a stretch and
        // formant change, clamped values, refused ids, and the pitch refused
        // while the correction owns it.
        Program p = Plain(kSlot0, CreateKind::Planar, 201, 301);
        p.Process(kSlot0, FramesClass::Typical, k512).Live(kSlot0, TralvoPropertyPitchFactor, 2.0L);
        p.Process(kSlot0, FramesClass::Typical, k512).Live(kSlot0, TralvoPropertyPitchFactor, 0.5L, true);
        p.Live(kSlot0, TralvoPropertyStretchFactor, 3.0L).Live(kSlot0, TralvoPropertyFormantFactor, 1e30L);
        p.Process(kSlot0, FramesClass::Typical, k512).Live(kSlot0, TralvoPropertyTimeDomainOnly, 1.0L);
        p.Live(kSlot0, TralvoPropertyPitchFactor, std::numeric_limits<long double>::quiet_NaN());
        p.Process(kSlot0, FramesClass::Typical, k512);
        // The correction is switched on before the first process call of this engine, so that it
        // already owns the pitch when the live change arrives.
        p.Create(kSlot1, CreateKind::Planar, 200, 301, 1, 44100.0f).Set(kSlot1, TralvoPropertyPitchCorrection, 1.0L);
        p.Process(kSlot1, FramesClass::Typical, k512).Live(kSlot1, TralvoPropertyPitchFactor, 2.0L);
        p.Live(kSlot1, TralvoPropertyStretchFactor, 0.5L).Process(kSlot1, FramesClass::Typical, k512);
        seeds.emplace_back("live_changes", p);
    }
    {
        // A live drop of the pitch from 10 to 0.5 at stretch 0.5: the runs
        // of the glide yield far fewer frames than the new pitch's, so the
        // call after it needs more runs, and more input, than a steady
        // stream at 0.5 (the look-ahead bound once missed them).
        Program p = Plain(kSlot0, CreateKind::Planar, 201, 301);
        p.Set(kSlot0, TralvoPropertyStretchFactor, 0.5L).Set(kSlot0, TralvoPropertyPitchFactor, 10.0L);
        p.Process(kSlot0, FramesClass::Typical, k512).Live(kSlot0, TralvoPropertyPitchFactor, 0.5L);
        p.ProcessRepeatedly(kSlot0, 3, k512);
        seeds.emplace_back("live_pitch_drop_glide", p);
    }
    {
        // Streams longer than the feeder's window: compaction and chunked fetches.
        Program p = Plain(kSlot0, CreateKind::Planar, 201, 300);
        p.Set(kSlot0, TralvoPropertyPitchFactor, 0.1L).Set(kSlot0, TralvoPropertyStretchFactor, 0.1L);
        // 40000 units are 640000 frames of input. A stretch of 0.1 uses ten input frames per
        // output frame, which is what moves the stream along so fast.
        p.Script(kSlot0, {S{Delivery::Full, Flavour::Clean, 0, 0}}, 40000);
        for (int i = 0; i < 12; ++i) p.Process(kSlot0, FramesClass::Large, 16000);
        seeds.emplace_back("long_stream", p);
    }
    {
        Program p = Plain(kSlot0, CreateKind::Planar, 201, 301, 1, 44100.5f);
        p.Set(kSlot0, TralvoPropertyPitchFactor, std::numeric_limits<long double>::quiet_NaN());
        p.Set(kSlot0, TralvoPropertyStretchFactor, -std::numeric_limits<long double>::infinity(), true);
        // 9.3e18 lies just above the largest signed 64-bit integer, about 9.22e18, so it tries a
        // value that such an integer cannot hold.
        p.Set(kSlot0, TralvoPropertyFormantFactor, LDBL_TRUE_MIN).Set(kSlot0, TralvoPropertyInputReadAhead, 9.3e18L);
        p.Set(kSlot0, TralvoPropertyTimeDomainOnly, -0.0L).Set(kSlot0, TralvoPropertyCorrectionSmoothing, 1e30L);
        // 0.73 is a double literal and not in the table, so the raw form stores it without loss.
        // The ids 110 and LONG_MIN are table entries outside the run from 100 to 109.
        p.Set(kSlot0, TralvoPropertyPitchFactor, 0.73, true).Set(kSlot0, 110, 1.0L).Set(kSlot0, LONG_MIN, 1.0L);
        p.Get(kSlot0, TralvoPropertyCorrectionFrequency).Get(kSlot0, 1000).ProcessRepeatedly(kSlot0, 2, k512);
        p.Set(kSlot0, TralvoPropertyPitchFactor, 2.0L).Set(kSlot0, 99, 2.0L, true);
        seeds.emplace_back("property_values", p);
    }
    return seeds;
}

}  // namespace

// Returns 2 for wrong usage, 1 when a seed cannot be written and 0 otherwise. The directory must
// exist already, as nothing here creates it.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // The loop keeps the returned vector alive to its end, so the references stay valid. The first
    // failure stops it, leaving the seeds written before in place.
    for (const auto &seed : Seeds()) {
        const std::string path = std::string(argv[1]) + "/" + seed.first;
        if (!seed.second.Write(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
