/*
 * Runs audio from a read callback through the Tralvo engine to a write callback, at a length fixed
 * before the run. RunStretch wraps the reader with sample repair and takes the factors at the
 * start of the maps; run_stretch then either copies the stream or drives the engine in a loop. The
 * engine pulls its input from inside TralvoProcess through PullPlanar and InputStage, so a read
 * failure is noted there and looked at once the call returns. OutputStage takes the blocks and
 * cuts or pads them to the planned length. Where the stream's rate is not one for the engine, a
 * PullConverter sits before it and a PushConverter after it.
 */
#include "StretchJob.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Also the size of the planar buffers in run_stretch, so no step asked of the engine may be larger
// than this.
constexpr int64_t kBlockFrames = 1024;
// Process calls along a map ask for this many frames, so that the factors
// follow it closely; a change takes effect at the engine's next block.
constexpr int64_t kMapStepFrames = 256;

// Serves the engine's input callback from the stream, after `lead` frames
// of silence. The engine takes a short delivery as silence, so every request
// is filled unless the stream ends; with `padAfterEnd` the stream goes on in
// silence, so that the engine renders the input's end wherever the
// alignment puts it (the caller stops when its output is full).
struct InputStage {
    int channels = 1;
    // Either the repaired source or, when rates differ, the rate converter; its frames are
    // therefore at the engine's rate.
    ReadAudio read;
    // Counted at the engine's rate, because the silence goes in behind the rate converter. It
    // counts down as it is delivered.
    int64_t lead = 0;
    bool padAfterEnd = false;
    std::vector<float> interleaved;
    bool ended = false;
    // The callback can only return a frame count, so a read error is kept here for run_stretch to
    // check after the engine call.
    bool failed = false;

    long Pull(float **out, long frames)
    {
        if (ended && !padAfterEnd) return 0;
        // The buffer only grows, so a smaller request after a larger one does not reallocate.
        interleaved.resize(std::max(interleaved.size(), static_cast<size_t>(frames) * channels));
        // The lead may span several requests: with a lead of 1500 and requests of 1024, the first
        // is all silence and leaves 476; the second has 476 silent frames and then 548 read ones.
        int64_t done = std::min<int64_t>(lead, frames);
        std::fill(interleaved.begin(), interleaved.begin() + done * channels, 0.0f);
        lead -= done;
        // The reader may deliver less than asked without being at its end, so it is asked again
        // until the request is filled; only 0 or a negative count stops the loop.
        while (done < frames && !ended) {
            int64_t got = read(interleaved.data() + done * channels, frames - done);
            if (got < 0) failed = true;
            if (got <= 0) break;
            done += got;
        }
        if (done < frames) ended = true;
        // After a failure nothing is padded: the short count goes back to the engine, and
        // run_stretch reports the error instead of rendering silence.
        if (padAfterEnd && !failed) {
            std::fill(interleaved.begin() + done * channels, interleaved.begin() + frames * channels, 0.0f);
            done = frames;
        }
        for (int64_t i = 0; i < done; ++i)
            for (int c = 0; c < channels; ++c) out[c][i] = interleaved[i * channels + c];
        return static_cast<long>(done);
    }
};

// `userData` must be the InputStage that run_stretch hands to TralvoProcess.
long PullPlanar(float **channels, long frames, void *userData)
{
    return static_cast<InputStage *>(userData)->Pull(channels, frames);
}

// Takes the engine's planar output, converts it back to the stream's rate
// when the engine ran at another one, and writes exactly `total` frames.
class OutputStage {
public:
    // `write` and `progress` are kept as references and must outlive this object. The converter's
    // callback holds `this`, so the object must stay where it was built.
    OutputStage(int channels, int64_t total, double engineRate, double streamRate, const WriteAudio &write,
                const ReportProgress &progress)
        : channels_(channels), total_(total), write_(write), progress_(progress),
          interleaved_(static_cast<size_t>(kBlockFrames) * channels)
    {
        // Comparing exactly is enough: EngineRate returns a rate within the engine's range
        // unchanged, so such a stream gets no converter.
        if (engineRate != streamRate)
            converter_ = std::make_unique<PushConverter>(
                channels, engineRate, streamRate, [this](const float *p, int64_t n) { return Emit(p, n); });
    }

