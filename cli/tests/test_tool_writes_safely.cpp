// Writing OUTPUT without surprises: an existing file's mode bits are obeyed
// (for the superuser too), a symbolic link is written through to its target
// and stays a link, a hard-linked file stays linked, a device or a named pipe
// is written to rather than replaced, and an interruption leaves everything
// as it was.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ShellRun.h"
#include "SoundFile.h"
#include "ToolHarness.h"

namespace {

// Mono 16-bit WAV at 44100 Hz is the base of the fixtures. WriteInput makes 1.0 second of it, so
// kInputFrames has to change together with kRate or that duration.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kRate = 44100;
constexpr int64_t kInputFrames = 44100;
// Plain text rather than audio, so a file that still holds it cannot pass HoldsTheOutput.
const char kPrevious[] = "the previous output\n";

bool WriteInput(const ScratchDir &dir, const std::string &name = "in.wav")
{
    return WriteAudioFile(dir / name, SineAudio(kWav16, kRate, 1.0, 440, {0.5}, {0.0}));
}

// True when `path` holds the tool's output of in.wav at -t 1.5.
bool HoldsTheOutput(const std::string &path)
{
    Audio audio;
    // The length must be exactly 66150 frames (44100 * 1.5). The level bound rejects a file of the
    // right length that holds silence.
    return ReadAudioFile(path, audio) && audio.frames() == std::llround(kInputFrames * 1.5) &&
           MiddleRms(audio, 0) > 0.1;
}

// Uses lstat, so a symbolic link is reported as itself and not as its target; the tests rely on
// this to see that links survive. A path that does not exist leaves the zeroed struct, whose
// st_mode matches no file type.
struct stat StatOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// ---- Mode bits -------------------------------------------------------------

enum class Caller { kSelf, kNobody };

// Ownership is stated relative to the caller, so one row describes different uids and gids for
// kSelf and kNobody. The system consults a single class of bits: the owner's if the caller owns
// the file, else the group's if the caller is in it, else the others'.
struct ModeCase {
    const char *name;
    bool ownedByCaller;  // else by another user (nobody for the superuser, root for nobody)
    bool callersGroup;   // the file's group is the caller's
    unsigned mode;
    bool written;        // else refused with "Permission denied"
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the struct's bytes.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class ToolObeysModeBits : public ::testing::TestWithParam<std::tuple<ModeCase, Caller>> {};

struct Identity {
    uid_t uid;
    gid_t gid;
};

// Returns false, with the argument untouched, when there is no such user. The fallback to the
// user's own group is enough for giving files away; RunAs names nogroup itself, so where that
// group is missing the probe in the test skips the nobody cases.
bool LookUpNobody(Identity &nobody)
{
    const struct passwd *user = getpwnam("nobody");
    const struct group *group = getgrnam("nogroup");
    if (user == nullptr) return false;
    nobody = {user->pw_uid, group != nullptr ? group->gr_gid : user->pw_gid};
    return true;
}

// Runs the tool as `caller` on in.wav to out.wav at -t 1.5.
ToolRun RunAs(Caller caller, const ScratchDir &dir)
{
    const std::string tool = "\"$TRALVO\" -q -t 1.5 in.wav out.wav";
    if (caller == Caller::kSelf) return RunShell(tool, dir.path());
    // Clearing the supplementary groups matters: a group inherited from the superuser could
    // otherwise match the file's group and select the wrong class of bits.
    return RunShell("setpriv --reuid=nobody --regid=nogroup --clear-groups " + tool, dir.path());
}

// Gives out.wav the owner, group and mode of the case, runs the tool as the chosen caller and
// checks the outcome. For the superuser the refusals are the telling cases, because the kernel
// would let that user open a 0444 file for writing; the tool has to honour the bits itself.
TEST_P(ToolObeysModeBits, ByTheClassTheCallerIsIn)
{
    const ModeCase &c = std::get<0>(GetParam());
    const Caller caller = std::get<1>(GetParam());
    const bool root = geteuid() == 0;
    Identity nobody{}, self{geteuid(), getegid()};
    if (caller == Caller::kNobody) {
        if (!root || !LookUpNobody(nobody) || !HaveCommand("setpriv"))
            GTEST_SKIP() << "running as nobody needs the superuser, the user nobody and setpriv";
    } else if (!(c.ownedByCaller && c.callersGroup) && !root) {
        GTEST_SKIP() << "giving a file to another user needs the superuser";
    }
    // The superuser's "other user" is nobody, so the lookup is needed here too. Without the
    // superuser it is not: the skip above leaves just the cases where the caller owns the file and
    // its group matches.
    if (caller == Caller::kSelf && root && !LookUpNobody(nobody)) GTEST_SKIP() << "there is no user nobody";
    const Identity callerId = caller == Caller::kNobody ? nobody : self;
    // In an unprivileged run this is the zeroed identity, which goes unused because both flags of
    // the case are then true.
    const Identity otherId = caller == Caller::kNobody ? Identity{0, 0} : nobody;

    ScratchDir dir;
    // The folder is the caller's to write in, so only the file's own bits can stop a replacement.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_TRUE(WriteInput(dir));
    // Set explicitly so that a strict umask cannot keep nobody from reading the input, which would
    // look like a refused output.
    ASSERT_EQ(chmod((dir / "in.wav").c_str(), 0644), 0);
    if (caller == Caller::kNobody) {
        // Checks beforehand that nobody can reach and start the binary, for example through the
        // folders above it. A failure here is a property of the machine and skips the test.
        ToolRun probe = RunShell("setpriv --reuid=nobody --regid=nogroup --clear-groups \"$TRALVO\" --version",
                                 dir.path());
        if (probe.status != 0) GTEST_SKIP() << "nobody cannot run the tool here: " << probe.err;
    }
    const std::string out = dir / "out.wav";
    // The content has to be written before the chmod below, since a mode such as 0444 would stop
    // an unprivileged test from writing it.
    WriteBytes(out, kPrevious);
    const uid_t owner = c.ownedByCaller ? callerId.uid : otherId.uid;
    const gid_t group = c.callersGroup ? callerId.gid : otherId.gid;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), owner, group), 0);
    }
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    const std::vector<std::string> before = dir.Entries();

    ToolRun run = RunAs(caller, dir);
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so the value
    // compares directly with the case's mode.
    EXPECT_EQ(StatOf(out).st_mode & 07777, c.mode) << "the mode changed";
    EXPECT_EQ(dir.Entries(), before) << "a file appeared or vanished";
    if (c.written) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(HoldsTheOutput(out));
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "tralvo: cannot write out.wav: Permission denied\n");
        EXPECT_EQ(ReadBytes(out), kPrevious);
    }
}

