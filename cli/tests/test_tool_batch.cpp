// Batches, `tralvo [options] INPUT... -o DIR`: the same outputs as the
// single-file command whatever the number of threads, a failing file that
// fails only itself, the refusals before any work, and an interrupted batch.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolHarness.h"

namespace {

// Runs the real tool binary on batches of generated sine files in a scratch folder and judges it
// by exit status, printed text and files left behind. The good runs are checked against a second
// run of the tool, either the single-file command or another thread count, so no expected samples
// are stored. The refusal cases compare the folder before and after instead. Output text is split
// into lines and words, so the table checks don't depend on column padding. Each test has its own
// scratch folder, and relative paths in the arguments resolve there because the tool is started in
// it.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kAiff16 = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;

// Inputs that cover the paths of a file: mono and stereo, integer and float,
// a rate the engine takes and one it converts, and each type.
struct InputFile {
    // The name serves as input path and, unchanged, as the expected output name in the batch
    // folder, so names must differ from each other.
    const char *name;
    int format, rate;
    // One entry per channel in both lists: two gains and two phases make a stereo file.
    std::vector<double> gains, phases;
    double hz;
};

const InputFile kInputs[] = {
    {"mono.wav", kWav16, 44100, {0.5}, {0}, 440},
    {"stereo.wav", kWavFloat, 48000, {0.5, 0.3}, {0, 1}, 330},
    {"low.flac", kFlac16, 22050, {0.4}, {0}, 220},
    {"other.aiff", kAiff16, 44100, {0.6, 0.2}, {0.5, 0}, 550},
};

// Returns the names in table order, ready to be used as INPUT arguments. It checks with EXPECT
// because the ASSERT macros return without a value and so can't be used in a function that returns
// one.
std::vector<std::string> WriteInputs(const ScratchDir &dir, double seconds)
{
    std::vector<std::string> names;
    for (const InputFile &f : kInputs) {
        EXPECT_TRUE(WriteAudioFile(dir / f.name, SineAudio(f.format, f.rate, seconds, f.hz, f.gains, f.phases)));
        names.push_back(f.name);
    }
    return names;
}

// Takes the first list by value and extends that copy, so shared lists such as kSettings stay
// unchanged and calls can be nested.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both files hold the same audio: format, rate, channels and every sample's bits.
void ExpectSameAudio(const std::string &a, const std::string &b)
{
    // A failed ASSERT leaves only this helper, not the calling test, so a loop over files goes on
    // to the next pair.
    Audio x, y;
    ASSERT_TRUE(ReadAudioFile(a, x)) << a;
    ASSERT_TRUE(ReadAudioFile(b, y)) << b;
    EXPECT_EQ(x.format, y.format) << a;
    EXPECT_EQ(x.rate, y.rate) << a;
    EXPECT_EQ(x.channels, y.channels) << a;
    ASSERT_EQ(x.samples.size(), y.samples.size()) << a;
    // Two empty files would otherwise count as equal and hide a tool that writes no audio.
    ASSERT_GT(x.samples.size(), 0u) << a;
    // Compares bytes rather than values, so even 0.0 against -0.0 is a difference. The size check
    // above must come first, since the length is taken from x alone.
    EXPECT_EQ(std::memcmp(x.samples.data(), y.samples.data(), x.samples.size() * sizeof(float)), 0) << a << " vs " << b;
}

// Stretch and pitch both differ from 1, so the files go through the engine instead of being
// copied. The total factor is about 1.3 × 1.12 = 1.46, well above the 0.3 below which mode 4
// prints a warning, which would break the check for empty standard error.
const std::vector<std::string> kSettings = {"-t", "1.3", "-p", "2", "-m", "4"};

TEST(ToolBatch, WritesWhatTheSingleFileCommandWrites)
{
    ScratchDir dir;
    const std::vector<std::string> inputs = WriteInputs(dir, 1.0);
    // Three threads for four files, so at least one thread has to take a second file.
    ToolRun batch = RunToolBinary(Joined(Joined(kSettings, inputs), {"-o", "out", "-j", "3"}), dir.path());
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "");  // no progress line when standard error is no terminal
    ASSERT_EQ(mkdir((dir / "single").c_str(), 0755), 0);
    for (const std::string &name : inputs) {
        ToolRun single = RunToolBinary(Joined(kSettings, {"-q", name, "single/" + name}), dir.path());
        ASSERT_EQ(single.status, 0) << single.err;
        ExpectSameAudio(dir / ("out/" + name), dir / ("single/" + name));
    }
    // An equal count shows that the batch left nothing in its folder besides the outputs compared
    // above.
    EXPECT_EQ(ScratchDir::EntriesOf(dir / "out").size(), inputs.size());
}