    bool full() const { return written_ >= total_; }
    std::string error() const { return converter_ ? converter_->error() : std::string(); }

    bool Accept(float *const *planar, int64_t frames)
    {
        // A block that was dropped whole for the alignment has nothing to pass on.
        if (frames == 0) return true;
        interleaved_.resize(static_cast<size_t>(frames) * channels_);
        for (int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels_; ++c) interleaved_[i * channels_ + c] = planar[c][i];
        return converter_ ? converter_->Push(interleaved_.data(), frames) : Emit(interleaved_.data(), frames);
    }

    // Ends the stream: the converter's tail, then silence up to `total`.
    bool Finish()
    {
        // The converter's held-back frames belong before the silence. When the output is already
        // full they would be cut by Emit anyway, so the converter is not finished.
        if (converter_ && !full() && !converter_->Finish()) return false;
        std::vector<float> silence(static_cast<size_t>(kBlockFrames) * channels_, 0.0f);
        // Each pass writes at least one frame, as the request never exceeds what is left, so the
        // loop ends exactly at `total`.
        while (!full())
            if (!Emit(silence.data(), std::min(kBlockFrames, total_ - written_))) return false;
        return true;
    }

private:
    bool Emit(const float *interleaved, int64_t frames)
    {
        // With 87900 of 88200 frames written, a block of 1024 gives only 300. Surplus frames after
        // that count as success, so that the converter may go on pushing without an error.
        int64_t take = std::min(frames, total_ - written_);
        if (take <= 0) return true;
        if (!write_(interleaved, take)) return false;
        written_ += take;
        if (progress_) progress_(written_, total_);
        return true;
    }

    int channels_;
    int64_t total_;
    int64_t written_ = 0;
    const WriteAudio &write_;
    const ReportProgress &progress_;
    std::vector<float> interleaved_;
    std::unique_ptr<PushConverter> converter_;
};

// Sets one property; false with `error` set when the engine refuses it.
bool Apply(TralvoHandle engine, long id, long double value, const char *what, std::string &error)
{
    const long status = TralvoSetProperty(id, value, engine);
    if (status == 0) return true;
    error = std::string("the engine refused the ") + what + " (status " + std::to_string(status) + ": " +
            TralvoErrorMessage(status) + ")";
    return false;
}

// Applies the settings in one pass and stops at the first refusal. The spectral switch and the
// correction's properties are sent only when asked for; otherwise the engine keeps its own values.
bool ApplySettings(TralvoHandle engine, const StretchSettings &s, std::string &error)
{
    if (!Apply(engine, TralvoPropertyStretchFactor, s.stretch, "stretch factor", error)) return false;
    if (!Apply(engine, TralvoPropertyPitchFactor, s.pitch, "pitch factor", error)) return false;
    if (!Apply(engine, TralvoPropertyFormantFactor, s.formant, "formant factor", error)) return false;
    if (s.spectral && !Apply(engine, TralvoPropertyTimeDomainOnly, 0.0L, "spectral switch", error)) return false;
    // The low-pass is set once, before the run, so the decision rests on the highest pitch factor
    // of the whole map and not on the one at the start: a map from 0.8 up to 1.2 needs it.
    if (s.antialias && (PeakPitch(s) > 1.0L || s.correct) && TralvoSetBandLimit(true, engine) != 0) {
        error = "the engine could not switch on its low-pass against fold-over";
        return false;
    }
    if (!s.correct) return true;
    if (!Apply(engine, TralvoPropertyPitchCorrection, 1.0L, "pitch correction", error)) return false;
    if (!Apply(engine, TralvoPropertyReferenceFrequency, s.referenceHz, "reference frequency", error))
        return false;
    if (!Apply(engine, TralvoPropertyCorrectionSmoothing, s.smoothing, "correction smoothing", error))
        return false;
    // Zero and every negative target are passed as -1, the one value used here for "no fixed
    // target".
    return Apply(engine, TralvoPropertyCorrectionFrequency, s.targetHz > 0 ? s.targetHz : -1.0,
                 "target frequency", error);
}

