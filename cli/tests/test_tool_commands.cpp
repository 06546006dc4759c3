// The tool's other commands and behaviours: help, version, the demo, and an
// interrupted run.
#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ToolHarness.h"
#include "tralvo.h"

namespace {

TEST(ToolHelp, ListsEveryOptionWithItsRangeAndDefault)
{
    ScratchDir dir;
    ToolRun run = RunToolBinary({"--help"}, dir.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const char *const expected[] = {
        "-t,--time X",        "-T,--tempo X",      "-D,--duration SECONDS", "-p,--pitch SEMITONES",
        "-f,--frequency RATIO", "--formant RATIO", "--formant-semitones S", "-m,--mode NAME",
        "--quality N",        "--spectral",        "--correct",            "--reference HZ",
        "--smoothing X",      "--target HZ",       "-q,--quiet",           "--version",
        "0.1 to 10 (default 1)", "0 to 3 (default 1)", "400 to 500 (default 440)", "0 (at once) to 20 (default 0)",
        "short (default)",    "8000 to 192000 Hz", "demo [DIR]",           "Exit status",
    };
    for (const char *text : expected) EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

TEST(ToolVersion, PrintsTheLibraryVersion)
{
    ScratchDir dir;
    ToolRun run = RunToolBinary({"--version"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string(TralvoVersion()) + "\n");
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dir.Entries().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(dir.Entries().size(), 3u) << "no temporary file appeared";
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitTool(pid), 128 + SIGTERM);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"long.wav", "out.wav"}));
    EXPECT_EQ(ReadBytes(dir / "out.wav"), "the previous output\n");
}

}  // namespace