TEST(ToolBatch, OneThreadAndManyWriteTheSameFiles)
{
    ScratchDir dir;
    std::vector<std::string> inputs = WriteInputs(dir, 0.7);
    // More files than threads, so that threads take several files each.
    for (int copy = 0; copy < 2; ++copy)
        for (const InputFile &f : kInputs) {
            const std::string name = "copy" + std::to_string(copy) + "-" + f.name;
            // Copy 0 lasts 0.4 s and copy 1 0.6 s, against 0.7 s for the first four files. Unequal
            // lengths let files finish out of order, and the changed frequency makes a mix-up
            // between a copy and its original show in the samples.
            ASSERT_TRUE(WriteAudioFile(dir / name, SineAudio(f.format, f.rate, 0.4 + 0.2 * copy, f.hz * 1.5, f.gains,
                                                             f.phases)));
            inputs.push_back(name);
        }
    // With 12 inputs these are one thread, fewer threads than files, one thread per file, and the
    // tool's own choice. The third run also covers the long option names, with the value both
    // after an equals sign and as a separate argument.
    const std::vector<std::vector<std::string>> runs = {{"-j", "1", "-o", "one"}, {"-j", "5", "-o", "five"},
                                                        {"--jobs=12", "--output-dir", "all"}, {"-o", "default"}};
    for (const auto &run : runs) {
        // The value -3 begins with a dash and must still be read as the pitch, not as an option.
        ToolRun r = RunToolBinary(Joined(Joined({"-q", "-t", "0.8", "-p", "-3"}, inputs), run), dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The one-thread run is the reference for the other three, so a difference points to the
    // thread count.
    for (const std::string &name : inputs)
        for (const char *folder : {"five", "all", "default"})
            ExpectSameAudio(dir / ("one/" + name), dir / (std::string(folder) + "/" + name));
}

// The table: a header, one row per file in the order given, and a total.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A newline at the end of the text adds no empty last entry, so sizes count the printed lines;
    // a blank line in between does count.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at any run of white space. A column title or result of several words therefore becomes
// several entries, which is why failure messages are searched in the whole line instead.
std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(ToolBatch, FailingFileFailsOnlyItself)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "a.wav", SineAudio(kWav16, 44100, 1.0, 440, {0.5}, {0})));
    WriteBytes(dir / "broken.wav", "this is no audio file, just some text of a fair length\n");
    ASSERT_TRUE(WriteAudioFile(dir / "c.wav", SineAudio(kWav16, 22050, 0.5, 440, {0.5}, {0})));
    // Two kinds of failure, unreadable content and a missing file, each come after a good file,
    // and c.wav shows that work goes on after the first one.
    ToolRun run = RunToolBinary({"-t", "2", "a.wav", "broken.wav", "c.wav", "missing.wav", "-o", "out"}, dir.path());
    // Status 1 means that some files failed during the work; a command refused before it starts
    // gives 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ScratchDir::EntriesOf(dir / "out"), (std::vector<std::string>{"a.wav", "c.wav"}));
    Audio a, c;
    ASSERT_TRUE(ReadAudioFile(dir / "out/a.wav", a));
    ASSERT_TRUE(ReadAudioFile(dir / "out/c.wav", c));
    // One second at 44100 Hz stretched by 2 gives 88200 frames. The other file has 0.5 × 22050 =
    // 11025 frames and gives 22050, so its output keeps the input's rate.
    EXPECT_EQ(a.frames(), 88200);
    EXPECT_EQ(c.frames(), 22050);

    // One line per failed file on standard error, in the order given.
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 2u) << run.err;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(errors[0].rfind("tralvo: cannot read broken.wav as audio", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("tralvo: cannot open missing.wav", 0), 0u) << errors[1];

    const std::vector<std::string> table = Lines(run.out);
    // Header, four file rows and the total make six lines; failed files keep their row.
    ASSERT_EQ(table.size(), 6u) << run.out;
    EXPECT_EQ(Words(table[0]), (std::vector<std::string>{"file", "frames", "in", "frames", "out", "seconds", "x",
                                                         "real", "time", "result"}));
    const std::vector<std::string> rowA = Words(table[1]), rowB = Words(table[2]), rowC = Words(table[3]);
    ASSERT_EQ(rowA.size(), 6u) << table[1];
    EXPECT_EQ(rowA[0], "a.wav");
    EXPECT_EQ(rowA[1], "44100");
    EXPECT_EQ(rowA[2], "88200");
    // Times vary from run to run, so only their sign is checked; text that is no number makes stod
    // throw and fails the test.
    EXPECT_GT(std::stod(rowA[3]), 0);
    EXPECT_GT(std::stod(rowA[4]), 0);
    EXPECT_EQ(rowA[5], "ok");
    EXPECT_EQ(rowB[0], "broken.wav");
    EXPECT_EQ(rowB[1], "-");
    EXPECT_NE(table[2].find("cannot read broken.wav as audio"), std::string::npos) << table[2];
    EXPECT_EQ(rowC[0], "c.wav");
    EXPECT_EQ(rowC[2], "22050");
    EXPECT_EQ(Words(table[4])[0], "missing.wav");
    EXPECT_NE(table[5].find("4 files"), std::string::npos) << table[5];
    EXPECT_NE(table[5].find("2 ok, 2 failed"), std::string::npos) << table[5];
}

