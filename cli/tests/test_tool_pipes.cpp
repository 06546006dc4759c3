// Standard input and output as INPUT and OUTPUT ("-"), with sox at the other
// end of the pipe: sox's pipe WAV declares a bogus length, libsndfile reads
// no FLAC from a pipe and writes no WAV to one, so the tool goes through memory.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ShellRun.h"
#include "ToolHarness.h"

namespace {

constexpr int kRate = 44100;
constexpr int kInputFrames = 44100;  // the one second sox synthesizes
constexpr double kToneHz = 440;
constexpr double kFrequencyTolerance = 0.02;
// The length that sox's WAV header declares when it writes to a pipe.
constexpr uint32_t kSoxPipeDataLength = 0x7ffff000;

const char kSoxWavTone[] = "sox -n -r 44100 -c 1 -b 16 -t wav - synth 1 sine 440 gain -6";
const char kSoxFlacTone[] = "sox -n -r 44100 -c 1 -b 16 -t flac - synth 1 sine 440 gain -6";

struct PipeCase {
    const char *name;
    std::string script;  // leaves its result in out.wav
    const char *stretch;
};

void PrintTo(const PipeCase &c, std::ostream *os) { *os << c.name; }

// A folder with "in.wav" (one second of a 440 Hz tone), for tests that need sox.
class SoxFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveCommand("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(WriteAudioFile(dir / "in.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1.0, kToneHz,
                                                                {0.5}, {0.0})));
    }
    ScratchDir dir;
};

class ToolPipes : public SoxFolder, public ::testing::WithParamInterface<PipeCase> {};
using ToolStreams = SoxFolder;

