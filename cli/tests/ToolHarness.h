#ifndef TRALVO_CLI_TESTS_TOOL_HARNESS_H
#define TRALVO_CLI_TESTS_TOOL_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

// Running the tool binary on generated files, for the end-to-end tests.

// A folder of its own, removed with everything in it on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries, sorted, without "." and "..".
    std::vector<std::string> Entries() const { return EntriesOf(path_); }
    static std::vector<std::string> EntriesOf(const std::string &folder);

private:
    std::string path_;
};

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the tool with `args` in the folder `cwd`, standard input empty.
ToolRun RunToolBinary(const std::vector<std::string> &args, const std::string &cwd);

// Starts the tool in `cwd` without waiting; returns its process id. Its
// standard error goes to `errPath` (by default nowhere).
int StartToolBinary(const std::vector<std::string> &args, const std::string &cwd,
                    const std::string &errPath = "/dev/null");
// Waits for a started tool; its exit status, or 128 + signal.
int WaitTool(int pid);

// True while the process `pid` holds a temporary file in `folder` open: an
// unnamed one (O_TMPFILE) or a named one ".NAME.tralvo-XXXXXX".
bool WritesTemporaryFile(int pid, const std::string &folder);
// Waits up to `seconds` until it does; false when it did not.
bool AwaitTemporaryFile(int pid, const std::string &folder, double seconds = 10);
// True when `folder` holds a named temporary file of the tool.
bool HoldsNamedTemporaryFile(const std::string &folder);

struct Audio {
    int format = 0;  // libsndfile format of the file
    int channels = 1;
    int rate = 44100;
    std::vector<float> samples;  // interleaved
    int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

// A sine of `hz` in every channel, channel c scaled by gains[c] and delayed
// in phase by phases[c] radians.
Audio SineAudio(int format, int rate, double seconds, double hz, const std::vector<double> &gains,
                const std::vector<double> &phases);

bool WriteAudioFile(const std::string &path, const Audio &audio);
// False when the file cannot be read as audio.
bool ReadAudioFile(const std::string &path, Audio &audio);

std::string ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);

// Frequency of channel `channel` from its rising zero crossings over the middle
// half of the signal, in Hz.
double ZeroCrossingFrequency(const Audio &audio, int channel);
// Root mean square of channel `channel` over the middle half.
double MiddleRms(const Audio &audio, int channel);

#endif
