/*
 * Stretches many files into one folder on a pool of threads. RunBatchCommand settles every output
 * path first and refuses the batch before anything is written, then makes the folder and starts
 * the workers. Each worker takes the next file by a shared counter and stores its result in that
 * file's entry, while the calling thread redraws one progress line until all are counted as
 * finished. Results are read only after the threads are joined, so they need no lock. Messages and
 * the table therefore come in the order of the INPUTs, not of finishing.
 */
#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "InterruptWatch.h"
#include "Progress.h"
#include "ShownName.h"
#include "SoundFile.h"
#include "Tool.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int64_t kProgressSteps = 1000;

// One file of the batch: its paths, what its worker reports while it runs,
// and its result once finished.
struct BatchFile {
    std::string input, output;
    // Atomic because the worker stores them while supervise reads them for the progress line. A
    // total of 0 means nothing has been reported yet.
    std::atomic<int64_t> done{0}, total{0};
    FileResult result;
};

// What the workers share: the next file to take, the count finished, and the
// signal that the batch should stop.
struct BatchState {
    std::vector<BatchFile> files;
    std::atomic<size_t> next{0};
    size_t finished = 0;  // guarded by `mutex`
    std::mutex mutex;
    std::condition_variable changed;
    // Points to a local of RunBatchCommand; must be set before the workers start and not used
    // after they are joined.
    const InterruptWatch *interrupts = nullptr;

    // The vector gets its full size here and must never grow: BatchFile holds atomics, which can
    // be neither copied nor moved.
    explicit BatchState(size_t count) : files(count) {}
};

class BatchMonitor : public FileMonitor {
public:
    BatchMonitor(BatchFile &file, const InterruptWatch &interrupts) : file_(file), interrupts_(interrupts) {}

    void Started(double, bool) override {}
    void Progress(int64_t done, int64_t total) override
    {
        file_.total.store(total);
        file_.done.store(done);
    }
    // All files ask the same watch, so one interrupt cancels every running file and those taken
    // later.
    bool Cancelled() const override { return interrupts_.interrupted(); }

private:
    BatchFile &file_;
    const InterruptWatch &interrupts_;
};

// Returns false so that a check can print its message and fail in one statement.
bool refuse(std::ostream &err, const std::string &message)
{
    err << "tralvo: " << message << "\n";
    return false;
}