std::string RefusalText(long status, int channels, float rate)
{
    char text[256];
    std::snprintf(text, sizeof text, "the engine could not be set up for %d channel%s at %g Hz: %s", channels,
                  channels == 1 ? "" : "s", static_cast<double>(rate), TralvoErrorMessage(status));
    return text;
}

}  // namespace

bool StreamRateSupported(double sampleRate, std::string &error)
{
    // A NaN rate fails both comparisons and is refused like one out of range.
    if (sampleRate >= kStreamMinRate && sampleRate <= kStreamMaxRate) return true;
    char text[160];
    // Ten digits keep a rate just outside the range apart from the limit: 768000.25 would print as
    // 768000 with a plain %g.
    std::snprintf(text, sizeof text, "the sample rate %.10g Hz is outside the rates the tool takes, %g to %g Hz",
                  sampleRate, kStreamMinRate, kStreamMaxRate);
    error = text;
    return false;
}

double EngineRate(double sampleRate)
{
    // Clamps to the range: 8000 gives 44100, 96000 gives 48000, and 44100 stays as it is.
    return std::min(std::max(sampleRate, kEngineMinRate), kEngineMaxRate);
}

int64_t OutputFrames(int64_t frames, long double stretch)
{
    // The product is formed in long double before rounding: 1001 frames at 1.5 make 1501.5, hence
    // 1502.
    return static_cast<int64_t>(std::llroundl(static_cast<long double>(frames) * stretch));
}

EngineHandle CreateEngine(const StretchSettings &settings, int channels, float rate,
                          TralvoPlanarInputCallback callback, std::string &error)
{
    long status = 0;
    // The handle owns the engine from here on, so the null return after a refused setting also
    // destroys it.
    EngineHandle engine(TralvoCreateMultichannel(settings.mode, settings.quality, channels, rate, callback, &status));
    if (!engine) {
        error = RefusalText(status, channels, rate);
        return nullptr;
    }
    if (!ApplySettings(engine.get(), settings, error)) return nullptr;
    return engine;
}

// `count` is in samples, that is frames times channels. This has to run before LimitSamples, which
// would turn an infinity into ±2^32 and let a NaN through, since a NaN compares greater than
// nothing.
int64_t ReplaceNonFinite(float *samples, int64_t count)
{
    int64_t replaced = 0;
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) {
            samples[i] = 0.0f;
            ++replaced;
        }
    return replaced;
}

// Samples exactly at the limit are neither changed nor counted; the sign is kept.
int64_t LimitSamples(float *samples, int64_t count)
{
    int64_t limited = 0;
    for (int64_t i = 0; i < count; ++i)
        if (std::fabs(samples[i]) > kSampleLimit) {
            samples[i] = samples[i] > 0 ? kSampleLimit : -kSampleLimit;
            ++limited;
        }
    return limited;
}

// A count of zero gives no sentence, so a run that repaired nothing returns an empty list.
std::vector<std::string> RepairNotes(const StretchResult &result)
{
    std::vector<std::string> notes;
    if (result.replaced > 0)
        notes.push_back(std::to_string(result.replaced) +
                        (result.replaced == 1 ? " non-finite input sample was" : " non-finite input samples were") +
                        " replaced by silence");
    if (result.limited > 0)
        notes.push_back(std::to_string(result.limited) +
                        (result.limited == 1 ? " sample beyond ±2^32 was" : " samples beyond ±2^32 were") + " limited");
    return notes;
}

bool LeavesAudioAsIs(const StretchSettings &settings)
{
    // The comparison is exact: a factor of 1.0000001 goes through the engine, and so does a map
    // that holds 1 throughout. Switches such as `align` or `spectral` play no part.
    return settings.stretch == 1.0L && settings.pitch == 1.0L && settings.formant == 1.0L && !settings.correct &&
           settings.timeMap.empty() && settings.pitchMap.empty();
}