// At factor 1 the files are copied, as the single-file command copies them,
// and the table says so.
TEST(ToolBatch, CopiedFilesSayItInTheTable)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "a.wav", SineAudio(kWavFloat, 44100, 0.5, 440, {0.5}, {0})));
    ToolRun run = RunToolBinary({"a.wav", "-o", "out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> table = Lines(run.out);
    ASSERT_EQ(table.size(), 3u) << run.out;
    // The expected ending is 11 characters long, so the row must end exactly there, without
    // trailing spaces.
    EXPECT_EQ(table[1].substr(table[1].size() - 11), "ok (copied)") << table[1];
    ToolRun single = RunToolBinary({"-q", "a.wav", "single.wav"}, dir.path());
    ASSERT_EQ(single.status, 0) << single.err;
    ExpectSameAudio(dir / "out/a.wav", dir / "single.wav");
    // Comparing with the input as well rules out that batch and single-file command agree on the
    // same altered samples.
    ExpectSameAudio(dir / "out/a.wav", dir / "a.wav");
}

TEST(ToolBatch, QuietPrintsNoTableButTheErrors)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "a.wav", SineAudio(kWav16, 44100, 0.3, 440, {0.5}, {0})));
    ToolRun run = RunToolBinary({"-q", "a.wav", "missing.wav", "-o", "out"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Exists(dir / "out/a.wav"));
}

TEST(ToolBatch, TypeChangesTheExtensionAndFolderIsCreated)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "a.wav", SineAudio(kWav16, 44100, 0.3, 440, {0.5}, {0})));
    ASSERT_TRUE(WriteAudioFile(dir / "b.aiff", SineAudio(kAiff16, 44100, 0.3, 440, {0.5}, {0})));
    // Neither level of the output folder exists yet, and the trailing slash must not disturb the
    // output names.
    ToolRun run = RunToolBinary({"-q", "--type", "flac", "a.wav", "b.aiff", "-o", "new/deeper/"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ScratchDir::EntriesOf(dir / "new/deeper"), (std::vector<std::string>{"a.flac", "b.flac"}));
    for (const char *name : {"new/deeper/a.flac", "new/deeper/b.flac"}) {
        Audio out;
        ASSERT_TRUE(ReadAudioFile(dir / name, out)) << name;
        // Only the container changes: both 16-bit inputs, WAV and AIFF, come out as 16-bit FLAC.
        EXPECT_EQ(out.format, kFlac16) << name;
    }
}

// Refused before any work: exit status 2, one line, nothing written, DIR not created.
struct BatchRefusal {
    const char *name;
    std::vector<std::string> args;
    // Only a part of the expected line, so a case can leave out the wording around it.
    const char *message;
};

void PrintTo(const BatchRefusal &c, std::ostream *os) { *os << c.name; }

class ToolBatchRefuses : public ::testing::TestWithParam<BatchRefusal> {};

