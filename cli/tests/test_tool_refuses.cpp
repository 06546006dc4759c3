// Every refusal of the tool: the exit status, one line on standard error,
// no output file, and an existing output file left as it was; an impossible
// header named by its field, and file names escaped in every message.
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

// Runs the tool's binary inside a scratch folder and judges it from outside: exit status, standard
// output, standard error and the files left behind. Tables of cases feed three parameterised
// suites, and GoogleTest builds one test from each row, or two where a row is combined with a flag
// for an output file that already exists. A test prepares its folder first, takes any snapshots
// next, then runs the tool with that folder's path and compares. The first suite covers bad
// command lines and bad files, the second patches bytes in valid audio headers, and the third
// passes file names with control characters, in successful runs too.
constexpr int kUsage = 2;
constexpr int kFailure = 1;
// Deliberately not audio: the test compares these bytes exactly, so a tool that truncated, rewrote
// or replaced the old output before refusing would be caught.
const char kPrevious[] = "the previous output\n";

// One channel more than the engine takes.
constexpr int kTooManyChannels = 257;

// The folder holds "in.wav" (1 s, 44100 Hz), "slow.wav" (at 500 Hz),
// "empty.wav" (no frames), "wide.wav" (257 channels, when libsndfile writes
// that many), "notes.txt" (text), the link "link.wav" to
// "in.wav" and the folders "sub" and "sub.wav"; the case names its INPUT and OUTPUT in `args`, where "OUT" is
// the output whose absence (or, when it existed, whose content) is checked.
struct RefusalCase {
    // Becomes part of the GoogleTest name, so it may hold only letters, digits and underscores and
    // must be unique within its table.
    const char *name;
    // Relative paths here count from the scratch folder, whose path is handed to the run along
    // with them.
    std::vector<std::string> args;
    int status;
    const char *message;  // part of the one line on standard error
    // Only the exact value "OUT.wav" turns on the check of the file's absence or content. With
    // another value, such as "link.wav", the case relies on the folder listing and on the bytes of
    // in.wav staying the same.
    const char *output = "OUT.wav";
    // Fields are filled by position, so a case that sets this one must spell out `output` as well,
    // even when it is the default.
    const char *needs = nullptr;  // an audio file of the folder without which the case is skipped
};

// Phrases of the option parser's own messages, which the tool words itself.
const char *const kForeignPhrases[] = {"is required", "was not expected", "were not expected", "Excludes",
                                       "excludes",    "Needs",            "requires",          "required",
                                       "TEXT",        "Run with --help",  "At Most"};

// GoogleTest finds this overload through the argument's type and uses it in failure reports, which
// then show the case name instead of a dump of the struct.
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

// The bool says whether an output file is planted before the run, so each row is tried both with
// and without an earlier output.
class ToolRefuses : public ::testing::TestWithParam<std::tuple<RefusalCase, bool>> {};

// Has to return void, because the ASSERT macros leave a function with a plain `return`. Such a
// failure ends this function and is recorded, but does not by itself end the calling test.
void PrepareFolder(const ScratchDir &dir)
{
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1.0, 440, {0.5}, {0})));
    // The tone is 50 Hz here because a rate of 500 Hz can only represent frequencies below 250 Hz;
    // the 440 Hz used elsewhere would not fit.
    ASSERT_TRUE(WriteAudioFile(dir / "slow.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 500, 1.0, 50, {0.5}, {0})));
    ASSERT_TRUE(WriteAudioFile(dir / "empty.wav", Audio{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, {}}));
    // The result is not asserted, since libsndfile may decline 257 channels. The case that depends
    // on this file names it in `needs` and is skipped when it cannot be read back.
    WriteAudioFile(dir / "wide.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0.01, 440,
                                               std::vector<double>(kTooManyChannels, 0.5),
                                               std::vector<double>(kTooManyChannels, 0.0)));
    WriteBytes(dir / "notes.txt", "not audio at all, just some text that is long enough to be read\n");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    // A folder with an audio extension: the name passes as a file type, so the refusal expected
    // for it is about being a directory and not about the extension.
    ASSERT_EQ(mkdir((dir / "sub.wav").c_str(), 0755), 0);
    // The link's target is relative and resolves from the folder that holds the link, so it leads
    // to the in.wav beside it wherever the scratch folder lies.
    ASSERT_EQ(symlink("in.wav", (dir / "link.wav").c_str()), 0);
}

