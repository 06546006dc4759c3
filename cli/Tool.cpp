/*
 * Turns a command line into stretched audio and an exit status. RunTool hands over to the demo,
 * batch or single-file command; the last calls StretchFile, which opens the input, plans and opens
 * the output, moves frames from reader to writer through RunStretch and commits at the end.
 * Failures travel back as a status and a text in FileResult for RunStretchCommand to print, while
 * standard exceptions stop at RunTool. The monitor passed in hears of progress and warnings and
 * can cancel the run.
 */
#include "Tool.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include <unistd.h>

#include "Batch.h"
#include "Demo.h"
#include "Progress.h"
#include "ShownName.h"
#include "SoundFile.h"
#include "Warnings.h"

namespace {

int fail(std::ostream &err, int status, const std::string &message)
{
    err << "tralvo: " << message << "\n";
    return status;
}

// Fills in the caller's result and returns a copy, so that a failing step can leave in one
// statement; notes gathered earlier stay in it.
FileResult failed(FileResult &result, int status, const std::string &error)
{
    result.status = status;
    result.error = error;
    return result;
}

std::string summary(const std::string &input, const std::string &output, const FileResult &r)
{
    // These buffers hold only numbers and fixed text. The names are joined as strings, so a long
    // path is not cut short.
    char in[96], out[96];
    std::string how = RealTimeText(r.framesIn / r.sampleRate, r.seconds);
    if (r.copied) how = "copied, every factor being 1, " + how;
    std::snprintf(in, sizeof in, ": %lld frames (%.3f s) -> ", static_cast<long long>(r.framesIn),
                  r.framesIn / r.sampleRate);
    std::snprintf(out, sizeof out, ": %lld frames (%.3f s), ", static_cast<long long>(r.framesOut),
                  r.framesOut / r.sampleRate);
    return ShownName(input) + in + ShownName(output) + out + how + "\n";
}

// The single-file command's view of its run: a progress bar on a terminal.
class TerminalMonitor : public FileMonitor {
public:
    TerminalMonitor(bool quiet, std::ostream &err) : quiet_(quiet), err_(err) {}

    void Started(double inputSeconds, bool piped) override
    {
        // Whether a bar is wanted depends on the input's length, known only once the file is open.
        // A run that fails earlier leaves bar_ null, which Progress and Finish allow for.
        bar_ = std::make_unique<ProgressBar>(!piped && ProgressBar::Wanted(quiet_, inputSeconds));
    }
    void Progress(int64_t done, int64_t total) override
    {
        if (bar_) bar_->Update(done, total);
    }
    // True tells StretchFile that the warning has been shown; after false it would go into the
    // result's notes.
    bool Warn(const std::string &text) override
    {
        err_ << "tralvo: warning: " << text << "\n";
        return true;
    }
    void Finish()
    {
        if (bar_) bar_->Finish();
    }

private:
    bool quiet_;
    std::ostream &err_;
    std::unique_ptr<ProgressBar> bar_;
};

}  // namespace