TEST_P(ToolBatchRefuses, BeforeAnyWork)
{
    const BatchRefusal &c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "a.wav", SineAudio(kWav16, 44100, 0.3, 440, {0.5}, {0})));
    ASSERT_TRUE(WriteAudioFile(dir / "a.flac", SineAudio(kFlac16, 44100, 0.3, 440, {0.5}, {0})));
    // Holds valid WAV data, so its case can be refused only for the output name, which gives no
    // file type.
    ASSERT_TRUE(WriteAudioFile(dir / "noext", SineAudio(kWav16, 44100, 0.3, 440, {0.5}, {0})));
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteAudioFile(dir / "sub/a.wav", SineAudio(kWav16, 44100, 0.3, 330, {0.5}, {0})));
    WriteBytes(dir / "file.txt", "text\n");
    // Taken after all the set-up, because every later difference counts as something the tool did.
    const std::vector<std::string> before = dir.Entries();
    const std::string input = ReadBytes(dir / "a.wav"), subInput = ReadBytes(dir / "sub/a.wav");

    ToolRun run = RunToolBinary(c.args, dir.path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tralvo: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Also shows that the output folder wasn't created, since it would be a new entry here. The
    // names alone wouldn't reveal an overwritten input, hence the byte comparisons below.
    EXPECT_EQ(dir.Entries(), before);
    EXPECT_EQ(ScratchDir::EntriesOf(dir / "sub"), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(ReadBytes(dir / "a.wav"), input);
    EXPECT_EQ(ReadBytes(dir / "sub/a.wav"), subInput);
}

// The clashes are between output paths, not inputs: with type ogg, a.wav and a.flac both become
// out/a.ogg. The replacement cases spell one folder in different ways, such as sub/../sub for sub,
// so comparing path texts would miss them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolBatchRefuses,
    ::testing::Values(
        BatchRefusal{"SameName", {"a.wav", "sub/a.wav", "-o", "out"},
                     "a.wav and sub/a.wav would both be written to out/a.wav"},
        BatchRefusal{"SameInputTwice", {"a.wav", "./a.wav", "-o", "out"}, "would both be written to out/a.wav"},
        BatchRefusal{"SameNameAfterType", {"--type", "ogg", "a.wav", "a.flac", "-o", "out"},
                     "a.wav and a.flac would both be written to out/a.ogg"},
        BatchRefusal{"ReplacesInput", {"a.wav", "-o", "."}, "./a.wav would replace the INPUT a.wav"},
        BatchRefusal{"ReplacesInputByAnotherPath", {"a.flac", "sub/a.wav", "-o", "sub/../sub"},
                     "sub/../sub/a.wav would replace the INPUT sub/a.wav"},
        BatchRefusal{"ReplacesAnotherInput", {"a.flac", "a.wav", "--type", "wav", "-o", "."},
                     "./a.wav would replace the INPUT a.wav"},
        BatchRefusal{"ReplacesInputInFolder", {"sub/a.wav", "-o", "sub"},
                     "sub/a.wav would replace the INPUT sub/a.wav"},
        BatchRefusal{"StandardInput", {"a.wav", "-", "-o", "out"},
                     "standard input ('-') cannot be an INPUT of a batch"},
        BatchRefusal{"UnknownType", {"--type", "xyz", "a.wav", "-o", "out"}, "--type: 'xyz' is not a type"},
        BatchRefusal{"NoExtension", {"noext", "-o", "out"}, "cannot tell the file type of out/noext"},
        BatchRefusal{"FolderIsAFile", {"a.wav", "-o", "file.txt"}, "-o file.txt: it is not a folder"},
        BatchRefusal{"InputNamesAFolder", {"sub/", "-o", "out"}, "INPUT sub/ names a folder"}),
    [](const auto &info) { return std::string(info.param.name); });

// Stopped while it writes, a batch removes the files it was writing; the
// files it finished stay complete.
TEST(ToolBatch, InterruptedLeavesNoTemporaryFile)
{
    ScratchDir dir;
    std::vector<std::string> args = {"-q", "-t", "2", "-j", "3"};
    // Long enough that the tool should still be writing when the signal arrives; six files on
    // three threads also leave some waiting.
    constexpr double kSeconds = 40;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "long" + std::to_string(i) + ".wav";
        ASSERT_TRUE(WriteAudioFile(dir / name, SineAudio(kWav16, 44100, kSeconds, 440, {0.5}, {0})));
        args.push_back(name);
    }
    args.insert(args.end(), {"-o", "out"});
    // Started without waiting for its end, since the signal has to reach it in the middle of the
    // work.
    const int pid = StartToolBinary(args, dir.path());
    ASSERT_GT(pid, 0);
    // Without this wait the signal could come before any file was begun, and the test would pass
    // without having tried the removal.
    ASSERT_TRUE(AwaitTemporaryFile(pid, dir / "out", 20)) << "no temporary file appeared";
    kill(pid, SIGTERM);
    // The shell's convention for a process ended by a signal, 128 plus the signal's number.
    EXPECT_EQ(WaitTool(pid), 128 + SIGTERM);
    EXPECT_FALSE(HoldsNamedTemporaryFile(dir / "out"));
    for (const std::string &name : ScratchDir::EntriesOf(dir / "out")) {
        Audio out;
        ASSERT_TRUE(ReadAudioFile(dir / ("out/" + name), out)) << name;
        // 40 s × 44100 × 2 = 3528000 frames. A file under its final name must be whole; if none
        // was finished in time, the loop has nothing to check.
        EXPECT_EQ(out.frames(), std::llround(kSeconds * 44100 * 2)) << name;
    }
}

}  // namespace
