// Every refusal of the tool: the exit status, one line on standard error,
// no output file, and an existing output file left as it was.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolHarness.h"

namespace {

constexpr int kUsage = 2;
constexpr int kFailure = 1;
const char kPrevious[] = "the previous output\n";

// One channel more than the engine takes.
constexpr int kTooManyChannels = 257;

// The folder holds "in.wav" (1 s, 44100 Hz), "slow.wav" (at 500 Hz),
// "empty.wav" (no frames), "wide.wav" (257 channels, when libsndfile writes
// that many), "notes.txt" (text), the link "link.wav" to
// "in.wav" and the folders "sub" and "sub.wav"; the case names its INPUT and OUTPUT in `args`, where "OUT" is
// the output whose absence (or, when it existed, whose content) is checked.
struct RefusalCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;  // part of the one line on standard error
    const char *output = "OUT.wav";
    const char *needs = nullptr;  // an audio file of the folder without which the case is skipped
};

// Phrases of the option parser's own messages, which the tool words itself.
const char *const kForeignPhrases[] = {"is required", "was not expected", "were not expected", "Excludes",
                                       "excludes",    "Needs",            "requires",          "required",
                                       "TEXT",        "Run with --help",  "At Most"};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class ToolRefuses : public ::testing::TestWithParam<std::tuple<RefusalCase, bool>> {};

void PrepareFolder(const ScratchDir &dir)
{
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1.0, 440, {0.5}, {0})));
    ASSERT_TRUE(WriteAudioFile(dir / "slow.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 500, 1.0, 50, {0.5}, {0})));
    ASSERT_TRUE(WriteAudioFile(dir / "empty.wav", Audio{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, {}}));
    WriteAudioFile(dir / "wide.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0.01, 440,
                                               std::vector<double>(kTooManyChannels, 0.5),
                                               std::vector<double>(kTooManyChannels, 0.0)));
    WriteBytes(dir / "notes.txt", "not audio at all, just some text that is long enough to be read\n");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "sub.wav").c_str(), 0755), 0);
    ASSERT_EQ(symlink("in.wav", (dir / "link.wav").c_str()), 0);
}