long double PeakPitch(const StretchSettings &settings)
{
    return settings.pitchMap.empty() ? settings.pitch : std::max(settings.pitch, settings.pitchMap.PeakFactor());
}

int64_t StretchedLength(const StretchSettings &settings, int64_t frames)
{
    // With a time map the single stretch factor is ignored, as the map alone decides where the
    // input's end lands.
    return settings.timeMap.empty() ? OutputFrames(frames, settings.stretch) : settings.timeMap.OutputFrames(frames);
}

namespace {

// Copies the stream through unchanged, as a run of the engine at factor 1
// would only approximate.
StretchResult CopyStream(const StreamFormat &format, const ReadAudio &read, const WriteAudio &write,
                         const ReportProgress &progress, std::chrono::steady_clock::time_point start)
{
    StretchResult result;
    std::vector<float> block(static_cast<size_t>(kBlockFrames) * format.channels);
    int64_t copied = 0;
    // Leaves early when the source ends before the declared length; the loop below fills the rest.
    while (copied < format.frames) {
        const int64_t n = read(block.data(), std::min(kBlockFrames, format.frames - copied));
        if (n < 0) {
            result.error = "reading the input failed";
            return result;
        }
        if (n == 0) break;
        if (!write(block.data(), n)) {
            result.error = "writing the output failed";
            return result;
        }
        copied += n;
        if (progress) progress(copied, format.frames);
    }
    // The read buffer is reused as silence, so that the copy has exactly format.frames frames even
    // when the input was short.
    std::fill(block.begin(), block.end(), 0.0f);
    for (int64_t n; copied < format.frames; copied += n) {
        n = std::min(kBlockFrames, format.frames - copied);
        if (!write(block.data(), n)) {
            result.error = "writing the output failed";
            return result;
        }
    }
    result.ok = true;
    result.copied = true;
    result.framesOut = format.frames;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Silence to put before the input and engine frames to drop from the output
// so that an event at input frame x comes out at x × stretch: the engine puts
// it at x × stretch + offset (output frames at the engine's rate).
struct Alignment {
    // Input frames at the engine's rate, put in by InputStage. At most one of the two fields is
    // above zero.
    int64_t leadFrames = 0;
    int64_t dropFrames = 0;
};

// An offset of -600 at stretch 1.5 needs 400 silent input frames, which the engine turns into 600
// output frames; an offset of 250 drops 250 output frames. The engine must already have its
// settings, as it is asked for the offset, and along a time map the factor used is the one at the
// start.
Alignment AlignmentFor(TralvoHandle engine, const StretchSettings &settings)
{
    Alignment a;
    if (!settings.align) return a;
    const double offset = TralvoGetOutputOffset(engine);
    if (offset < 0)
        a.leadFrames = std::llround(-offset / static_cast<double>(settings.stretch));
    else
        a.dropFrames = std::llround(offset);
    return a;
}

// Moves the engine's factors along the maps, for the output frame (at the
// stream's rate) that the engine's next block begins near.
class MapFollower {
public:
    // The remembered factors must be those the engine was created with, or Change would take a
    // needed update for one already made.
    MapFollower(const StretchSettings &settings, TralvoHandle engine)
        : settings_(settings), engine_(engine), stretch_(settings.stretch), pitch_(settings.pitch),
          formant_(settings.formant)
    {
    }

    bool active() const { return !settings_.timeMap.empty() || !settings_.pitchMap.empty(); }

    // `output` may be negative while frames are still being dropped, hence the clamp. The time map
    // comes first because the pitch map is looked up by input position, which the time map
    // supplies; without one, the constant stretch gives it.
    void Follow(double output)
    {
        output = std::max(output, 0.0);
        double input = output / static_cast<double>(stretch_);
        if (!settings_.timeMap.empty()) {
            input = settings_.timeMap.InputAt(output);
            Change(TralvoPropertyStretchFactor, settings_.timeMap.StretchAt(output), stretch_);
        }
        if (settings_.pitchMap.empty()) return;
        Change(TralvoPropertyPitchFactor, settings_.pitchMap.FactorAt(input), pitch_);
        // Change has already stored the new pitch in `pitch_`, so the formant follows at once: a
        // pitch of 1.25 gives 0.8.
        if (settings_.keepFormants) Change(TralvoPropertyFormantFactor, 1.0L / pitch_, formant_);
    }

private:
    void Change(long id, long double value, long double &current)
    {
        // Stretches of a map where the factor stays the same cause no call to the engine.
        if (value == current) return;
        current = value;
        TralvoSetFactorLive(id, value, engine_);
    }

    const StretchSettings &settings_;
    TralvoHandle engine_;
    long double stretch_, pitch_, formant_;
};

// Expects settings already passed through AtStartOfMaps and a reader that repairs samples;
// RunStretch provides both. An early return leaves `ok` false with `error` set.
StretchResult run_stretch(const StretchSettings &settings, const StreamFormat &format, const ReadAudio &read,
                          const WriteAudio &write, const ReportProgress &progress,
                          std::chrono::steady_clock::time_point start)
{
    StretchResult result;
    // Checked before the copy too, so an unsupported rate is refused even when nothing would be
    // processed.
    if (!StreamRateSupported(format.sampleRate, result.error)) return result;
    if (LeavesAudioAsIs(settings)) return CopyStream(format, read, write, progress, start);
    const double engineRate = EngineRate(format.sampleRate);
    const int64_t total = StretchedLength(settings, format.frames);

    InputStage input;
    input.channels = format.channels;
    input.read = read;
    std::unique_ptr<PullConverter> converter;
    if (engineRate != format.sampleRate) {
        // The converter reads the original source, and the lambda below puts it in the source's
        // place. It is captured by reference and lives until the function returns, beyond the last
        // engine call.
        converter = std::make_unique<PullConverter>(format.channels, format.sampleRate, engineRate, read);
        if (!converter->error().empty()) {
            result.error = "sample-rate conversion failed: " + converter->error();
            return result;
        }
        input.read = [&converter](float *p, int64_t n) { return converter->Read(p, n); };
    }
    auto engine = CreateEngine(settings, format.channels, static_cast<float>(engineRate), &PullPlanar,
                               result.error);
    if (!engine) return result;
    const Alignment alignment = AlignmentFor(engine.get(), settings);
    input.lead = alignment.leadFrames;
    // With alignment the input never runs dry, and the loop stops because the output is full.
    // Without it, the engine reaches the end of the stream and Finish pads what is missing.
    input.padAfterEnd = settings.align;
    int64_t toDrop = alignment.dropFrames;

    OutputStage output(format.channels, total, engineRate, format.sampleRate, write, progress);
    std::vector<std::vector<float>> block(format.channels, std::vector<float>(kBlockFrames));
    std::vector<float *> channels;
    // These point into the vectors of `block`, which must not be resized from here on.
    for (auto &b : block) channels.push_back(b.data());
    // An empty converter error leaves the write callback as the cause. The lambda returns a copy
    // of `result` for the caller to return.
    auto outputFailed = [&output, &result]() {
        result.error = output.error().empty() ? "writing the output failed"
                                              : "sample-rate conversion failed: " + output.error();
        return result;
    };
    MapFollower follower(settings, engine.get());
    const long step = follower.active() ? kMapStepFrames : kBlockFrames;
    // The maps count in frames of the stream, the loop in frames of the engine: for a 96000 Hz
    // stream run at 48000 Hz this is 2, so engine frame 3328 is looked up at 6656.
    const double toStreamRate = format.sampleRate / engineRate;
    int64_t engineFrames = 0;  // delivered by the engine so far
    bool ended = false;
    while (!output.full() && !ended) {
        // The engine's next block ends about one block after the frames of
        // this call: the factors of that point serve the whole block.
        if (follower.active())
            follower.Follow(static_cast<double>(engineFrames - alignment.dropFrames + step +
                                                TralvoGetInputBufferSizeInFrames(engine.get())) *
                            toStreamRate);
        // A result short of the request ends the stream; the frames delivered
        // before its end are the block's valid ones, the rest is silence.
        ended = TralvoProcess(channels.data(), step, &input, engine.get()) != step;
        // Checked before the block is used, so nothing rendered from a failed read is written.
        if (input.failed) {
            result.error = converter && !converter->error().empty() ? "sample-rate conversion failed: " + converter->error()
                                                                    : "reading the input failed";
            return result;
        }
        const int64_t delivered = TralvoGetDeliveredFrames(engine.get());
        engineFrames += delivered;
        // The drop may span several calls: of 1500 frames, the first block of 1024 goes whole, and
        // the second loses 476 and passes on 548.
        const int64_t dropped = std::min(toDrop, delivered);
        toDrop -= dropped;
        // The pointers skip the dropped frames for Accept and are set back right after, since the
        // next engine call writes through them from the start of the buffers.
        for (float *&c : channels) c += dropped;
        const bool accepted = output.Accept(channels.data(), delivered - dropped);
        for (float *&c : channels) c -= dropped;
        if (!accepted) return outputFailed();
    }
    // After this the output holds exactly `total` frames, which is why that number is reported
    // below.
    if (!output.Finish()) return outputFailed();
    result.ok = true;
    result.framesOut = total;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// The settings with the factors that the maps give at the start of the stream.
StretchSettings AtStartOfMaps(const StretchSettings &settings)
{
    // Works on a copy and sets the pitch before the formant, which is derived from it: a map
    // starting at 2 gives a formant of 0.5. Without a pitch map the formant stays as given, even
    // with `keepFormants`.
    StretchSettings s = settings;
    if (!s.timeMap.empty()) s.stretch = s.timeMap.StretchAt(0);
    if (!s.pitchMap.empty()) s.pitch = s.pitchMap.FactorAt(0);
    if (!s.pitchMap.empty() && s.keepFormants) s.formant = 1.0L / s.pitch;
    return s;
}

}  // namespace

StretchResult RunStretch(const StretchSettings &settings, const StreamFormat &format, const ReadAudio &readFile,
                         const WriteAudio &write, const ReportProgress &progress)
{
    // Taken first, so that the reported time includes creating the engine and the converters.
    const auto start = std::chrono::steady_clock::now();
    // Non-finite samples become silence, and samples beyond the engine's
    // limit are limited, before the rate converter, which would spread them,
    // and before a copy, which integer types cannot hold.
    int64_t replaced = 0, limited = 0;
    // The counters are captured by reference, so copies of this reader, such as the one in
    // InputStage, add to the same totals. An end or error result passes through untouched.
    const ReadAudio read = [&readFile, &replaced, &limited, &format](float *interleaved, int64_t frames) {
        const int64_t got = readFile(interleaved, frames);
        if (got > 0) {
            replaced += ReplaceNonFinite(interleaved, got * format.channels);
            limited += LimitSamples(interleaved, got * format.channels);
        }
        return got;
    };
    StretchResult result = run_stretch(AtStartOfMaps(settings), format, read, write, progress, start);
    // Set on failed runs as well, with the counts up to the failure.
    result.replaced = replaced;
    result.limited = limited;
    return result;
}

// `input` and `output` must be different vectors, because `output` is cleared before anything is
// read. `channels` must not be 0.
StretchResult StretchBuffer(const StretchSettings &settings, int channels, double sampleRate,
                            const std::vector<float> &input, std::vector<float> &output)
{
    // The division drops an incomplete last frame: 7 samples in 2 channels are 3 frames.
    const int64_t frames = static_cast<int64_t>(input.size()) / channels;
    int64_t position = 0;
    auto read = [&](float *p, int64_t n) {
        // Becomes 0 once everything is read, which the stages above take as the end of the stream.
        int64_t take = std::min(n, frames - position);
        std::copy(input.begin() + position * channels, input.begin() + (position + take) * channels, p);
        position += take;
        return take;
    };
    output.clear();
    auto write = [&](const float *p, int64_t n) {
        output.insert(output.end(), p, p + n * channels);
        return true;
    };
    return RunStretch(settings, StreamFormat{channels, sampleRate, frames}, read, write);
}