// The part after the last slash: "a/b.wav" gives "b.wav", and "a/" gives an empty name, which
// check_inputs refuses.
std::string file_name_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder's name without trailing slashes ("/" stays).
std::string folder_name(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Device and inode together identify a file however its path is spelled, so "x.wav", "./x.wav" and
// a link to it compare equal. The ordering serves only as the map key.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId &o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

// False when the path cannot be examined, which is normal for an output that does not exist yet.
bool id_of(const std::string &path, FileId &id)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

bool check_inputs(const ToolOptions &o, std::ostream &err)
{
    for (const std::string &input : o.inputs) {
        if (input == "-") return refuse(err, "standard input ('-') cannot be an INPUT of a batch");
        if (file_name_of(input).empty()) return refuse(err, "INPUT " + ShownName(input) + " names a folder, not a file");
    }
    // The type is tested as the extension of a made-up name, so --type and the output paths go by
    // the same list of types.
    if (!o.outputType.empty() && !KnownOutputExtension("x." + o.outputType))
        return refuse(err, "--type: '" + ShownName(o.outputType) + "' is not a type tralvo writes (wav, aiff, flac, ogg)");
    return true;
}

// Sets every file's output path; false after printing why the batch is refused.
bool plan_outputs(const ToolOptions &o, BatchState &state, std::ostream &err)
{
    if (!check_inputs(o, err)) return false;
    // All INPUTs are identified before any output is checked, because an output may fall on an
    // INPUT that comes later in the list. An INPUT that cannot be examined is left out here and
    // does not refuse the batch.
    std::map<FileId, std::string> inputIds;
    for (const std::string &input : o.inputs) {
        FileId id;
        if (id_of(input, id)) inputIds.emplace(id, input);
    }
    std::map<std::string, std::string> inputOf;
    for (size_t i = 0; i < o.inputs.size(); ++i) {
        BatchFile &f = state.files[i];
        f.input = o.inputs[i];
        f.output = BatchOutputPath(o.outputDir, f.input, o.outputType);
        // A failed insertion means an earlier INPUT has this output: "a/x.wav" and "b/x.wav" both
        // become "out/x.wav". The same INPUT given twice is refused this way too.
        auto [it, fresh] = inputOf.emplace(f.output, f.input);
        if (!fresh)
            return refuse(err, ShownName(it->second) + " and " + ShownName(f.input) + " would both be written to " +
                                   ShownName(f.output));
        if (!KnownOutputExtension(f.output))
            return refuse(err, "cannot tell the file type of " + ShownName(f.output) + " (use --type)");
        FileId id;
        // Catches cases the path text hides: with -o . the output of "x.wav" is "./x.wav", a
        // different string but the same file.
        if (id_of(f.output, id) && inputIds.count(id))
            return refuse(err, ShownName(f.output) + " would replace the INPUT " + ShownName(inputIds[id]));
    }
    return true;
}

// Creates the batch's folder when it is missing; the exit status when that fails, else -1.
int prepare_folder(const std::string &dir, std::ostream &err)
{
    std::error_code error;
    if (std::filesystem::exists(dir, error)) {
        if (std::filesystem::is_directory(dir, error)) return -1;
        refuse(err, "-o " + ShownName(dir) + ": it is not a folder");
        return kExitUsage;
    }
    // Also makes missing parent folders. The error_code forms report failure without throwing, so
    // it ends as an exit status.
    if (std::filesystem::create_directories(dir, error)) return -1;
    refuse(err, "cannot create " + ShownName(dir) + ": " + error.message());
    return kExitFailure;
}

// No std::exception may leave this function: it runs on a worker thread, where an uncaught one
// would end the whole program. A failure is stored as the file's result instead and the batch goes
// on. bad_alloc is caught first because it is itself a std::exception.
void stretch_one(BatchState &state, BatchFile &file, const ToolOptions &o)
{
    BatchMonitor monitor(file, *state.interrupts);
    try {
        file.result = StretchFile(file.input, file.output, o, monitor);
    } catch (const std::bad_alloc &) {
        file.result.status = kExitFailure;
        file.result.error = ShownName(file.input) + ": out of memory";
    } catch (const std::exception &e) {
        file.result.status = kExitFailure;
        file.result.error = ShownName(file.input) + ": " + e.what();
    }
}

void work(BatchState &state, const ToolOptions &o)
{
    // The atomic increment gives each index to exactly one worker. The counter runs past the end,
    // once per worker: 3 files and 2 workers leave it at 5.
    for (size_t i; (i = state.next++) < state.files.size();) {
        stretch_one(state, state.files[i], o);
        std::lock_guard<std::mutex> lock(state.mutex);
        // Counted for failed files too, since supervise waits until this reaches the number of
        // files.
        ++state.finished;
        state.changed.notify_all();
    }
}

// The fraction of the whole batch done, in kProgressSteps.
int64_t progress_steps(const BatchState &state, size_t finished)
{
    double sum = 0;
    for (const BatchFile &f : state.files) {
        const int64_t total = f.total.load();
        sum += total > 0 ? static_cast<double>(f.done.load()) / total : 0;
    }
    // A file that failed early may never report its total, so the finished count is the lower
    // bound. Each file weighs the same whatever its length: of 4 files, 2 complete and one half
    // done give 2.5 / 4, or 625 steps.
    sum = std::max(sum, static_cast<double>(finished));
    return static_cast<int64_t>(kProgressSteps * sum / state.files.size());
}

// Waits for every file, redrawing the progress line while it waits.
void supervise(BatchState &state, ProgressBar &bar)
{
    std::unique_lock<std::mutex> lock(state.mutex);
    const size_t count = state.files.size();
    while (state.finished < count) {
        // Releases the mutex while waiting, so workers can count their files. It wakes on a
        // finished file or after the interval, which keeps the line moving during long files.
        state.changed.wait_for(lock, kRedrawInterval);
        const std::string note = std::to_string(state.finished) + " of " + std::to_string(count) + " files";
        bar.Update(progress_steps(state, state.finished), kProgressSteps, note);
    }
}

void run_workers(BatchState &state, const ToolOptions &o, ProgressBar &bar)
{
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1. More
    // threads than files would have nothing to do, so 8 jobs for 3 files start 3 threads.
    unsigned jobs = o.jobs > 0 ? static_cast<unsigned>(o.jobs) : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, state.files.size()));
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back([&state, &o] { work(state, o); });
    supervise(state, bar);
    for (std::thread &w : workers) w.join();
}

