// The tool's other commands and behaviours: help, version, the demo, and an
// interrupted run.
#include <chrono>
#include <cmath>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ToolHarness.h"
#include "tralvo.h"

namespace {

// The help text with every run of blanks and line breaks as one space, so
// that a phrase reads the same wherever the lines break.
std::string Flattened(const std::string &text)
{
    std::string flat;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && (flat.empty() || flat.back() == ' ')) continue;
        flat += blank ? ' ' : c;
    }
    return flat;
}

TEST(ToolHelp, ListsEveryOptionWithItsRangeAndDefault)
{
    ScratchDir dir;
    ToolRun run = RunToolBinary({"--help"}, dir.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const char *const expected[] = {
        "-t, --time X",        "-T, --tempo X",      "-D, --duration SECONDS", "-p, --pitch SEMITONES",
        "-f, --frequency RATIO", "--formant RATIO", "--formant-semitones S", "-m, --mode NAME",
        "--quality N",        "--spectral",        "--correct",            "--reference HZ",
        "--smoothing X",      "--target HZ",       "-q, --quiet",          "-V, --version",
        "-F, --keep-formants", "-o, --output-dir DIR", "-j, --jobs N",     "--type TYPE",
        "-h, --help",
        "0.1 to 10 (default 1)", "0 to 3 (default 1)", "400 to 500 (default 440)", "0 (at once) to 20 (default 0)",
        "short (default)",    "8000 to 192000 Hz", "demo [DIR]",           "Exit status",
        "INPUT... -o DIR",
    };
    const std::string help = Flattened(run.out);
    for (const char *text : expected) EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST(ToolHelp, EveryLineFitsEightyColumns)
{
    ScratchDir dir;
    ToolRun run = RunToolBinary({"--help"}, dir.path());
    ASSERT_EQ(run.status, 0);
    std::istringstream lines(run.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_LE(line.size(), 80u) << "line " << count << ": " << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << "line " << count;
    }
    EXPECT_GT(count, 40);
}

TEST(ToolHelp, ShortAndLongFlagsPrintTheSameText)
{
    ScratchDir dir;
    ToolRun longForm = RunToolBinary({"--help"}, dir.path());
    ToolRun shortForm = RunToolBinary({"-h"}, dir.path());
    // Help wins over the rest of the command line, as it does in the peers.
    ToolRun withOthers = RunToolBinary({"-t", "2", "in.wav", "-h"}, dir.path());
    EXPECT_EQ(shortForm.status, 0);
    EXPECT_EQ(withOthers.status, 0);
    EXPECT_EQ(shortForm.out, longForm.out);
    EXPECT_EQ(withOthers.out, longForm.out);
}

// Called bare, the tool prints its help where a user looks for it, and fails
// as a script needs it to.
TEST(ToolHelp, BareCallPrintsTheHelpAndExitsTwo)
{
    ScratchDir dir;
    ToolRun bare = RunToolBinary({}, dir.path());
    ToolRun help = RunToolBinary({"--help"}, dir.path());
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err, "");
    EXPECT_EQ(bare.out, help.out);
    EXPECT_EQ(bare.out.rfind("Usage: tralvo", 0), 0u) << bare.out;
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(ToolVersion, PrintsTheToolAndTheLibraryVersion)
{
    ScratchDir dir;
    for (const char *flag : {"--version", "-V"}) {
        ToolRun run = RunToolBinary({flag}, dir.path());
        EXPECT_EQ(run.status, 0) << flag;
        EXPECT_EQ(run.err, "") << flag;
        EXPECT_EQ(run.out, std::string("tralvo ") + TralvoVersion() + "\n") << flag;
    }
}

struct DemoFile {
    const char *name;
    double seconds;
};

TEST(ToolDemo, WritesEveryFileWithItsDurationAndATable)
{
    ScratchDir dir;
    ToolRun run = RunToolBinary({"demo", "out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The piece lasts 6.5 s (4 s of melody and clicks, 2.5 s of vowel).
    const DemoFile files[] = {{"original.wav", 6.5},          {"vowel.wav", 2.5},
                              {"stretch-1.5.wav", 9.75},      {"tempo-1.5.wav", 6.5 / 1.5},
                              {"pitch+3.wav", 6.5},           {"pitch-5-formants-kept.wav", 6.5},
                              {"formant-1.3.wav", 6.5},       {"vowel-corrected.wav", 2.5}};
    for (const DemoFile &f : files) {
        Audio audio;
        ASSERT_TRUE(ReadAudioFile(dir / (std::string("out/") + f.name), audio)) << f.name;
        EXPECT_EQ(audio.frames(), std::llround(f.seconds * 44100)) << f.name;
        EXPECT_GT(MiddleRms(audio, 0), 0.01) << f.name;
        EXPECT_NE(run.out.find(f.name), std::string::npos) << f.name;
    }
    EXPECT_EQ(ScratchDir::EntriesOf(dir / "out").size(), std::size(files));
    EXPECT_NE(run.out.find("real time"), std::string::npos);
}

TEST(ToolDemo, RefusesAFolderItCannotCreate)
{
    ScratchDir dir;
    WriteBytes(dir / "file", "x");
    ToolRun run = RunToolBinary({"demo", "file/out"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot create file/out"), std::string::npos) << run.err;
}

// Killed while it writes, the tool removes its temporary file; the output it
// would have replaced stays as it was.
TEST(ToolInterrupted, LeavesNoFileBehind)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "long.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 120, 440, {0.5}, {0})));
    WriteBytes(dir / "out.wav", "the previous output\n");
    const int pid = StartToolBinary({"-q", "-t", "2", "long.wav", "out.wav"}, dir.path());
    ASSERT_GT(pid, 0);
    // Wait until the temporary file exists, then stop the tool.
    ASSERT_TRUE(AwaitTemporaryFile(pid, dir.path())) << "no temporary file appeared";
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitTool(pid), 128 + SIGTERM);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"long.wav", "out.wav"}));
    EXPECT_EQ(ReadBytes(dir / "out.wav"), "the previous output\n");
}

}  // namespace