// Several rows set the bits of the other classes against the deciding one. With 0066 the owner is
// refused although everyone else may write; with 0464 a group member may write although owner and
// others may not; with 0646 a group member is refused although both others may.
const ModeCase kModeCases[] = {
    {"OwnWritable", true, true, 0644, true},
    {"OwnReadOnly", true, true, 0444, false},
    {"OwnOwnerWriteOnly", true, true, 0200, true},
    {"OwnWithoutOwnerBit", true, true, 0066, false},
    {"OthersWithoutOtherBit", false, false, 0664, false},
    {"OthersWritableByAll", false, false, 0666, true},
    {"OthersGroupBitDecides", false, true, 0464, true},
    {"OthersGroupBitRefuses", false, true, 0646, false},
};

// Eight cases times two callers give 16 tests, with names such as OwnReadOnly_AsSelf. GoogleTest
// needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, ToolObeysModeBits,
                         ::testing::Combine(::testing::ValuesIn(kModeCases),
                                            ::testing::Values(Caller::kSelf, Caller::kNobody)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Caller::kSelf ? "_AsSelf" : "_AsNobody");
                         });

// ---- Symbolic links ----------------------------------------------------------

struct LinkCase {
    const char *name;
    // The first link is the one passed to the tool as OUTPUT. A leading '@' in the second string
    // stands for the scratch folder and makes the link absolute.
    std::vector<std::pair<std::string, std::string>> links;  // (link, what it points to), made in order
    const char *target;                                       // the file the links lead to
    bool targetExists;
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class ToolWritesThroughLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ToolWritesThroughLinks, TargetReplacedLinkKept)
{
    const LinkCase &c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(WriteInput(dir));
    // The targets lie in a folder of their own, so that a stray file beside the link can be told
    // from one beside the target.
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    if (c.targetExists) WriteBytes(dir / c.target, kPrevious);
    for (const auto &link : c.links) {
        // "@real/target.wav" becomes the full path inside the scratch folder. Other strings are
        // stored as they are, and the system resolves them from the folder that holds the link.
        const std::string to = link.second[0] == '@' ? dir / link.second.substr(1) : link.second;
        ASSERT_EQ(symlink(to.c_str(), (dir / link.first).c_str()), 0);
    }
    const std::vector<std::string> top = dir.Entries();
    std::vector<std::string> real = ScratchDir::EntriesOf(dir / "real");
    // A dangling link must lead to the creation of its target, so that one new name is expected.
    // The list is sorted again because the comparison below depends on order.
    if (!c.targetExists) real.push_back("target.wav");
    std::sort(real.begin(), real.end());

    ToolRun run = RunToolBinary({"-q", "-t", "1.5", "in.wav", c.links.front().first}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(HoldsTheOutput(dir / c.target));
    for (const auto &link : c.links) EXPECT_TRUE(S_ISLNK(StatOf(dir / link.first).st_mode)) << link.first;
    // Also catches a relative link resolved from the working folder: for real/link.wav, which
    // points to target.wav, that mistake would create target.wav here instead of in real.
    EXPECT_EQ(dir.Entries(), top) << "a file appeared or vanished beside the link";
    EXPECT_EQ(ScratchDir::EntriesOf(dir / "real"), real) << "a temporary file was left beside the target";
}

INSTANTIATE_TEST_SUITE_P(
    Links, ToolWritesThroughLinks,
    ::testing::Values(LinkCase{"Relative", {{"out.wav", "real/target.wav"}}, "real/target.wav", true},
                      LinkCase{"Absolute", {{"out.wav", "@real/target.wav"}}, "real/target.wav", true},
                      LinkCase{"Chain", {{"out.wav", "mid.wav"}, {"mid.wav", "real/target.wav"}}, "real/target.wav",
                               true},
                      LinkCase{"RelativeToTheLinksFolder", {{"real/link.wav", "target.wav"}}, "real/target.wav",
                               true},
                      LinkCase{"Dangling", {{"out.wav", "real/target.wav"}}, "real/target.wav", false}),
    [](const auto &info) { return std::string(info.param.name); });

// This plain test can share the name of the parameterized suite because that one is registered
// with the prefix Links/.
TEST(ToolWritesThroughLinks, RefusesALoop)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteInput(dir));
    // The two links point at each other, so following them ends in no file. The tool must report
    // that and leave both in place.
    ASSERT_EQ(symlink("b.wav", (dir / "a.wav").c_str()), 0);
    ASSERT_EQ(symlink("a.wav", (dir / "b.wav").c_str()), 0);
    ToolRun run = RunToolBinary({"in.wav", "a.wav"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write a.wav: Too many levels of symbolic links"), std::string::npos) << run.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.wav", "b.wav", "in.wav"}));
}

