#include "Tool.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "Demo.h"
#include "Progress.h"
#include "SoundFile.h"

namespace {

int Fail(std::ostream &err, int status, const std::string &message)
{
    err << "tralvo: " << message << "\n";
    return status;
}

std::string Summary(const ToolOptions &o, int64_t framesIn, const StretchResult &result, double rate)
{
    char text[512];
    std::string how = RealTimeText(framesIn / rate, result.seconds);
    if (result.copied) how = "copied, every factor being 1, " + how;
    std::snprintf(text, sizeof text, "%s: %lld frames (%.3f s) -> %s: %lld frames (%.3f s), %s\n",
                  o.input.c_str(), static_cast<long long>(framesIn), framesIn / rate, o.output.c_str(),
                  static_cast<long long>(result.framesOut), result.framesOut / rate, how.c_str());
    return text;
}

}  // namespace

int RunStretchCommand(const ToolOptions &o, std::ostream &out, std::ostream &err)
{
    std::string error;
    if (!KnownOutputExtension(o.output))
        return Fail(err, kExitUsage, "cannot tell the file type of " + o.output + " (use .wav, .aiff, .flac or .ogg)");
    if (SameFile(o.input, o.output))
        return Fail(err, kExitUsage, "OUTPUT " + o.output + " is the same file as INPUT " + o.input);

    SoundFileReader reader;
    if (!reader.Open(o.input, error)) return Fail(err, kExitFailure, error);
    StretchSettings settings = o.settings;
    const double rate = reader.sampleRate();
    if (!StreamRateSupported(rate, error)) return Fail(err, kExitFailure, o.input + ": " + error);
    if (o.durationSeconds > 0 && !StretchForDuration(o.durationSeconds, reader.frames(), rate, settings.stretch, error))
        return Fail(err, kExitUsage, error);
    int format = ChooseOutputFormat(o.output, reader.format(), reader.channels(), reader.sampleRate(), error);
    if (format == 0) return Fail(err, kExitFailure, error);
    SafeSoundFileWriter writer;
    if (!writer.Open(o.output, format, reader.channels(), reader.sampleRate(), error))
        return Fail(err, kExitFailure, error);

    ProgressBar bar(ProgressBar::Wanted(o.quiet, reader.frames() / rate));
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
    if (!o.quiet) out << Summary(o, reader.frames(), result, rate);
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