FileResult StretchFile(const std::string &input, const std::string &output, const ToolOptions &o,
                       FileMonitor &monitor)
{
    FileResult r;
    std::string error;
    const std::string shownInput = ShownName(input);
    if (!OutputTypeKnown(output, o.outputType, error)) return failed(r, kExitUsage, error);
    if (SameFile(input, output))
        return failed(r, kExitUsage, "OUTPUT " + ShownName(output) + " is the same file as INPUT " + shownInput);
    if (output == "-" && isatty(STDOUT_FILENO))
        return failed(r, kExitUsage, "standard output is a terminal: redirect it, or name an OUTPUT file");

    SoundFileReader reader;
    if (!reader.Open(input, error)) return failed(r, kExitFailure, error);
    // A copy, because a requested duration sets the stretch factor below while the caller's
    // options stay as they are.
    StretchSettings settings = o.settings;
    const double rate = reader.sampleRate();
    if (!StreamRateSupported(rate, error)) {
        // The header's own rate, where libsndfile took another one for it (an AIFF's 0 Hz for 1 Hz).
        std::string header;
        if (!StreamRateSupported(reader.headerSampleRate(), header)) error = header;
        return failed(r, kExitFailure, shownInput + ": " + error);
    }
    if (!reader.EarlyEnd().empty()) r.inputNotes.push_back(reader.EarlyEnd());
    if (o.durationSeconds > 0 && !StretchForDuration(o.durationSeconds, reader.frames(), rate, settings.stretch, error))
        return failed(r, kExitUsage, error);
    OutputPlan plan;
    if (!PlanOutput(output, o.outputType, reader.format(), reader.channels(), reader.sampleRate(), plan, error))
        return failed(r, kExitFailure, error);
    SafeSoundFileWriter writer;
    if (!writer.Open(plan, reader.tags(), error)) return failed(r, kExitFailure, error);
    if (!o.quiet && !RateNote(plan).empty()) r.notes.push_back(RateNote(plan));

    // (The engine refuses more channels, and says so instead.)
    if (reader.channels() <= TralvoMaxChannelCount)
        for (const std::string &w : SettingWarnings(settings, reader.channels()))
            if (!monitor.Warn(w)) r.notes.push_back("warning: " + w);

    // A pipe at either end shows no bar.
    const bool piped = input == "-" || plan.path.stream();
    monitor.Started(reader.frames() / rate, piped);
    StreamFormat stream{reader.channels(), rate, reader.frames()};
    // The first callback supplies input and the second takes output. A false from the second
    // stands for a cancel or a failed write, which the checks after the call tell apart.
    StretchResult result = RunStretch(
        settings, stream, [&reader](float *p, int64_t n) { return reader.Read(p, n); },
        [&writer, &monitor](const float *p, int64_t n) { return !monitor.Cancelled() && writer.Write(p, n); },
        [&monitor](int64_t done, int64_t total) { monitor.Progress(done, total); });
    // Asked before result.ok, so that a cancelled run is reported as interrupted, and one
    // cancelled after its last write still leaves without a commit.
    if (monitor.Cancelled()) return failed(r, kExitFailure, shownInput + ": interrupted");
    if (!result.ok) {
        // The writer's own message names the cause of a failed write, so it goes before the
        // engine's.
        if (!writer.error().empty()) return failed(r, kExitFailure, writer.error());
        return failed(r, kExitFailure, shownInput + ": " + result.error);
    }
    // The figures below are filled in only after a successful commit; a failed result keeps them
    // at zero.
    if (!writer.Commit(error)) return failed(r, kExitFailure, error);
    r.framesIn = reader.frames();
    r.framesOut = result.framesOut;
    r.sampleRate = rate;
    r.seconds = result.seconds;
    r.copied = result.copied;
    for (const std::string &note : RepairNotes(result)) r.inputNotes.push_back(note);
    return r;
}

int RunStretchCommand(const ToolOptions &o, std::ostream &out, std::ostream &err)
{
    const std::string &input = o.inputs.front();
    TerminalMonitor monitor(o.quiet, err);
    const FileResult r = StretchFile(input, o.output, o, monitor);
    // Ends the bar on failure as on success, before any error, note or summary is printed.
    monitor.Finish();
    if (r.status != kExitSuccess) return fail(err, r.status, r.error);
    for (const std::string &note : r.notes) err << "tralvo: " << note << "\n";
    for (const std::string &note : r.inputNotes) err << "tralvo: " << note << "\n";
    // Standard output carries the audio alone.
    std::ostream &report = o.output == "-" ? err : out;
    if (!o.quiet) report << summary(input, o.output, r);
    return kExitSuccess;
}

int RunTool(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    try {
        // Passing argv + 1 makes "demo" the command's argv[0], with the count reduced to match.
        if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) return RunDemoCommand(argc - 1, argv + 1, out, err);
        ToolOptions options;
        int status = ParseCommandLine(argc, argv, options, out, err);
        // Zero or more is a final exit status; a negative value means that the options are ready
        // to run.
        if (status >= 0) return status;
        return options.batch() ? RunBatchCommand(options, out, err) : RunStretchCommand(options, out, err);
    } catch (const std::bad_alloc &) {
        // std::bad_alloc derives from std::exception, so its handler has to stand first to be
        // reached.
        return fail(err, kExitFailure, "out of memory");
    } catch (const std::exception &e) {
        return fail(err, kExitFailure, e.what());
    }
}