// ---- Hard links, devices and named pipes ---------------------------------------

// Every name of a hard-linked OUTPUT shows the new audio: its content is replaced in place.
TEST(ToolKeepsHardLinks, EveryNameShowsTheNewAudio)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteInput(dir));
    ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
    WriteBytes(dir / "out.wav", kPrevious);
    ASSERT_EQ(chmod((dir / "out.wav").c_str(), 0640), 0);
    ASSERT_EQ(link((dir / "out.wav").c_str(), (dir / "other/alias.wav").c_str()), 0);
    // Replacing out.wav by a rename would give it a new inode and leave alias.wav with the old
    // content. An unchanged inode and a link count of 2 show that the file was rewritten in place.
    const ino_t inode = StatOf(dir / "out.wav").st_ino;

    ToolRun run = RunToolBinary({"-q", "-t", "1.5", "in.wav", "out.wav"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(StatOf(dir / "out.wav").st_ino, inode);
    EXPECT_EQ(StatOf(dir / "out.wav").st_nlink, 2u);
    EXPECT_EQ(StatOf(dir / "out.wav").st_mode & 07777, 0640u);
    EXPECT_TRUE(HoldsTheOutput(dir / "other/alias.wav"));
    EXPECT_EQ(ReadBytes(dir / "out.wav"), ReadBytes(dir / "other/alias.wav"));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "other", "out.wav"}));
}