TEST_P(ToolPipes, GiveTheExactLengthAndTheTone)
{
    const PipeCase &c = GetParam();
    ToolRun run = RunShell(c.script, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    Audio output;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", output));
    EXPECT_EQ(output.rate, kRate);
    EXPECT_EQ(output.frames(), std::llround(kInputFrames * std::stod(c.stretch)));
    EXPECT_NEAR(ZeroCrossingFrequency(output, 0) / kToneHz, 1.0, kFrequencyTolerance);
}

std::string Tool(const char *stretch, const char *in, const char *out, const char *more = "")
{
    return std::string("\"$TRALVO\" -t ") + stretch + " " + in + " " + out + more;
}

INSTANTIATE_TEST_SUITE_P(
    Sox, ToolPipes,
    ::testing::Values(
        PipeCase{"WavIn", std::string(kSoxWavTone) + " | " + Tool("1.5", "-", "out.wav"), "1.5"},
        PipeCase{"FlacIn", std::string(kSoxFlacTone) + " | " + Tool("0.8", "-", "out.wav"), "0.8"},
        PipeCase{"FlacOut", Tool("1.5", "in.wav", "-", " --type flac") + " | sox -t flac - out.wav", "1.5"},
        PipeCase{"WavOut", Tool("1.2", "in.wav", "-", " --type wav") + " | sox -t wav - out.wav", "1.2"},
        PipeCase{"OutputTakesTheInputsType", Tool("0.7", "in.wav", "-") + " | sox -t wav - out.wav", "0.7"},
        PipeCase{"PipeToPipe",
                 std::string(kSoxWavTone) + " | " + Tool("1.5", "-", "-") + " | sox -t wav - out.wav", "1.5"},
        PipeCase{"FlacPipeToWavPipe",
                 std::string(kSoxFlacTone) + " | " + Tool("1.3", "-", "-", " --type wav") +
                     " | sox -t wav - out.wav",
                 "1.3"},
        PipeCase{"Mp3In", "sox in.wav -t wav - | \"$TRALVO\" -q - x.mp3 && cat x.mp3 | " +
                              Tool("1.4", "-", "out.wav") + " && rm x.mp3", "1.4"},
        PipeCase{"ProcessSubstitution", Tool("1.5", (std::string("<(") + kSoxFlacTone + ")").c_str(), "out.wav"),
                 "1.5"},
        PipeCase{"RedirectedFile", Tool("1.1", "-", "out.wav") + " < in.wav", "1.1"},
        PipeCase{"SoxPipeWavSavedToAFile", std::string(kSoxWavTone) + " | cat > pipe.wav && " +
                                               Tool("1.5", "-", "out.wav") + " < pipe.wav && rm pipe.wav", "1.5"}),
    [](const auto &info) { return std::string(info.param.name); });

// The case the pipe tests rest on: sox's pipe WAV declares far more frames
// than it holds (sox fixes the header only when its output can seek).
TEST_F(ToolStreams, SoxPipeWavDeclaresABogusLength)
{
    ToolRun run = RunShell(std::string(kSoxWavTone) + " 2>/dev/null | cat", dir.path());
    ASSERT_EQ(run.status, 0);
    ASSERT_GT(run.out.size(), 44u);
    uint32_t declared = 0;
    std::memcpy(&declared, run.out.data() + 40, sizeof declared);
    EXPECT_EQ(run.out.compare(36, 4, "data"), 0);
    EXPECT_EQ(declared, kSoxPipeDataLength);
    EXPECT_EQ(run.out.size(), 44u + 2 * kInputFrames);
}

// Standard output carries the same bytes the file would hold, and nothing else:
// the summary goes to standard error.
TEST_F(ToolStreams, StandardOutputHoldsTheFileAlone)
{
    for (const char *type : {"wav", "flac", "aiff"}) {
        const std::string file = std::string("file.") + type;
        ASSERT_EQ(RunShell(Tool("1.3", "in.wav", file.c_str()), dir.path()).status, 0);
        ToolRun run = RunShell(Tool("1.3", "in.wav", "-", " --type ") + type, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == ReadBytes(dir / file)) << type << ": the bytes differ";
        EXPECT_NE(run.err.find("frames"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\r'), std::string::npos) << "a progress bar was drawn";
    }
}

// Standard input is read whole: the tool sees the same audio as from the file.
TEST_F(ToolStreams, StandardInputGivesTheSameOutputAsTheFile)
{
    ASSERT_EQ(RunShell(Tool("1.3", "in.wav", "file.wav"), dir.path()).status, 0);
    ASSERT_EQ(RunShell("cat in.wav | " + Tool("1.3", "-", "piped.wav"), dir.path()).status, 0);
    EXPECT_TRUE(ReadBytes(dir / "piped.wav") == ReadBytes(dir / "file.wav"));
}

struct PipeRefusal {
    const char *name;
    std::string script;
    int status;
    const char *message;
};

void PrintTo(const PipeRefusal &c, std::ostream *os) { *os << c.name; }

class ToolPipeRefusals : public SoxFolder, public ::testing::WithParamInterface<PipeRefusal> {};

TEST_P(ToolPipeRefusals, OneLineAndNoAudio)
{
    const PipeRefusal &c = GetParam();
    ASSERT_TRUE(WriteAudioFile(dir / "in.au", SineAudio(SF_FORMAT_AU | SF_FORMAT_PCM_16, kRate, 0.2, kToneHz,
                                                            {0.5}, {0.0})));
    ToolRun run = RunShell(c.script, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tralvo: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ToolPipeRefusals,
    ::testing::Values(
        PipeRefusal{"InputTypeNotWritten", "\"$TRALVO\" in.au - 2>&1 >/dev/null | cat >&2", 1,
                    "standard output needs --type"},
        PipeRefusal{"UnknownType", "\"$TRALVO\" in.wav - --type xyz", 2, "--type xyz: not a type the tool writes"},
        PipeRefusal{"NoAudioOnInput", "echo not audio | \"$TRALVO\" - out.wav", 1,
                    "cannot read standard input as audio"},
        PipeRefusal{"EmptyInput", "\"$TRALVO\" - out.wav < /dev/null", 1, "cannot read standard input as audio"},
        PipeRefusal{"NoExtensionAndNoType", "\"$TRALVO\" in.wav out", 2, "cannot tell the file type of out"}),
    [](const auto &info) { return std::string(info.param.name); });

// At a terminal (a pseudo-terminal from script): the bar is drawn for a file
// output, never when either end is a pipe, and a terminal is no audio stream.
struct TerminalCase {
    const char *name;
    const char *command;  // runs inside script, in a folder holding long.wav (6 s)
    int status;
    bool bar;
    const char *message;  // part of what the terminal shows
};

void PrintTo(const TerminalCase &c, std::ostream *os) { *os << c.name; }

class ToolAtATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(ToolAtATerminal, DrawsTheBarOnlyBetweenFiles)
{
    const TerminalCase &c = GetParam();
    if (!HaveCommand("script")) GTEST_SKIP() << "script is not installed";
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "long.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 6.0, kToneHz,
                                                               {0.5}, {0.0})));
    ToolRun run = RunShell(std::string("script -qec '") + c.command + "' /dev/null", dir.path());
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.out.find("\r[") != std::string::npos, c.bar) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ToolAtATerminal,
    ::testing::Values(
        TerminalCase{"BarBetweenFiles", "\"$TRALVO\" long.wav out.wav", 0, true, "long.wav: 264600 frames"},
        TerminalCase{"NoBarWhenOutputIsAPipe", "\"$TRALVO\" long.wav - | cat > out.wav", 0, false,
                     "long.wav: 264600 frames"},
        TerminalCase{"NoBarWhenInputIsAPipe", "cat long.wav | \"$TRALVO\" - out.wav", 0, false,
                     "-: 264600 frames"},
        TerminalCase{"TerminalIsNoOutput", "\"$TRALVO\" long.wav -", 2, false,
                     "tralvo: standard output is a terminal"},
        TerminalCase{"TerminalIsNoInput", "\"$TRALVO\" - out.wav", 1, false, "tralvo: standard input is a terminal"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
