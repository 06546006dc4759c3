#include "Tool.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include <unistd.h>

#include "Demo.h"
#include "Progress.h"
#include "SoundFile.h"

namespace {

int Fail(std::ostream &err, int status, const std::string &message)
{
    err << "tralvo: " << message << "\n";
    return status;
}

std::string Summary(const ToolOptions &o, int64_t framesIn, int64_t framesOut, double rate, double wallSeconds)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s: %lld frames (%.3f s) -> %s: %lld frames (%.3f s), %s\n",
                  o.input.c_str(), static_cast<long long>(framesIn), framesIn / rate, o.output.c_str(),
                  static_cast<long long>(framesOut), framesOut / rate,
                  RealTimeText(framesIn / rate, wallSeconds).c_str());
    return text;
}

}  // namespace

int RunStretchCommand(const ToolOptions &o, std::ostream &out, std::ostream &err)
{
    std::string error;
    if (!OutputTypeKnown(o.output, o.outputType, error)) return Fail(err, kExitUsage, error);
    if (SameFile(o.input, o.output))
        return Fail(err, kExitUsage, "OUTPUT " + o.output + " is the same file as INPUT " + o.input);
    if (o.output == "-" && isatty(STDOUT_FILENO))
        return Fail(err, kExitUsage, "standard output is a terminal: redirect it, or name an OUTPUT file");

    SoundFileReader reader;
    if (!reader.Open(o.input, error)) return Fail(err, kExitFailure, error);
    StretchSettings settings = o.settings;
    const double rate = reader.sampleRate();
    if (!StreamRateSupported(rate, error)) return Fail(err, kExitFailure, o.input + ": " + error);
    if (o.durationSeconds > 0 && !StretchForDuration(o.durationSeconds, reader.frames(), rate, settings.stretch, error))
        return Fail(err, kExitUsage, error);
    OutputPlan plan;
    if (!PlanOutput(o.output, o.outputType, reader.format(), reader.channels(), reader.sampleRate(), plan, error))
        return Fail(err, kExitFailure, error);
    SafeSoundFileWriter writer;
    if (!writer.Open(plan, reader.tags(), error)) return Fail(err, kExitFailure, error);
    if (!o.quiet && !RateNote(plan).empty()) err << "tralvo: " << RateNote(plan) << "\n";
    // Standard output carries the audio alone; a pipe at either end shows no bar.
    std::ostream &report = o.output == "-" ? err : out;
    const bool piped = o.input == "-" || plan.path.stream;

    ProgressBar bar(!piped && ProgressBar::Wanted(o.quiet, reader.frames() / rate));
    StreamFormat stream{reader.channels(), rate, reader.frames()};
    StretchResult result = RunStretch(
        settings, stream, [&reader](float *p, int64_t n) { return reader.Read(p, n); },
        [&writer](const float *p, int64_t n) { return writer.Write(p, n); },
        [&bar](int64_t done, int64_t total) { bar.Update(done, total); });
    bar.Finish();
    if (!result.ok) {
        if (!writer.error().empty()) return Fail(err, kExitFailure, writer.error());
        return Fail(err, kExitFailure, o.input + ": " + result.error);
    }
    if (!writer.Commit(error)) return Fail(err, kExitFailure, error);
    if (!o.quiet) report << Summary(o, reader.frames(), result.framesOut, rate, result.seconds);
    return kExitSuccess;
}

int RunTool(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    try {
        if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) return RunDemoCommand(argc - 1, argv + 1, out, err);
        ToolOptions options;
        int status = ParseCommandLine(argc, argv, options, out, err);
        if (status >= 0) return status;
        return RunStretchCommand(options, out, err);
    } catch (const std::bad_alloc &) {
        return Fail(err, kExitFailure, "out of memory");
    } catch (const std::exception &e) {
        return Fail(err, kExitFailure, e.what());
    }
}