// A shorter output leaves nothing of a longer file that it rewrites in place.
TEST(ToolKeepsHardLinks, ShorterOutputTruncatesTheFile)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteInput(dir));
    // One MiB is far more than the new audio needs: 66150 mono 16-bit frames take about 132 kB.
    WriteBytes(dir / "out.wav", std::string(1 << 20, 'x'));
    ASSERT_EQ(link((dir / "out.wav").c_str(), (dir / "alias.wav").c_str()), 0);
    ToolRun run = RunToolBinary({"-q", "-t", "1.5", "in.wav", "out.wav"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(HoldsTheOutput(dir / "alias.wav"));
    // Checked separately because an audio reader may stop at the length given in the header and
    // not notice old bytes after it.
    EXPECT_LT(StatOf(dir / "alias.wav").st_size, 1 << 20);
}

// The two names differ but share one inode, so comparing paths would not reveal the clash.
// Rewriting the output in place would destroy the input.
TEST(ToolKeepsHardLinks, RefusesAHardLinkOfTheInput)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteInput(dir));
    ASSERT_EQ(link((dir / "in.wav").c_str(), (dir / "out.wav").c_str()), 0);
    const std::string before = ReadBytes(dir / "in.wav");
    ToolRun run = RunToolBinary({"in.wav", "out.wav"}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("same file"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(dir / "out.wav"), before);
}

// A device stays a device: a null device takes the audio and is not replaced
// by a file. (A copy of /dev/null in the folder, so that a fault cannot replace the real one.)
TEST(ToolWritesToDevices, NullDeviceStaysADevice)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteInput(dir));
    const struct stat null = StatOf("/dev/null");
    // Copying st_rdev makes the new node refer to the same device as /dev/null. Making device
    // nodes usually needs privileges, hence the skip.
    if (!S_ISCHR(null.st_mode) || mknod((dir / "null").c_str(), S_IFCHR | 0666, null.st_rdev) != 0)
        GTEST_SKIP() << "cannot make a device here";
    ToolRun run = RunToolBinary({"-q", "in.wav", "null"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(S_ISCHR(StatOf(dir / "null").st_mode));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "null"}));
}

TEST(ToolWritesToDevices, NamedPipeGetsTheWholeFile)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteInput(dir));
    ASSERT_EQ(mkfifo((dir / "out.fifo").c_str(), 0644), 0);
    // Opening a pipe blocks until both ends are open, so the reader starts in the background, and
    // its timeout ends it if the tool does not open the pipe. The tool's status is saved before
    // the wait, which lets cat finish got.wav, and is then returned as the shell's own.
    ToolRun run = RunShell("timeout 20 cat out.fifo > got.wav & \"$TRALVO\" -q -t 1.5 in.wav out.fifo --type wav; s=$?; wait; exit $s",
                           dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(S_ISFIFO(StatOf(dir / "out.fifo").st_mode));
    EXPECT_TRUE(HoldsTheOutput(dir / "got.wav"));
}

// ---- Interruptions -------------------------------------------------------------

enum class OutputKind { kFile, kSymbolicLink, kHardLink };

class ToolInterruptedSafely : public ::testing::TestWithParam<std::tuple<int, OutputKind>> {};

