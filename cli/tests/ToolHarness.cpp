/*
 * Runs the tool binary as a child process and supplies the files and measurements that tests need
 * around it. Launch forks, ExecTool sets up the streams and WaitTool turns the ended child into
 * one number. RunToolBinary chains these, while StartToolBinary leaves the child running, so that
 * its temporary file can be watched through /proc until WaitTool collects it. Audio passes through
 * libsndfile as interleaved floats.
 */
#include "ToolHarness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// In the child: standard streams redirected, folder changed, then the tool.
[[noreturn]] void ExecTool(const std::vector<std::string> &args, const std::string &cwd, const std::string &outPath,
                           const std::string &errPath)
{
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The stream files are opened before chdir, so relative paths to them count from the test's
    // folder, not from cwd. _exit skips the exit handlers and stdio buffers inherited from the
    // parent, which exit would run and flush a second time.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0)
        _exit(127);
    std::vector<char *> argv;
    std::string tool = TRALVO_TOOL_PATH;
    argv.push_back(tool.data());
    // execv wants pointers to non-const characters. The copies must outlive the call and keep
    // their size once their pointers are taken.
    std::vector<std::string> copies = args;
    for (auto &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    // Reached only when execv fails, since a successful call does not return.
    _exit(127);
}

int Launch(const std::vector<std::string> &args, const std::string &cwd, const std::string &outPath,
           const std::string &errPath)
{
    pid_t pid = fork();
    if (pid == 0) ExecTool(args, cwd, outPath, errPath);
    // A failed fork passes on as -1, which WaitTool reports as status -1.
    return pid;
}

}  // namespace

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tralvo-cli-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name.data();
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // Entries of a folder without write permission cannot be removed, so the owner's rights come
    // back first. The error_code forms keep these calls from throwing file system errors out of
    // the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::EntriesOf(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The iterator's order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

ToolRun RunToolBinary(const std::vector<std::string> &args, const std::string &cwd)
{
    // A separate folder keeps these two files out of listings of cwd. Files, unlike pipes, do not
    // fill up and block the child while the parent waits.
    ScratchDir streams;
    ToolRun run;
    run.status = WaitTool(Launch(args, cwd, streams / "out", streams / "err"));
    run.out = Slurp(streams / "out");
    run.err = Slurp(streams / "err");
    return run;
}

int StartToolBinary(const std::vector<std::string> &args, const std::string &cwd, const std::string &errPath)
{
    return Launch(args, cwd, "/dev/null", errPath);
}

int WaitTool(int pid)
{
    int status = 0;
    // A negative pid must not reach waitpid, where -1 means any child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGKILL, number 9, gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool HoldsNamedTemporaryFile(const std::string &folder)
{
    for (const std::string &name : ScratchDir::EntriesOf(folder))
        if (name.find(".tralvo-") != std::string::npos) return true;
    return false;
}

bool WritesTemporaryFile(int pid, const std::string &folder)
{
    std::error_code error;
    // The links in /proc show resolved paths, so a folder reached through a symbolic link would
    // not match as given.
    const std::string canonical = std::filesystem::canonical(folder, error).string();
    // The kernel names an unnamed file "FOLDER/#INODE (deleted)".
    const std::string deleted = " (deleted)";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // With the error code, a process already gone gives an empty loop, not an exception.
    for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (target.parent_path().string() != canonical) continue;
        const std::string name = target.filename().string();
        // Both ends have to match: "#1234 (deleted)" counts, "a.wav (deleted)" does not.
        const bool unnamed = name.rfind('#', 0) == 0 && name.size() > deleted.size() &&
                             name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0;
        if (unnamed || name.find(".tralvo-") != std::string::npos) return true;
    }
    return false;
}

bool AwaitTemporaryFile(int pid, const std::string &folder, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!WritesTemporaryFile(pid, folder)) {
        // Checked only after a look has failed, so even a wait of zero seconds looks once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Audio SineAudio(int format, int rate, double seconds, double hz, const std::vector<double> &gains,
                const std::vector<double> &phases)
{
    Audio a;
    a.format = format;
    a.rate = rate;
    // The gains set the channel count; phases needs at least as many entries, being read by the
    // same index.
    a.channels = static_cast<int>(gains.size());
    const int64_t frames = std::llround(seconds * rate);
    // 0.5 s at 44100 Hz with two gains makes 22050 frames, hence 44100 samples.
    a.samples.resize(static_cast<size_t>(frames) * a.channels);
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < a.channels; ++c)
            a.samples[i * a.channels + c] =
                static_cast<float>(gains[c] * std::sin(kTwoPi * hz * i / rate - phases[c]));
    return a;
}

bool WriteAudioFile(const std::string &path, const Audio &audio)
{
    SF_INFO info{};
    info.channels = audio.channels;
    info.samplerate = audio.rate;
    info.format = audio.format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    bool ok = sf_writef_float(file, audio.samples.data(), audio.frames()) == audio.frames();
    // sf_close stands first in the condition so that the file is closed even after a short write.
    return sf_close(file) == 0 && ok;
}

bool ReadAudioFile(const std::string &path, Audio &audio)
{
    // For reading, sf_open expects format 0 except with raw files, and fills in the rest.
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    audio.format = info.format;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.samples.assign(static_cast<size_t>(info.frames) * info.channels, 0.0f);
    bool ok = sf_readf_float(file, audio.samples.data(), info.frames) == info.frames;
    sf_close(file);
    return ok;
}

std::string ReadBytes(const std::string &path)
{
    return Slurp(path);
}

void WriteBytes(const std::string &path, const std::string &bytes)
{
    // The temporary stream is flushed and closed at the end of the statement, so the bytes can be
    // read back at once.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

double ZeroCrossingFrequency(const Audio &audio, int channel)
{
    // With 8000 frames this spans 2000 to 6000, leaving out the edges, where the signal may start
    // up or die away.
    const int64_t begin = audio.frames() / 4, end = 3 * audio.frames() / 4;
    int64_t first = -1, last = -1, crossings = 0;
    for (int64_t i = begin + 1; i < end; ++i) {
        float a = audio.samples[(i - 1) * audio.channels + channel], b = audio.samples[i * audio.channels + channel];
        // A sample of exactly 0 belongs to the upper side, so a crossing through it counts once.
        if (a < 0 && b >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 periods: 5 crossings from frame 100 to frame 500 at 44100 Hz give
    // 4 * 44100 / 400 = 441 Hz.
    return (crossings - 1) * static_cast<double>(audio.rate) / (last - first);
}

double MiddleRms(const Audio &audio, int channel)
{
    const int64_t begin = audio.frames() / 4, end = 3 * audio.frames() / 4;
    double sum = 0;
    for (int64_t i = begin; i < end; ++i) {
        double v = audio.samples[i * audio.channels + channel];
        sum += v * v;
    }
    // An empty range gives 0 and avoids a division by zero. A sine of gain 0.5 over whole periods
    // gives about 0.354.
    return end > begin ? std::sqrt(sum / (end - begin)) : 0;
}