// The order matters: the old output is planted before the folder is listed, and both snapshots are
// taken before the tool runs. Otherwise the planted file itself would count as one that appeared.
TEST_P(ToolRefuses, ExitsWithOneLineAndLeavesNoOutput)
{
    const RefusalCase &c = std::get<0>(GetParam());
    const bool outputExisted = std::get<1>(GetParam());
    ScratchDir dir;
    PrepareFolder(dir);
    Audio needed;
    // Reading the file back is the probe for whether it was written properly; the decoded audio in
    // `needed` is not used further.
    if (c.needs != nullptr && !ReadAudioFile(dir / c.needs, needed))
        GTEST_SKIP() << "libsndfile did not write " << c.needs;
    const std::string output = dir / c.output;
    // One side must be a std::string so that the text is compared; two C strings would compare
    // their addresses.
    const bool outputIsFile = c.output == std::string("OUT.wav");
    if (outputExisted && outputIsFile) WriteBytes(output, kPrevious);
    const std::string inputBefore = ReadBytes(dir / "in.wav");
    const std::vector<std::string> before = dir.Entries();

    ToolRun run = RunToolBinary(c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    // With a start position of 0, rfind can only match at the very beginning, so this is a test
    // for the prefix: any text ahead of "tralvo: " fails.
    EXPECT_EQ(run.err.rfind("tralvo: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The search is case-sensitive, which is why the list holds both "Excludes" and "excludes". It
    // also binds the tool's own wording: a new refusal containing "requires" or "required" fails
    // here.
    for (const char *phrase : kForeignPhrases) EXPECT_EQ(run.err.find(phrase), std::string::npos) << run.err;

    // Also catches a temporary file left behind under some other name, which the check of the
    // output alone would miss.
    EXPECT_EQ(dir.Entries(), before) << "a file appeared or vanished";
    if (outputIsFile) {
        if (outputExisted)
            EXPECT_EQ(ReadBytes(output), kPrevious);
        else
            EXPECT_FALSE(Exists(output));
    }
    // Matters most for the cases whose OUTPUT is in.wav itself or a link to it, where a late
    // refusal could already have damaged the input.
    EXPECT_EQ(ReadBytes(dir / "in.wav"), inputBefore);
}

// Some expected numbers follow from the arguments. A duration of 20 s from the 1 s input needs a
// factor of 20, above the limit of 10. The pitch limit is that same factor in semitones: 12 x
// log2(10) = 39.8631. A tempo change of -95 % means 1 - 0.95 = 0.05, below 0.1, while 20 % becomes
// 1.2. A factor of 120 read as a percentage gives 120 / 100 = 1.2. Changing a limit in the tool
// means changing these texts too.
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

// These command lines are well formed, and what fails is the file or folder they name, hence
// status 1 and not 2. The row for 257 channels repeats the default "OUT.wav" only to reach the
// `needs` field after it.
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
    // Combining with the bool yields each row twice, and GoogleTest demands unique names. The
    // suffix separates them: "MissingInput" and "MissingInput_OutputExisted".
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_OutputExisted" : "");
};

INSTANTIATE_TEST_SUITE_P(Usage, ToolRefuses, ::testing::Combine(::testing::ValuesIn(kUsageErrors), ::testing::Bool()),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Files, ToolRefuses, ::testing::Combine(::testing::ValuesIn(kFileErrors), ::testing::Bool()),
                         CaseName);

// Permissions bind everyone but the superuser, so these run only for others.
TEST(ToolRefusesWithoutPermission, UnreadableInputAndUnwritableFolder)
{
    // The effective user id is the one that file permission checks go by, so it decides here and
    // not the real user id.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    ScratchDir dir;
    PrepareFolder(dir);
    ASSERT_EQ(chmod((dir / "in.wav").c_str(), 0), 0);
    ToolRun run = RunToolBinary({"in.wav", "OUT.wav"}, dir.path());
    EXPECT_EQ(run.status, kFailure);
    EXPECT_NE(run.err.find("cannot open in.wav"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(dir / "OUT.wav"));

    // Makes the input readable again, so that the second run can fail only because of the folder.
    ASSERT_EQ(chmod((dir / "in.wav").c_str(), 0644), 0);
    // Mode 0555 lets the folder be entered and listed, but no file can be created in it.
    ASSERT_EQ(chmod((dir / "sub").c_str(), 0555), 0);
    run = RunToolBinary({"in.wav", "sub/OUT.wav"}, dir.path());
    EXPECT_EQ(run.status, kFailure);
    EXPECT_NE(run.err.find("cannot write sub/OUT.wav"), std::string::npos) << run.err;
    chmod((dir / "sub").c_str(), 0755);
    // An empty folder rules out a partial or temporary file as well as the output itself.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
}

}  // namespace

namespace {

// ---- Impossible headers ----------------------------------------------------------

struct HeaderCase {
    const char *name;
    const char *file;
    int format;
    const char *field;    // the chunk or tag before the field ("" for the start of the file)
    // Counted from the first byte of the tag, not from its end, so the tag's own length is
    // included. If "fmt " starts at byte 12, an offset of 12 addresses byte 24.
    size_t offset;        // of the field after it
    // A std::string because it carries its length: most of these values contain zero bytes, which
    // would cut a C string short.
    std::string value;    // the bytes written there
    const char *message;  // part of the one line on standard error
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

// Each case starts from a valid file written by libsndfile and damages one field, so the refusal
// can be traced to that field.
class ToolNamesTheImpossibleField : public ::testing::TestWithParam<HeaderCase> {};

// A header with a field no file can have (a rate of 0, no channels) is
// refused with a message that names the field, not with libsndfile's
// "SF_INFO struct incomplete".
TEST_P(ToolNamesTheImpossibleField, InsteadOfLibsndfilesWords)
{
    const HeaderCase &c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / c.file, SineAudio(c.format, 44100, 0.1, 440, {0.5}, {0})));
    std::string bytes = ReadBytes(dir / c.file);
    // An empty tag means the offset counts from the start of the file, as in the AU cases.
    // Otherwise the first occurrence of the tag is taken.
    const size_t at = std::string(c.field).empty() ? 0 : bytes.find(c.field);
    ASSERT_NE(at, std::string::npos);
    // Guarantees that the replacement lies wholly within the file. `replace` would otherwise
    // shorten its range at the end and make the file longer.
    ASSERT_LE(at + c.offset + c.value.size(), bytes.size());
    // Removes exactly as many bytes as it inserts, so the file's size and the position of
    // everything after the field stay the same.
    bytes.replace(at + c.offset, c.value.size(), c.value);
    WriteBytes(dir / c.file, bytes);
    const ToolRun run = RunToolBinary({"-t", "1.5", c.file, "OUT.wav"}, dir.path());
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("SF_INFO"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(dir / "OUT.wav"));
}

// Built from a count and a character, because a string made from a plain literal of zero bytes
// would stop at the first one and be empty.
const std::string kZero4(4, '\0'), kZero2(2, '\0'), kOnes4(4, '\xff');

// Little-endian bytes 00 00 00 40 make 0x40000000 = 1073741824, which still fits an int and so
// gets the message about the range; four bytes of ff make 4294967295, which does not fit. The FLAC
// rate fills two and a half bytes, yet three are zeroed: the spare half byte is already zero for a
// mono 16-bit file. The NIST value is text, so "0" is padded with four spaces to cover the five
// characters of "44100".
INSTANTIATE_TEST_SUITE_P(
    Fields, ToolNamesTheImpossibleField,
    ::testing::Values(
        // WAV "fmt ": channels at 10, the rate at 12 (little-endian).
        HeaderCase{"WavRateZero", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "fmt ", 12, kZero4,
                   "cannot read in.wav as audio: its header gives a sample rate of 0 Hz"},
        HeaderCase{"WavRateBeyondAnInt", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "fmt ", 12, kOnes4,
                   "its header gives a sample rate of 4294967295 Hz"},
        HeaderCase{"WavRateAbsurd", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "fmt ", 12,
                   std::string("\0\0\0\x40", 4), "the sample rate 1073741824 Hz is outside the rates"},
        HeaderCase{"WavChannelsZero", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "fmt ", 10, kZero2,
                   "its header gives 0 channels"},
        HeaderCase{"WavChannelsTooMany", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "fmt ", 10,
                   std::string(2, '\xff'), "its header gives 65535 channels, more than libsndfile reads (1024)"},
        HeaderCase{"W64RateZero", "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "fmt ", 28, kZero4,
                   "its header gives a sample rate of 0 Hz"},
        // AIFF "COMM": channels at 8, the rate (80-bit) at 16; libsndfile takes a rate of 0 for 1 Hz.
        HeaderCase{"AiffChannelsZero", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "COMM", 8, kZero2,
                   "its header gives 0 channels"},
        HeaderCase{"AiffRateZero", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "COMM", 16, std::string(10, '\0'),
                   "the sample rate 0 Hz is outside the rates"},
        // AU: the rate at 16, channels at 20.
        HeaderCase{"AuRateZero", "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "", 16, kZero4,
                   "its header gives a sample rate of 0 Hz"},
        HeaderCase{"AuChannelsZero", "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "", 20, kZero4,
                   "its header gives 0 channels"},
        // CAF "desc": the rate (a double) at 12, channels at 36.
        HeaderCase{"CafRateZero", "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "desc", 12, std::string(8, '\0'),
                   "its header gives a sample rate of 0 Hz"},
        HeaderCase{"CafChannelsZero", "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "desc", 36, kZero4,
                   "its header gives 0 channels"},
        // FLAC STREAMINFO: the rate's 20 bits from byte 18 of the file.
        HeaderCase{"FlacRateZero", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "fLaC", 18,
                   std::string("\0\0\x00", 3), "its header gives a sample rate of 0 Hz"},
        HeaderCase{"NistRateZero", "in.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, "sample_rate -i ", 15, "0    ",
                   "its header gives a sample rate of 0 Hz"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Names with control characters -------------------------------------------------

// A name with a line break, a terminal's escape sequence, its one-byte form
// (CSI, U+009B, in UTF-8) and a backslash, and as messages show it.
const char kOddName[] = "a\nb\x1b[2J\xc2\x9b" "c\\d.wav";
// Doubled backslashes make this plain printable text. The two bytes of U+009B appear as one
// escape, and the name's own backslash is doubled so that it cannot be mistaken for the start of
// an escape. The literal above is split before its "c" because a hex escape would otherwise take
// that letter as another digit.
const char kOddShown[] = "a\\nb\\x1b[2J\\u009bc\\\\d.wav";

struct NameCase {
    const char *name;
    std::vector<std::string> args;  // "ODD" stands for kOddName
    // When false the odd name does not exist beforehand, as needed where it is a missing input or
    // a new output.
    bool oddInput;                  // kOddName exists as a WAV file
    int status;
    // An empty text is found in any string, so "" checks nothing by itself; the line counts below
    // are what show that a stream stayed quiet.
    std::string out, err;           // a part of each ("" for none), with kOddShown for "ODD"
    int outLines, errLines;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class ToolEscapesNames : public ::testing::TestWithParam<NameCase> {};

// Used twice with different replacements: the raw name for the arguments and the escaped form for
// the expected messages. The text is taken by value, so the table's strings stay unchanged.
std::string WithOdd(std::string text, const char *odd)
{
    // Searches from the start again after each replacement, so several markers in one text are all
    // handled. It ends only because neither replacement contains "ODD" itself.
    for (size_t at; (at = text.find("ODD")) != std::string::npos;) text.replace(at, 3, odd);
    return text;
}

// Every message shows a file name's control characters escaped: one line
// each, and nothing that drives the terminal.
TEST_P(ToolEscapesNames, InEveryMessage)
{
    const NameCase &c = GetParam();
    ScratchDir dir;
    PrepareFolder(dir);
    if (c.oddInput) {
        // Lasts 0.2 s, which at 44100 Hz gives the 8820 frames expected in the summary and tells
        // this file apart from in.wav with its 44100.
        ASSERT_TRUE(WriteAudioFile(dir / kOddName, SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0.2, 440, {0.5}, {0})));
    }
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(WithOdd(a, kOddName));
    const ToolRun run = RunToolBinary(args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.out.find(WithOdd(c.out, kOddShown)), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(WithOdd(c.err, kOddShown)), std::string::npos) << run.err;
    // An unescaped line break in a name would raise this count, so the exact number also checks
    // the escaping.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), c.outLines) << run.out;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.errLines) << run.err;
    // Both streams are joined so that a raw escape byte in either one fails, even when the
    // expected escaped text is present too.
    EXPECT_EQ((run.out + run.err).find('\x1b'), std::string::npos);
    EXPECT_EQ((run.out + run.err).find("\xc2\x9b"), std::string::npos);
}

// Cases with another odd name write its line break directly and spell the escaped form in the
// message, since only "ODD" is substituted. The summaries and the batch table are successful runs,
// so they expect status 0, text on standard output and no lines on standard error.
INSTANTIATE_TEST_SUITE_P(
    Messages, ToolEscapesNames,
    ::testing::Values(
        NameCase{"MissingInput", {"ODD", "OUT.wav"}, false, kFailure, "", "tralvo: cannot open ODD: No such file", 0, 1},
        NameCase{"OutputFolderMissing", {"in.wav", "no\ndir/OUT.wav"}, false, kFailure, "",
                 "tralvo: cannot write no\\ndir/OUT.wav: No such file or directory", 0, 1},
        NameCase{"Summary", {"in.wav", "ODD"}, false, 0, "-> ODD: 44100 frames", "", 1, 0},
        NameCase{"SummaryOfTheInput", {"ODD", "OUT.wav"}, true, 0, "ODD: 8820 frames", "", 1, 0},
        NameCase{"SameFile", {"ODD", "./ODD"}, true, kUsage, "", "OUTPUT ./ODD is the same file as INPUT ODD", 0, 1},
        NameCase{"UnknownType", {"in.wav", "x\n.xyz"}, false, kUsage, "", "cannot tell the file type of x\\n.xyz", 0, 1},
        NameCase{"MapFile", {"--time-map", "m\n.txt", "in.wav", "OUT.wav"}, false, kUsage, "",
                 "--time-map: cannot read m\\n.txt", 0, 1},
        // The table: a header, the file's row and the total.
        NameCase{"BatchTable", {"ODD", "-o", "sub"}, true, 0, "ODD  ", "", 3, 0},
        NameCase{"BatchRefusal", {"ODD", "-o", "."}, true, kUsage, "", "./ODD would replace the INPUT ODD", 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
