// The Python module _tralvo: the tool's pipeline on NumPy arrays, its
// single-file path, and the engine fed in blocks. Every option goes through
// the tool's parser (KeywordOptions); the work runs without the GIL.
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ArrayLayout.h"
#include "Batch.h"
#include "BlockStretcher.h"
#include "CommandLine.h"
#include "FileMonitor.h"
#include "KeywordOptions.h"
#include "ShownName.h"
#include "StretchJob.h"
#include "Tool.h"
#include "Warnings.h"

namespace py = pybind11;

namespace {

// Takes anything with a numeric conversion, NumPy scalars included, and gives it as a double.
// `name` only serves the error message. The range is left to the caller, so infinities and NaN
// pass through here.
double number_argument(const py::handle &value, const char *name)
{
    // bool is a subclass of int in Python, so without the first test True would pass as 1.0.
    if (py::isinstance<py::bool_>(value) || PyUnicode_Check(value.ptr()) || !PyNumber_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be a number");
    const double v = PyFloat_AsDouble(value.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, which is also a valid value; only a pending Python
    // error tells the two apart. Complex numbers get past the check above and end here, with
    // Python's own TypeError.
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Removes `name` from the keywords; its value as a flag (false when absent).
bool take_flag(py::dict &keywords, const char *name)
{
    if (!keywords.contains(name)) return false;
    const py::object value = keywords[name];
    // The key has to go before the dict reaches ParseKeywordOptions, which throws for a keyword it
    // does not know. It is removed even when the type check below then throws. Unlike the tool's
    // options, a flag given as None is an error here.
    PyDict_DelItemString(keywords.ptr(), name);
    if (!py::isinstance<py::bool_>(value)) throw py::type_error(std::string(name) + " must be True or False");
    return value.cast<bool>();
}

// Needs the GIL, so the callers collect their notes during the run and warn after it. Stack level
// 1 attributes the warning to the calling Python code.
void warn(const std::string &text)
{
    // A negative result means that the user's warning filter turned the warning into an exception
    // (for example with -W error). That exception is already set and must be passed on.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) throw py::error_already_set();
}

// Tests the upper bound only. The usual way to get here is a (channels, frames) array without
// channels_first: shape (2, 48000) is then read as 2 frames of 48000 channels, which is why the
// message names the keyword.
void check_channels(int channels)
{
    if (channels > TralvoMaxChannelCount)
        throw py::value_error("audio has " + std::to_string(channels) + " channels; the engine takes 1 to " +
                              std::to_string(TralvoMaxChannelCount) +
                              " (for (channels, frames) arrays pass channels_first=True)");
}

// The range for the file pipeline, which converts rates; PyStretcher does not use this check
// because its engine takes a narrower range.
double stream_rate(const py::handle &value)
{
    const double rate = number_argument(value, "sample_rate");
    std::string error;
    if (!StreamRateSupported(rate, error)) throw py::value_error(error);
    return rate;
}

// The settings of `options` for a stream of `frames` frames (a duration
// becomes the stretch it needs).
StretchSettings settings_for(const ToolOptions &options, int64_t frames, double rate)
{
    StretchSettings settings = options.settings;
    std::string error;
    // A durationSeconds of 0 means that none was given, and the parsed stretch stays. Otherwise
    // the stretch is replaced: 3 seconds wanted from 96000 frames at 48000 Hz (2 seconds) need a
    // stretch of 1.5. This can only happen here, where the length is known, so the range error for
    // it comes later than the parser's errors.
    if (options.durationSeconds > 0 && !StretchForDuration(options.durationSeconds, frames, rate, settings.stretch, error))
        throw py::value_error(error);
    return settings;
}

// Runs Python's signal handlers now and then while the GIL is released, so
// that Ctrl-C stops a long run with KeyboardInterrupt.
class InterruptPoll {
public:
    // True once a handler raised: the run should stop.
    bool Interrupted()
    {
        // The answer is sticky: once a handler has raised, later calls return at once and do not
        // take the GIL or run the handlers again, so the first exception is kept.
        if (error_) return true;
        // The counter goes up first, so calls 1 to 15 return here and the 16th is the first to
        // poll. Taking the GIL on each block would make the run wait for other Python threads far
        // more often.
        if (++calls_ % kPollInterval != 0) return false;
        py::gil_scoped_acquire locked;
        // Constructing error_already_set moves the pending exception out of the interpreter into
        // this object, so the thread can give the GIL back with no error set. Python runs signal
        // handlers in the main thread only; in other threads the check returns 0 and the run goes
        // on.
        if (PyErr_CheckSignals() != 0) error_ = std::make_unique<py::error_already_set>();
        return error_ != nullptr;
    }
    // Reads the stored state without polling, so it needs no GIL and can be called from a const
    // method.
    bool interrupted() const { return error_ != nullptr; }
    // With the GIL held: raises what the handler raised, if it did.
    void Rethrow()
    {
        // Throws a copy, since the object stays owned by error_. Callers do this before they look
        // at the run's own result, so that a stopped run shows up as KeyboardInterrupt and not as
        // a failure to write.
        if (error_) throw py::error_already_set(*error_);
    }

private:
    // Blocks written between two polls.
    static constexpr int64_t kPollInterval = 16;
    int64_t calls_ = 0;
    // Null until a handler raises; it doubles as the stop flag.
    std::unique_ptr<py::error_already_set> error_;
};

// RunStretch from one array into a new one of the exact output length.
py::array stretch_array(const AudioArray &in, double rate, const StretchSettings &settings)
{
    // The whole output is allocated before the run, while the GIL is still held, because creating
    // a NumPy array needs it. writeAudio then only fills it.
    const AudioArray out = NewAudioLike(in, OutputFrames(in.frames, settings.stretch));
    int64_t read = 0, written = 0;
    const ReadAudio readAudio = [&in, &read](float *p, int64_t n) {
        // A short count marks the end of the input: with 1000 frames and requests for 512, the
        // calls give 512, 488 and then 0. Both callbacks run without the GIL, so they may touch
        // sample memory but must not create, copy or release Python objects.
        const int64_t take = std::min(n, in.frames - read);
        ReadFrames(in, read, take, p);
        read += take;
        return take;
    };
    InterruptPoll poll;
    const WriteAudio writeAudio = [&out, &written, &poll](const float *p, int64_t n) {
        // The length test comes first and protects the array: a block that would run past its end
        // is refused, not cut. Returning false is also how Ctrl-C reaches the pipeline, and
        // `written` then stays where it was.
        if (n > out.frames - written || poll.Interrupted()) return false;
        WriteFrames(out, written, n, p);
        written += n;
        return true;
    };
    StretchResult result;
    {
        // The inner scope ends the release before Rethrow() and warn(), which both need the GIL.
        // `poll` and `result` are declared outside so that they outlive it.
        py::gil_scoped_release unlocked;
        result = RunStretch(settings, StreamFormat{in.channels, rate, in.frames}, readAudio, writeAudio);
    }
    poll.Rethrow();
    // pybind11 turns this into RuntimeError. Bad arguments were already refused with ValueError or
    // TypeError before the run, so what is left here is a failure of the processing itself.
    if (!result.ok) throw std::runtime_error(result.error);
    for (const std::string &note : RepairNotes(result)) warn(note);
    return out.array;
}

py::array stretch(const py::object &audio, const py::object &sampleRate, py::kwargs keywords)
{
    // Taken first because the array cannot be read without knowing which axis holds the channels,
    // and because the parser must not see this keyword.
    const bool channelsFirst = take_flag(keywords, "channels_first");
    const AudioArray in = TakeAudioArray(audio, channelsFirst, false);
    const double rate = stream_rate(sampleRate);
    const ToolOptions options = ParseKeywordOptions(keywords, KeywordSet::Stretch, "stretch");
    check_channels(in.channels);
    const StretchSettings settings = settings_for(options, in.frames, rate);
    // Given before the run, so the user learns of a slow setting while it matters, and a filter
    // that makes warnings errors stops the call before any processing.
    for (const std::string &w : SettingWarnings(settings, in.channels)) warn(w);
    return stretch_array(in, rate, settings);
}

// stretch_file's view of the run: nothing to show, warnings kept as notes,
// Ctrl-C stops it.
class QuietMonitor : public FileMonitor {
public:
    explicit QuietMonitor(InterruptPoll &poll) : poll_(poll) {}
    void Started(double, bool) override {}
    // Progress does the polling and drops the answer; Cancelled() then reports it from the stored
    // state. Without this call a Ctrl-C would go unnoticed until the file was done.
    void Progress(int64_t, int64_t) override { poll_.Interrupted(); }
    bool Cancelled() const override { return poll_.interrupted(); }

private:
    // Borrowed from stretch_file(), which needs the poll after the monitor is gone to raise the
    // exception.
    InterruptPoll &poll_;
};

std::string path_argument(const py::handle &path, const char *name)
{
    // os.fsdecode takes str, bytes and os.PathLike objects, decodes bytes with the file system's
    // encoding, and raises TypeError itself for other types.
    const py::object text = py::module_::import("os").attr("fsdecode")(path);
    if (!py::isinstance<py::str>(text)) throw py::type_error(std::string(name) + " must be a path");
    return text.cast<std::string>();
}

bool is_warning(const std::string &note)
{
    // The count 9 is the length of "warning: " with its space. compare() stops at the end of a
    // shorter note, so an empty one simply does not match.
    return note.compare(0, 9, "warning: ") == 0;
}

py::dict stretch_file(const py::object &input, const py::object &output, py::kwargs keywords)
{
    const std::string in = path_argument(input, "input"), out = path_argument(output, "output");
    const ToolOptions options = ParseKeywordOptions(keywords, KeywordSet::File, "stretch_file");
    FileResult r;
    InterruptPoll poll;
    {
        // The monitor lives inside the released scope and takes the GIL back by itself, through
        // the poll, only when a poll is due.
        py::gil_scoped_release unlocked;
        QuietMonitor monitor(poll);
        r = StretchFile(in, out, options, monitor);
    }
    // The order decides which exception the caller sees: the interrupt first, then ValueError for
    // a usage error, then OSError for the other failures. Warnings and the dict follow only on
    // success.
    poll.Rethrow();
    if (r.status == kExitUsage) throw py::value_error(r.error);
    if (r.status != kExitSuccess) {
        // The C API call sets the exception type directly; the throw then carries the pending
        // error through pybind11. A std::runtime_error would arrive as RuntimeError.
        PyErr_SetString(PyExc_OSError, r.error.c_str());
        throw py::error_already_set();
    }
    for (const std::string &note : r.notes)
        if (is_warning(note)) warn(ShownName(in) + ": " + note);
    // All notes about the input become warnings, whereas those in r.notes do so only with the
    // "warning: " prefix; the rest are just returned.
    for (const std::string &note : r.inputNotes) warn(ShownName(in) + ": " + note);
    // Appended after both loops, so that an input note is not warned about twice if it carries the
    // prefix too. The returned "notes" hold both kinds, the run's first.
    r.notes.insert(r.notes.end(), r.inputNotes.begin(), r.inputNotes.end());
    py::dict result;
    result["input"] = in;
    result["output"] = out;
    result["frames_in"] = r.framesIn;
    result["frames_out"] = r.framesOut;
    result["sample_rate"] = r.sampleRate;
    result["seconds"] = r.seconds;
    result["copied"] = r.copied;
    result["notes"] = r.notes;
    return result;
}

void check_options(py::kwargs keywords)
{
    // The result is dropped: the call matters only for what it throws. Options are checked by
    // themselves, so a duration that needs an impossible stretch for a certain file is not found
    // here.
    ParseKeywordOptions(keywords, KeywordSet::File, "batch");
}

std::string batch_output_path(const std::string &dir, const std::string &input, const py::object &type)
{
    // None is passed on as an empty string, since the C++ function has no None.
    return BatchOutputPath(dir, input, type.is_none() ? std::string() : type.cast<std::string>());
}

double thread_seconds()
{
    timespec t{};
    // Counts processor time of the calling thread only: time spent waiting or preempted is left
    // out, and so is work done in other threads.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds of this thread's processor time that the tool's pipeline alone
// takes for `audio` (float32, (frames, channels), C order), from memory to
// memory with buffers made beforehand: the benchmark's baseline.
double time_pipeline(const py::object &audio, const py::object &sampleRate, py::kwargs keywords)
{
    const AudioArray in = TakeAudioArray(audio, false, false);
    const double rate = stream_rate(sampleRate);
    const StretchSettings settings =
        settings_for(ParseKeywordOptions(keywords, KeywordSet::Stretch, "_time_pipeline"), in.frames, rate);
    const int channels = in.channels;
    // Both buffers are made and the input is copied before the clock starts, so allocation and the
    // conversion from NumPy stay out of the measurement.
    std::vector<float> input(static_cast<size_t>(in.frames) * channels);
    std::vector<float> output(static_cast<size_t>(OutputFrames(in.frames, settings.stretch)) * channels);
    ReadFrames(in, 0, in.frames, input.data());
    // These positions count samples, not frames as in stretch_array(). The callbacks are asked in
    // frames and multiply by the channel count: a request for 512 stereo frames moves 1024
    // samples.
    size_t read = 0, written = 0;
    const ReadAudio readAudio = [&input, &read, channels](float *p, int64_t n) {
        const size_t take = std::min(static_cast<size_t>(n) * channels, input.size() - read);
        std::copy_n(input.data() + read, take, p);
        read += take;
        // Divides without remainder, because the buffer size and the request are both multiples of
        // the channel count.
        return static_cast<int64_t>(take / channels);
    };
    const WriteAudio writeAudio = [&output, &written, channels](const float *p, int64_t n) {
        std::copy_n(p, static_cast<size_t>(n) * channels, output.data() + written);
        written += static_cast<size_t>(n) * channels;
        return true;
    };
    // Held to the end of the function. Its destructor takes the GIL back during return or
    // unwinding, before pybind11 turns the double or the exception into a Python object.
    py::gil_scoped_release unlocked;
    const double start = thread_seconds();
    const StretchResult result = RunStretch(settings, StreamFormat{channels, rate, in.frames}, readAudio, writeAudio);
    const double seconds = thread_seconds() - start;
    if (!result.ok) throw std::runtime_error(result.error);
    return seconds;
}

// The Stretcher as Python sees it: arrays in and out, one caller at a time.
class PyStretcher {
public:
    PyStretcher(const py::object &sampleRate, const py::object &channels, py::kwargs keywords)
    {
        // Checks only that the rate is a number; the value goes on to BlockStretcher.
        rate_ = number_argument(sampleRate, "sample_rate");
        if (!py::isinstance<py::int_>(channels) || py::isinstance<py::bool_>(channels))
            throw py::type_error("channels must be an int");
        const long long count = channels.cast<long long>();
        // Checked as long long, before the cast to int below can narrow a huge value into the
        // valid range.
        if (count < 1 || count > TralvoMaxChannelCount)
            throw py::value_error("channels must lie within 1 to " + std::to_string(TralvoMaxChannelCount));
        layout_.channels = static_cast<int>(count);
        // Sets the shape for output taken before any block has arrived, as when flush() is the
        // first call: one axis for mono, two otherwise. Process() replaces it with the shape of
        // each accepted block.
        layout_.ndim = count == 1 ? 1 : 2;
        layout_.channelsFirst = take_flag(keywords, "channels_first");
        const StretchSettings settings = ParseKeywordOptions(keywords, KeywordSet::Stream, "Stretcher").settings;
        // Kept because the rest of the parsed settings is not stored here, and Set() must know
        // whether a pitch change has to move the formants as well.
        keepFormants_ = settings.keepFormants;
        stretcher_ = std::make_unique<BlockStretcher>(settings, layout_.channels, rate_);
    }

    py::array Process(const py::object &block)
    {
        // The conversion and the channel test come before the claim and touch no member that
        // changes, so a refused block leaves the stream and the output layout as they were.
        const AudioArray in = TakeAudioArray(block, layout_.channelsFirst, true);
        if (in.channels != layout_.channels)
            throw py::value_error("the block has " + std::to_string(in.channels) + " channels, the Stretcher " +
                                  std::to_string(layout_.channels));
        std::unique_lock<std::mutex> lock = Claim();
        if (stretcher_->ended())
            throw py::value_error("the stream has ended (flush() was called); reset() starts a new one");
        // Recorded only once the block is accepted. The output takes the form of the newest block,
        // even where its samples stem from earlier ones of another dtype.
        layout_.ndim = in.ndim;
        layout_.isDouble = in.isDouble;
        // An own interleaved float32 copy: while the GIL is released, other Python threads may
        // write to the caller's array, and the engine must not see that.
        std::vector<float> samples(static_cast<size_t>(in.frames) * in.channels);
        ReadFrames(in, 0, in.frames, samples.data());
        {
            // The claim outlives this scope, so the stream stays reserved until TakeOutput() has
            // emptied output_ with the GIL held again.
            py::gil_scoped_release unlocked;
            stretcher_->Process(samples.data(), in.frames, output_);
        }
        return TakeOutput();
    }

    py::array Flush()
    {
        std::unique_lock<std::mutex> lock = Claim();
        {
            py::gil_scoped_release unlocked;
            stretcher_->Flush(output_);
        }
        return TakeOutput();
    }

    void Reset()
    {
        std::unique_lock<std::mutex> lock = Claim();
        stretcher_->Reset();
        // Samples can still be there if creating the array in TakeOutput() threw; they belong to
        // the old stream. layout_ is kept, so the new stream starts with the old output form.
        output_.clear();
    }

    double Get(const std::string &keyword) const
    {
        if (keyword == "time") return static_cast<double>(stretcher_->Factor(TralvoPropertyStretchFactor));
        // Computed in long double and rounded once at the end. A stretch of 1.25 reads as tempo
        // 0.8; below, a pitch factor of 2 reads as 12 semitones and 0.5 as -12.
        if (keyword == "tempo") return static_cast<double>(1.0L / stretcher_->Factor(TralvoPropertyStretchFactor));
        if (keyword == "ratio") return static_cast<double>(stretcher_->Factor(TralvoPropertyPitchFactor));
        if (keyword == "semitones") return static_cast<double>(12.0L * std::log2(stretcher_->Factor(TralvoPropertyPitchFactor)));
        if (keyword == "formant") return static_cast<double>(stretcher_->Factor(TralvoPropertyFormantFactor));
        // Reached for formant_semitones and also for any name not handled above, so a new live
        // property needs its own branch here.
        return static_cast<double>(12.0L * std::log2(stretcher_->Factor(TralvoPropertyFormantFactor)));
    }

    void Set(const std::string &keyword, const py::object &value)
    {
        long id = 0;
        // Validates and converts before the claim, and fills `id` with the property to set. The
        // two names for one property, such as ratio and semitones, end in the same id.
        const long double factor = LiveFactor(keyword, value, id);
        std::unique_lock<std::mutex> lock = Claim();
        long status = stretcher_->SetFactorLive(id, factor);
        // keep_formants: the formant factor follows the pitch, 1 / pitch.
        if (status == 0 && keepFormants_ && id == TralvoPropertyPitchFactor)
            status = stretcher_->SetFactorLive(TralvoPropertyFormantFactor,
                                               1.0L / stretcher_->Factor(TralvoPropertyPitchFactor));
        if (status != 0) throw py::value_error(TralvoErrorMessage(status));
    }

    double sampleRate() const { return rate_; }
    int channels() const { return layout_.channels; }
    const BlockStretcher &stretcher() const { return *stretcher_; }

private:
    // Tries once and does not wait. A waiting thread would hold the GIL, while the thread that
    // owns the lock needs the GIL to finish its call, and both would hang. The lock is handed to
    // the caller and ends with the caller's scope.
    std::unique_lock<std::mutex> Claim()
    {
        std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
        if (!lock.owns_lock()) throw std::runtime_error("the Stretcher is in use by another thread");
        return lock;
    }

    // Call with the claim and the GIL held. With no output ready it returns an array of zero
    // frames, not None.
    py::array TakeOutput()
    {
        // output_ is interleaved, so 2048 samples of a stereo stream make 1024 frames.
        const AudioArray out = NewAudioLike(layout_, static_cast<int64_t>(output_.size()) / layout_.channels);
        WriteFrames(out, 0, out.frames, output_.data());
        // clear() keeps the capacity, so later blocks of similar size need no new allocation.
        output_.clear();
        return out.array;
    }

    double rate_ = 0;
    bool keepFormants_ = false;
    AudioArray layout_;  // of the last block: the output's layout
    std::unique_ptr<BlockStretcher> stretcher_;
    std::vector<float> output_;
    // The GIL alone does not protect the stream, since it is released while the engine works.
    std::mutex busy_;
};

std::string version_number()
{
    const std::string text = TralvoVersion();
    // Cuts at the first space. Without one, find() gives npos and substr() returns the whole text.
    return text.substr(0, text.find(' '));
}

}  // namespace

PYBIND11_MODULE(_tralvo, m)
{
    py::options options;
    // The docstrings below start with their own signatures, which list the keywords that pybind11
    // would show only as **kwargs. The setting holds while `options` lives, so the object must
    // stay in scope until the last definition.
    options.disable_function_signatures();
    m.doc() = R"(The binding of the Tralvo library and tool (the package tralvo re-exports it).)";
    // The two named arguments are plain objects, so that wrong types meet the module's own checks
    // and messages. The remaining keywords arrive in the py::kwargs parameter, and a positional
    // third argument is refused by pybind11.
    m.def("stretch", &stretch, py::arg("audio"), py::arg("sample_rate"), R"doc(stretch(audio, sample_rate, *, channels_first=False, time=1.0, tempo=None, duration=None, semitones=None, ratio=None, formant=None, formant_semitones=None, keep_formants=False, mode="short", quality=1, spectral=False, correct=False, reference=440.0, smoothing=0.0, target=None, antialias=True) -> numpy.ndarray

Stretches time, transposes and shifts the formants of `audio`, as the
command-line tool does for a file: the same pipeline (rate conversion for
rates outside 44100 to 48000 Hz, a plain copy when every factor is 1 and
there is no correction, compensation of the engine's delay, the low-pass
against fold-over for transpositions up, non-finite samples replaced by
silence and samples beyond +-2^32 limited to it, exactly round(frames x
stretch) output frames). For the same float
samples and options the result holds the samples the tool writes, bit for bit.

audio: a NumPy array of float32 or float64, shape (frames,) or
    (frames, channels) (soundfile's layout); with channels_first=True,
    (channels, frames) (librosa's). 1 to 256 channels, at least one frame.
    float64 is rounded to float32 for the engine.
sample_rate: in Hz, 1000 to 768000.
Returns a new array in the same layout and dtype.

Options (keyword only; each is the tool's option in brackets, with its range
and conflicts; an option left out or None keeps the tool's default):
  time=X               [--time] output duration = input duration x X; 0.1 to 10
  tempo=X              [--tempo] output duration = input duration / X; 0.1 to 10
  duration=SECONDS     [--duration] output duration in seconds, above 0; the
                       stretch it needs must lie within 0.1 to 10
                       (time, tempo and duration: at most one)
  semitones=S          [--pitch] transposition in semitones; -39.86 to 39.86
  ratio=R              [--frequency] transposition as a frequency ratio; 0.1 to 10
                       (semitones, ratio and correct: at most one)
  formant=R            [--formant] spectral-envelope factor; 0.1 to 10
  formant_semitones=S  [--formant-semitones] the same in semitones
  keep_formants=True   [--keep-formants] formant factor = 1 / pitch factor
                       (keep_formants, formant, formant_semitones: at most one)
  mode="short"         [--mode] "short", "long", "3", "4", "6" or "11" (or 200
                       to 205); see the tool's manual, "Modes"
  quality=1            [--quality] 0 to 3
  spectral=True        [--spectral] process the bands spectrally
  antialias=False      [--no-antialias] keep what a transposition up folds back
  correct=True         [--correct] pitch correction to the nearest semitone
                       (modes short and long; not with keep_formants)
  reference=440.0      [--reference] tuning of the grid, 400 to 500 Hz
  smoothing=0.0        [--smoothing] how slowly the correction follows, 0 to 20
  target=HZ            [--target] correct toward this frequency, above 0 up to
                       22050 (reference, smoothing, target: only with correct)

Raises TypeError for an array of another dtype or dimension, a value of the
wrong type or an unknown keyword; ValueError with the tool's message for a
value out of range, a conflict, an empty array or an unsupported rate.
Settings known to run slower than real time, and repaired samples ("3
samples beyond ±2^32 were limited"), give a RuntimeWarning, as the tool
warns. The GIL is released while the audio is processed; Ctrl-C stops the
run with KeyboardInterrupt.)doc");

    m.def("stretch_file", &stretch_file, py::arg("input"), py::arg("output"), R"doc(stretch_file(input, output, *, type=None, **options) -> dict

Stretches the file `input` into the file `output` as `tralvo [options] INPUT
OUTPUT` does: every type libsndfile reads; the output type from `type`
("wav", "aiff", "flac", "ogg", "opus", "mp3") or the extension of `output`;
PCM widths, float and text fields kept where the type allows; the output
written to an unnamed temporary file in the folder of `output` and put in
place when processing succeeded, so a failure leaves `output` as it was and
nothing behind; `output` as a symbolic link is followed under the kernel's
rules (fs.protected_symlinks), as the tool follows it. `options` are those of
stretch() (duration is measured against the file's length).

Returns a dict: input, output, frames_in, frames_out, sample_rate, seconds
(wall-clock time of the processing), copied (every factor 1: copied as it
is), notes (the tool's remarks). The tool's warnings, repaired samples and a
file cut short ("in.wav: the file ends after N of M frames", which is then
processed as far as it goes) give a RuntimeWarning. Raises OSError when a file cannot be read or
written, ValueError for options (the tool's message), an unknown output type
or output naming the input. The GIL is released while the file is processed;
Ctrl-C stops the run with KeyboardInterrupt and leaves `output` as it was.)doc");

    m.def("_check_options", &check_options, R"doc(_check_options(**options) -> None

Raises as stretch_file() would for `options`.)doc");
    // The default None must stay in step with the is_none() test in batch_output_path().
    m.def("_batch_output_path", &batch_output_path, py::arg("dir"), py::arg("input"), py::arg("type") = py::none(),
          R"doc(_batch_output_path(dir, input, type=None) -> str

Where the tool's batch writes `input` in `dir`.)doc");
    m.def("_time_pipeline", &time_pipeline, py::arg("audio"), py::arg("sample_rate"),
          R"doc(_time_pipeline(audio, sample_rate, **options) -> float

Seconds of processor time the tool's pipeline takes for float32
(frames, channels) `audio` from memory to memory, without the module's
copies: the benchmark's baseline.)doc");

    py::class_<PyStretcher> stretcher(m, "Stretcher", R"doc(Stretcher(sample_rate, channels, *, channels_first=False, **options)

The engine for hosts that feed audio in blocks. process(block) queues a
block and returns the output it makes available; flush() ends the input and
returns the rest. The engine runs only while the queue holds the input it may
ask for next (TralvoGetInputLookahead), so it never starves before the input
ends, and the output stream is the same however the input is split: the C
interface's output for the same settings (created with
TralvoCreateMultichannel, the options set as the tool sets them, input
delivered in full). The stream is the engine's own: it is not aligned nor cut
to round(frames x stretch) as stretch() does (output_offset says where it
lines up).

sample_rate: the engine's rates, 44100 to 48000 Hz.
channels: 1 to 256. A block is (frames,) or (frames, channels), or
    (channels, frames) with channels_first=True; float32 or float64. The
    output has the layout and dtype of the last block.
options: those of stretch() except duration. The low-pass against fold-over
    is switched on at creation when the pitch factor is above 1 or correct
    is on (antialias=False keeps it off); it cannot be switched on later.

Live changes: between blocks, the properties time, tempo, semitones, ratio,
formant and formant_semitones can be set (TralvoSetFactorLive): the tool's
ranges apply (ValueError); the change takes effect with the engine's next
block; a pitch step glides over 1024 frames. Setting the pitch while correct
is on raises ValueError. With keep_formants the formant factor follows every
pitch change (1 / pitch). The GIL is released while the engine runs; one thread at a time may
use a Stretcher (RuntimeError otherwise).)doc");
    stretcher.def(py::init<const py::object &, const py::object &, py::kwargs>(), py::arg("sample_rate"),
                  py::arg("channels"), "__init__(self, sample_rate, channels, *, channels_first=False, **options)")
        .def("process", &PyStretcher::Process, py::arg("block"), R"doc(process(block) -> numpy.ndarray

Queues `block` and returns the output frames it makes available (possibly
none). Raises ValueError after flush() until reset(), TypeError for a wrong
array, ValueError for another channel count.)doc")
        .def("flush", &PyStretcher::Flush, R"doc(flush() -> numpy.ndarray

Ends the input and returns the rest of the stream.)doc")
        .def("reset", &PyStretcher::Reset, R"doc(reset() -> None

Starts a new stream (TralvoReset(true)): the queued input is dropped. After
live changes the engine does not return to a fresh engine's bits.)doc")
        .def_property_readonly("sample_rate", &PyStretcher::sampleRate, "The engine's rate in Hz.")
        .def_property_readonly("channels", &PyStretcher::channels, "The channel count.")
        .def_property_readonly(
            "frames_out", [](const PyStretcher &s) { return s.stretcher().framesOut(); },
            "Output frames delivered since creation or reset().")
        .def_property_readonly(
            "frames_queued", [](const PyStretcher &s) { return s.stretcher().framesQueued(); },
            "Input frames queued that the engine has not taken yet.")
        .def_property_readonly(
            "frames_starved", [](const PyStretcher &s) { return s.stretcher().framesStarved(); },
            "Input frames the engine asked for before the input ended and did not get (taken as silence); 0.")
        .def_property_readonly(
            "output_offset", [](const PyStretcher &s) { return TralvoGetOutputOffset(s.stretcher().engine()); },
            "Where the output lines up: an event at input frame x comes out near output frame "
            "time x x + output_offset (TralvoGetOutputOffset).");
    // Each name is used three times: as the Python attribute, as the key in Get() and as the
    // keyword for LiveFactor(). An entry added here has to be known to both.
    const char *const kLive[][2] = {
        {"time", "The stretch factor (output duration / input duration); settable between blocks, 0.1 to 10."},
        {"tempo", "1 / time; settable between blocks, 0.1 to 10."},
        {"semitones", "The transposition in semitones; settable between blocks, -39.86 to 39.86."},
        {"ratio", "The transposition as a frequency ratio; settable between blocks, 0.1 to 10."},
        {"formant", "The formant factor; settable between blocks, 0.1 to 10."},
        {"formant_semitones", "The formant factor in semitones; settable between blocks."},
    };
    for (const auto &live : kLive) {
        // Copied into a string that the two lambdas capture by value, because they are called long
        // after the loop and its variables are gone.
        const std::string name = live[0];
        stretcher.def_property(
            live[0], [name](const PyStretcher &s) { return s.Get(name); },
            [name](PyStretcher &s, const py::object &value) { s.Set(name, value); }, live[1]);
    }

    // The short number goes to __version__, while library_version below keeps the library's full
    // text.
    m.attr("__version__") = version_number();
    m.attr("library_version") = std::string(TralvoVersion());
}