TEST_P(ToolRefuses, ExitsWithOneLineAndLeavesNoOutput)
{
    const RefusalCase &c = std::get<0>(GetParam());
    const bool outputExisted = std::get<1>(GetParam());
    ScratchDir dir;
    PrepareFolder(dir);
    Audio needed;
    if (c.needs != nullptr && !ReadAudioFile(dir / c.needs, needed))
        GTEST_SKIP() << "libsndfile did not write " << c.needs;
    const std::string output = dir / c.output;
    const bool outputIsFile = c.output == std::string("OUT.wav");
    if (outputExisted && outputIsFile) WriteBytes(output, kPrevious);
    const std::string inputBefore = ReadBytes(dir / "in.wav");
    const std::vector<std::string> before = dir.Entries();

    ToolRun run = RunToolBinary(c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tralvo: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    for (const char *phrase : kForeignPhrases) EXPECT_EQ(run.err.find(phrase), std::string::npos) << run.err;

    EXPECT_EQ(dir.Entries(), before) << "a file appeared or vanished";
    if (outputIsFile) {
        if (outputExisted)
            EXPECT_EQ(ReadBytes(output), kPrevious);
        else
            EXPECT_FALSE(Exists(output));
    }
    EXPECT_EQ(ReadBytes(dir / "in.wav"), inputBefore);
}

const RefusalCase kUsageErrors[] = {
    {"OnlyOptions", {"-t", "2"}, kUsage, "no INPUT and OUTPUT given"},
    {"OnlyInput", {"in.wav"}, kUsage, "no OUTPUT given after INPUT in.wav"},
    {"ExtraArgument", {"in.wav", "OUT.wav", "more.wav"}, kUsage, "3 files given"},
    {"UnknownOption", {"--bogus", "in.wav", "OUT.wav"}, kUsage, "unknown option --bogus"},
    {"UnknownShortOption", {"-x", "in.wav", "OUT.wav"}, kUsage, "unknown option -x"},
    {"MissingValue", {"in.wav", "OUT.wav", "-t"}, kUsage, "--time needs a value X"},
    {"MissingValueBeforeOption", {"-t", "-q", "in.wav", "OUT.wav"}, kUsage, "--time needs a value X before -q"},
    {"TimeNotANumber", {"-t", "abc", "in.wav", "OUT.wav"}, kUsage, "'abc' is not a number"},
    {"TimeTrailingText", {"-t", "1.5x", "in.wav", "OUT.wav"}, kUsage, "not a number"},
    {"TimeTooSmall", {"-t", "0.05", "in.wav", "OUT.wav"}, kUsage, "valid range 0.1 to 10"},
    {"TimeTooLarge", {"--time", "11", "in.wav", "OUT.wav"}, kUsage, "valid range 0.1 to 10"},
    {"TempoTooLarge", {"-T", "12", "in.wav", "OUT.wav"}, kUsage, "valid range 0.1 to 10"},
    {"TempoInfinite", {"-T", "inf", "in.wav", "OUT.wav"}, kUsage, "not a number"},
    {"DurationZero", {"-D", "0", "in.wav", "OUT.wav"}, kUsage, "valid range above 0"},
    {"DurationNeedsTooMuch", {"-D", "20", "in.wav", "OUT.wav"}, kUsage, "outside the valid range 0.1 to 10"},
    {"DurationOfEmptyInput", {"-D", "1", "empty.wav", "OUT.wav"}, kUsage, "the input is empty"},
    {"PitchTooHigh", {"-p", "40", "in.wav", "OUT.wav"}, kUsage, "valid range -39.8631 to 39.8631"},
    {"PitchNaN", {"-p", "nan", "in.wav", "OUT.wav"}, kUsage, "not a number"},
    {"FrequencyZero", {"-f", "0", "in.wav", "OUT.wav"}, kUsage, "valid range 0.1 to 10"},
    {"FormantTooLarge", {"--formant", "20", "in.wav", "OUT.wav"}, kUsage, "valid range 0.1 to 10"},
    {"FormantSemitonesTooLow", {"--formant-semitones", "-45", "in.wav", "OUT.wav"}, kUsage, "valid range"},
    {"UnknownMode", {"-m", "7", "in.wav", "OUT.wav"}, kUsage, "not a mode"},
    {"QualityTooHigh", {"--quality", "4", "in.wav", "OUT.wav"}, kUsage, "valid range 0 to 3"},
    {"QualityFraction", {"--quality", "1.5", "in.wav", "OUT.wav"}, kUsage, "not a whole number"},
    {"ReferenceTooLow", {"--correct", "--reference", "300", "in.wav", "OUT.wav"}, kUsage, "valid range 400 to 500"},
    {"SmoothingTooLarge", {"--correct", "--smoothing", "25", "in.wav", "OUT.wav"}, kUsage, "valid range 0 to 20"},
    {"TargetZero", {"--correct", "--target", "0", "in.wav", "OUT.wav"}, kUsage, "valid range above 0"},
    {"ReferenceWithoutCorrect", {"--reference", "442", "in.wav", "OUT.wav"}, kUsage, "--correct"},
    {"TimeWithDuration", {"-t", "1.5", "-D", "2", "in.wav", "OUT.wav"}, kUsage,
     "--time and --duration cannot be used together"},
    {"TimeWithTempo", {"-t", "1.5", "-T", "2", "in.wav", "OUT.wav"}, kUsage,
     "--time and --tempo cannot be used together"},
    {"PitchWithFrequency", {"-p", "2", "-f", "1.2", "in.wav", "OUT.wav"}, kUsage,
     "--pitch and --frequency cannot be used together"},
    {"FormantTwice", {"--formant", "1.2", "--formant-semitones", "1", "in.wav", "OUT.wav"}, kUsage,
     "--formant and --formant-semitones cannot be used together"},
    {"CorrectWithPitch", {"--correct", "-p", "2", "in.wav", "OUT.wav"}, kUsage,
     "--pitch and --correct cannot be used together"},
    {"KeepFormantsWithFormant", {"-F", "-p", "3", "--formant", "1.2", "in.wav", "OUT.wav"}, kUsage,
     "--keep-formants and --formant cannot be used together"},
    {"KeepFormantsWithSemitones", {"--keep-formants", "--formant-semitones", "2", "in.wav", "OUT.wav"}, kUsage,
     "--keep-formants and --formant-semitones cannot be used together"},
    {"KeepFormantsWithCorrect", {"-F", "--correct", "in.wav", "OUT.wav"}, kUsage,
     "--keep-formants and --correct cannot be used together"},
    {"JobsWithoutBatch", {"-j", "4", "in.wav", "OUT.wav"}, kUsage, "--jobs works only with --output-dir"},
    {"JobsZero", {"-j", "0", "in.wav", "-o", "sub"}, kUsage, "--jobs: 0 is outside the valid range 1 to 1024"},
    {"BatchWithoutInput", {"-o", "sub"}, kUsage, "no INPUT given for -o sub"},
    // Forms of other stretch tools, answered with the tool's own options.
    {"PeerTempo", {"-tempo=20", "in.wav", "OUT.wav"}, kUsage, "tralvo takes -T 1.2 for a 20 % faster tempo"},
    {"PeerTempoSlower", {"--tempo=-25", "in.wav", "OUT.wav"}, kUsage, "tralvo takes -T 0.75 for a 25 % slower tempo"},
    {"PeerTempoOutOfRange", {"-tempo=-95", "in.wav", "OUT.wav"}, kUsage, "tempo factor of 0.05, outside the range"},
    {"PeerPitch", {"-pitch=3", "in.wav", "OUT.wav"}, kUsage, "tralvo takes -p 3 for three semitones up"},
    {"PeerPitchDown", {"-pitch=-1", "in.wav", "OUT.wav"}, kUsage, "tralvo takes -p -1 for one semitone down"},
    {"PeerPitchFraction", {"-pitch=-2.5", "in.wav", "OUT.wav"}, kUsage, "-p -2.5 for 2.5 semitones down"},
    {"PeerRate", {"-rate=10", "in.wav", "OUT.wav"}, kUsage, "tralvo takes -T 1.1 -f 1.1 for a 10 % faster rate"},
    {"PeerRateAfterFiles", {"in.wav", "OUT.wav", "--rate=-50"}, kUsage, "-T 0.5 -f 0.5 for a 50 % slower rate"},
    // A factor that reads as a percentage.
    {"TempoAsPercentage", {"-T", "120", "in.wav", "OUT.wav"}, kUsage, "did you mean -T 1.2 (120 %)?"},
    {"TimeAsPercentage", {"--time", "150", "in.wav", "OUT.wav"}, kUsage, "did you mean -t 1.5 (150 %)?"},
    {"FrequencyAsPercentage", {"-f", "90", "in.wav", "OUT.wav"}, kUsage, "did you mean -f 0.9 (90 %)?"},
    {"FormantAsPercentage", {"--formant", "300", "in.wav", "OUT.wav"}, kUsage, "did you mean --formant 3 (300 %)?"},
    {"CorrectInBandMode", {"--correct", "-m", "4", "in.wav", "OUT.wav"}, kUsage, "one-band modes"},
    {"UnknownExtension", {"in.wav", "OUT.xyz"}, kUsage, "file type", "OUT.xyz"},
    {"OutputIsInput", {"in.wav", "in.wav"}, kUsage, "same file", "in.wav"},
    {"OutputIsInputByAnotherPath", {"./in.wav", "sub/../in.wav"}, kUsage, "same file", "in.wav"},
    {"OutputIsLinkToInput", {"in.wav", "link.wav"}, kUsage, "same file", "link.wav"},
};

const RefusalCase kFileErrors[] = {
    {"MissingInput", {"nothing.wav", "OUT.wav"}, kFailure, "cannot open nothing.wav"},
    {"InputIsFolder", {"sub", "OUT.wav"}, kFailure, "it is a directory"},
    {"InputIsNotAudio", {"notes.txt", "OUT.wav"}, kFailure, "cannot read notes.txt as audio"},
    {"InputRateTooLow", {"slow.wav", "OUT.wav"}, kFailure, "500 Hz is outside the rates"},
    {"TooManyChannels", {"-t", "1.5", "wide.wav", "OUT.wav"}, kFailure,
     "wide.wav: the engine could not be set up for 257 channels at 44100 Hz: channel count outside 1 to 256",
     "OUT.wav", "wide.wav"},
    {"OutputFolderMissing", {"in.wav", "missing/OUT.wav"}, kFailure, "cannot write missing/OUT.wav", "missing"},
    {"OutputIsFolder", {"in.wav", "sub.wav"}, kFailure, "it is a directory", "sub.wav"},
};

auto CaseName = [](const auto &info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_OutputExisted" : "");
};

INSTANTIATE_TEST_SUITE_P(Usage, ToolRefuses, ::testing::Combine(::testing::ValuesIn(kUsageErrors), ::testing::Bool()),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Files, ToolRefuses, ::testing::Combine(::testing::ValuesIn(kFileErrors), ::testing::Bool()),
                         CaseName);

// Permissions bind everyone but the superuser, so these run only for others.
TEST(ToolRefusesWithoutPermission, UnreadableInputAndUnwritableFolder)
{
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    ScratchDir dir;
    PrepareFolder(dir);
    ASSERT_EQ(chmod((dir / "in.wav").c_str(), 0), 0);
    ToolRun run = RunToolBinary({"in.wav", "OUT.wav"}, dir.path());
    EXPECT_EQ(run.status, kFailure);
    EXPECT_NE(run.err.find("cannot open in.wav"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(dir / "OUT.wav"));

    ASSERT_EQ(chmod((dir / "in.wav").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir / "sub").c_str(), 0555), 0);
    run = RunToolBinary({"in.wav", "sub/OUT.wav"}, dir.path());
    EXPECT_EQ(run.status, kFailure);
    EXPECT_NE(run.err.find("cannot write sub/OUT.wav"), std::string::npos) << run.err;
    chmod((dir / "sub").c_str(), 0755);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
}

}  // namespace