std::string cell(const char *format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void print_table(const BatchState &state, double wallSeconds, std::ostream &out)
{
    // Starts at the length of the heading "file", so that the unsigned width - 4 below cannot wrap
    // round.
    size_t width = 4;
    for (const BatchFile &f : state.files) width = std::max(width, ShownName(f.input).size());
    char line[160];
    std::snprintf(line, sizeof line, "  %10s  %10s  %8s  %11s  %s\n", "frames in", "frames out", "seconds",
                  "x real time", "result");
    out << "file" << std::string(width - 4, ' ') << line;
    double audioSeconds = 0;
    size_t failed = 0;
    for (const BatchFile &f : state.files) {
        const FileResult &r = f.result;
        const bool ok = r.status == kExitSuccess;
        const double seconds = ok ? r.framesIn / r.sampleRate : 0;
        audioSeconds += seconds;
        failed += ok ? 0 : 1;
        const std::string name = ShownName(f.input);
        // Names, like the errors below, go straight to the stream, because they may be longer than
        // the fixed line buffer.
        out << name << std::string(width - name.size(), ' ');
        // The strings behind these c_str() calls are temporaries that live until the end of this
        // statement, so they must stay inside the call. Speed is input length over processing
        // time: 30 s done in 0.5 s shows 60.0.
        std::snprintf(line, sizeof line, "  %10s  %10s  %8s  %11s  ", ok ? std::to_string(r.framesIn).c_str() : "-",
                      ok ? std::to_string(r.framesOut).c_str() : "-", ok ? cell("%.3f", r.seconds).c_str() : "-",
                      ok && r.seconds > 0 ? cell("%.1f", seconds / r.seconds).c_str() : "-");
        out << line << (!ok ? r.error : r.copied ? "ok (copied)" : "ok") << "\n";
    }
    std::snprintf(line, sizeof line, "%zu file%s, %.1f s of audio in %.3f s (%s): %zu ok, %zu failed\n",
                  state.files.size(), state.files.size() == 1 ? "" : "s", audioSeconds, wallSeconds,
                  RealTimeText(audioSeconds, wallSeconds).c_str(),
                  state.files.size() - failed, failed);
    out << line;
}

}  // namespace

std::string BatchOutputPath(const std::string &dir, const std::string &input, const std::string &type)
{
    std::string name = file_name_of(input);
    if (!type.empty()) {
        const size_t dot = name.find_last_of('.');
        // Only the last extension is replaced, and a leading dot is part of the name: with type
        // "flac", "a.b.wav" becomes "a.b.flac" and ".wav" becomes ".wav.flac".
        if (dot != std::string::npos && dot > 0) name.erase(dot);
        name += "." + type;
    }
    const std::string folder = folder_name(dir);
    return folder == "/" ? "/" + name : folder + "/" + name;
}

int RunBatchCommand(const ToolOptions &o, std::ostream &out, std::ostream &err)
{
    BatchState state(o.inputs.size());
    if (!plan_outputs(o, state, err)) return kExitUsage;
    const int folderStatus = prepare_folder(o.outputDir, err);
    // -1 means the folder is ready; anything else is the exit status to return.
    if (folderStatus >= 0) return folderStatus;

    const auto start = std::chrono::steady_clock::now();
    ProgressBar bar(ProgressBar::WantedForBatch(o.quiet));
    {
        // The watch spans the whole run of the workers, which read it through state. run_workers
        // joins them before the block goes on, so no thread can use it once it is destroyed.
        InterruptWatch interrupts;
        state.interrupts = &interrupts;
        run_workers(state, o, bar);
        bar.Finish();
        interrupts.RaiseNoted();
    }
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    bool anyFailed = false;
    for (const BatchFile &f : state.files) {
        if (f.result.status != kExitSuccess) err << "tralvo: " << f.result.error << "\n";
        // Notes are printed for successful files as well, and quiet does not suppress them.
        for (const std::string &note : f.result.notes) err << "tralvo: " << note << "\n";
        for (const std::string &note : f.result.inputNotes) err << "tralvo: " << ShownName(f.input) << ": " << note << "\n";
        anyFailed = anyFailed || f.result.status != kExitSuccess;
    }
    if (!o.quiet) print_table(state, wallSeconds, out);
    return anyFailed ? kExitFailure : kExitSuccess;
}