// Killed while it renders, the tool removes its temporary file (beside the
// target of a link), and every name of OUTPUT keeps the previous content.
TEST_P(ToolInterruptedSafely, LeavesEveryNameAsItWas)
{
    const int sig = std::get<0>(GetParam());
    const OutputKind kind = std::get<1>(GetParam());
    ScratchDir dir;
    // Two minutes of input stretched to four keep the tool rendering long enough for the signal to
    // arrive in the middle.
    ASSERT_TRUE(WriteAudioFile(dir / "long.wav", SineAudio(kWav16, kRate, 120, 440, {0.5}, {0})));
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    WriteBytes(dir / "real/target.wav", kPrevious);
    if (kind == OutputKind::kSymbolicLink) {
        ASSERT_EQ(symlink("real/target.wav", (dir / "out.wav").c_str()), 0);
    } else if (kind == OutputKind::kHardLink) {
        ASSERT_EQ(link((dir / "real/target.wav").c_str(), (dir / "out.wav").c_str()), 0);
    } else {
        WriteBytes(dir / "out.wav", kPrevious);
    }
    // The temporary file is expected in the folder of the file being replaced: real for the
    // symbolic link, the scratch folder for a plain file or a hard link.
    const std::string tempFolder = kind == OutputKind::kSymbolicLink ? dir / "real" : dir.path();
    const size_t entries = ScratchDir::EntriesOf(tempFolder).size();

    const int pid = StartToolBinary({"-q", "-t", "2", "long.wav", "out.wav"}, dir.path());
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the temporary file instead of a fixed time, looking every 5 ms for at most 10 s,
    // so the signal is sent once there is something to clean up.
    while (ScratchDir::EntriesOf(tempFolder).size() <= entries && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ScratchDir::EntriesOf(tempFolder).size(), entries + 1) << "no temporary file appeared";
    kill(pid, sig);
    // The expected status is 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
    EXPECT_EQ(WaitTool(pid), 128 + sig);
    EXPECT_EQ(ScratchDir::EntriesOf(tempFolder).size(), entries) << "the temporary file was left";
    EXPECT_EQ(ReadBytes(dir / "out.wav"), kPrevious);
    // For the hard link this is the second name of the same file, and for the symbolic link it is
    // the file behind it.
    EXPECT_EQ(ReadBytes(dir / "real/target.wav"), kPrevious);
    if (kind == OutputKind::kSymbolicLink) {
        EXPECT_TRUE(S_ISLNK(StatOf(dir / "out.wav").st_mode));
    }
}

std::string InterruptionName(const ::testing::TestParamInfo<std::tuple<int, OutputKind>> &info)
{
    const int sig = std::get<0>(info.param);
    // Indexed by the value of OutputKind, so the order must match the enumerators; a new kind
    // needs an entry here.
    const char *const kinds[] = {"File", "SymbolicLink", "HardLink"};
    return std::string(sig == SIGINT ? "Int" : sig == SIGTERM ? "Term" : "Hup") + "_" +
           kinds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolInterruptedSafely,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Values(OutputKind::kFile, OutputKind::kSymbolicLink,
                                                              OutputKind::kHardLink)),
                         InterruptionName);

// Several writers at once (as in a batch): a signal removes every temporary file.
TEST(ToolInterruptedSafely, RemovesTheTemporaryFilesOfEveryWriter)
{
    ScratchDir dir;
    // The signal is meant to end the process that receives it, so the writers live in a child and
    // the test program survives to inspect the folder.
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::unique_ptr<SafeSoundFileWriter>> writers;
        const Audio tone = SineAudio(kWav16, kRate, 0.1, 440, {0.5}, {0.0});
        for (const char *name : {"a.wav", "b.wav", "c.flac"}) {
            OutputPlan plan;
            std::string error;
            writers.push_back(std::make_unique<SafeSoundFileWriter>());
            // Failures leave through _exit, which runs no destructors or exit handlers, so the
            // child does not clean up the scratch folder it shares with its parent. Status 1 means
            // that a writer could not be set up.
            if (!PlanOutput(dir / name, "", kWav16, 1, kRate, plan, error) ||
                !writers.back()->Open(plan, {}, error) || !writers.back()->Write(tone.samples.data(), tone.frames()))
                _exit(1);
        }
        // Each of the three open writers must account for one file before the signal, or an empty
        // folder afterwards would prove nothing.
        if (ScratchDir::EntriesOf(dir.path()).size() != 3) _exit(2);
        // No destructor of the writers runs on this path, so the removal has to come from the
        // signal handling. Status 3 below is reached if the signal was swallowed and raise
        // returned.
        raise(SIGTERM);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must die from the signal itself, not exit with a status, so that its parent can
    // see the interruption.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Neither a temporary file nor any of the three final names may exist.
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
