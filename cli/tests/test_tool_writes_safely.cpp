// Writing OUTPUT without surprises: an existing file's mode bits are obeyed
// (for the superuser too), a symbolic link is written through to its target
// and stays a link, a hard-linked file stays linked, a device or a named pipe
// is written to rather than replaced, and an interruption leaves everything
// as it was.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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

// Every entry under `root` (not following links): its kind, its name, and a
// link's target or a file's size and the hash of its content.
std::vector<std::string> Snapshot(const std::string &root)
{
    std::vector<std::string> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string().substr(root.size());
        if (it->is_symlink())
            entries.push_back("link " + path + " -> " + std::filesystem::read_symlink(it->path()).string());
        else if (it->is_directory())
            entries.push_back("folder " + path);
        else {
            const std::string bytes = ReadBytes(it->path().string());
            entries.push_back("file " + path + " " + std::to_string(bytes.size()) + " bytes, hash " +
                              std::to_string(std::hash<std::string>()(bytes)));
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Sets an environment variable for the tools the test starts, while it lives.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char *name, const std::string &value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~EnvironmentSetting() { unsetenv(name_); }
    EnvironmentSetting(const EnvironmentSetting &) = delete;
    EnvironmentSetting &operator=(const EnvironmentSetting &) = delete;

private:
    const char *name_;
};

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

// ---- The kernel's rules for links ----------------------------------------------

// fs.protected_symlinks as the machine has it; -1 when it cannot be read.
int ProtectedSymlinks()
{
    const std::string value = ReadBytes("/proc/sys/fs/protected_symlinks");
    return value.empty() ? -1 : std::atoi(value.c_str());
}

// Who follows the link, and whose rule refuses it: the kernel's (where the
// machine has fs.protected_symlinks = 1) or the hook protected-symlinks,
// which stands in for it elsewhere.
enum class Rule { kKernel, kHook };

struct ProtectedLinkCase {
    const char *name;
    bool sticky;           // the shared folder is 1777, else 0777
    bool ownLink;          // the link is the caller's, else another user's
    bool linkOwnsFolder;   // the link's owner owns the folder, else a third user does
    bool targetExists;
    bool followed;         // else refused with "Permission denied", nothing changed
};

void PrintTo(const ProtectedLinkCase &c, std::ostream *os) { *os << c.name; }

class ToolFollowsLinksAsTheKernelDoes
    : public ::testing::TestWithParam<std::tuple<ProtectedLinkCase, Caller, Rule>> {};

// A link planted in a shared temporary folder: the tool follows it exactly
// where the kernel lets it, also as the superuser.
TEST_P(ToolFollowsLinksAsTheKernelDoes, InAStickyWorldWritableFolder)
{
    const ProtectedLinkCase &c = std::get<0>(GetParam());
    const Caller caller = std::get<1>(GetParam());
    const Rule rule = std::get<2>(GetParam());
    Identity nobody{};
    if (geteuid() != 0 || !LookUpNobody(nobody) || !HaveCommand("setpriv"))
        GTEST_SKIP() << "planting links of other users needs the superuser, the user nobody and setpriv";
    if (rule == Rule::kKernel && ProtectedSymlinks() != 1)
        GTEST_SKIP() << "fs.protected_symlinks is " << ProtectedSymlinks()
                     << " here, not 1: the kernel would follow every link (the hook stands in for it)";
    // The caller, another user, and a third one (an unused uid for nobody's cases).
    constexpr uid_t kThirdUser = 12345;
    const uid_t self = caller == Caller::kSelf ? 0 : nobody.uid;
    const uid_t other = caller == Caller::kSelf ? nobody.uid : kThirdUser;
    const uid_t third = caller == Caller::kSelf ? kThirdUser : 0;

    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_TRUE(WriteInput(dir));
    ASSERT_EQ(chmod((dir / "in.wav").c_str(), 0644), 0);
    if (caller == Caller::kNobody) {
        ToolRun probe = RunShell("setpriv --reuid=nobody --regid=nogroup --clear-groups \"$TRALVO\" --version",
                                 dir.path());
        if (probe.status != 0) GTEST_SKIP() << "nobody cannot run the tool here: " << probe.err;
    }
    const std::string target = c.targetExists ? dir / "victim.wav" : dir / "missing.wav";
    if (c.targetExists) {
        WriteBytes(target, kPrevious);
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    }
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    const uid_t linkOwner = c.ownLink ? self : other;
    ASSERT_EQ(chown(shared.c_str(), c.linkOwnsFolder ? linkOwner : third, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.sticky ? 01777 : 0777), 0);
    ASSERT_EQ(symlink(target.c_str(), (shared + "/out.wav").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/out.wav").c_str(), linkOwner, 0), 0);
    const std::vector<std::string> before = Snapshot(dir.path());

    EnvironmentSetting hooks("TRALVO_TEST_HOOKS", rule == Rule::kHook ? "protected-symlinks" : "");
    const std::string tool = "\"$TRALVO\" -q -t 1.5 in.wav shared/out.wav";
    const ToolRun run = RunShell(caller == Caller::kSelf ? tool
                                                         : "setpriv --reuid=nobody --regid=nogroup --clear-groups " + tool,
                                 dir.path());
    if (c.followed) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(HoldsTheOutput(target));
        EXPECT_TRUE(S_ISLNK(StatOf(shared + "/out.wav").st_mode));
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "tralvo: cannot write shared/out.wav: Permission denied\n");
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

const ProtectedLinkCase kProtectedLinkCases[] = {
    {"ForeignLinkInStickyFolder", true, false, false, true, false},
    {"ForeignDanglingLinkInStickyFolder", true, false, false, false, false},
    {"OwnLinkInStickyFolder", true, true, false, true, true},
    {"OwnDanglingLinkInStickyFolder", true, true, false, false, true},
    {"LinkOfTheFoldersOwner", true, false, true, true, true},
    {"ForeignLinkInFolderWithoutStickyBit", false, false, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Links, ToolFollowsLinksAsTheKernelDoes,
                         ::testing::Combine(::testing::ValuesIn(kProtectedLinkCases),
                                            ::testing::Values(Caller::kSelf, Caller::kNobody),
                                            ::testing::Values(Rule::kKernel, Rule::kHook)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Caller::kSelf ? "_AsSelf" : "_AsNobody") +
                                    (std::get<2>(info.param) == Rule::kKernel ? "_Kernel" : "_Hook");
                         });

// ---- Names changed during the run ------------------------------------------------

// A tool held at the hook pause=FIFO once its output is complete, before it
// puts the output in place.
class PausedTool {
public:
    PausedTool(const std::vector<std::string> &args, const std::string &cwd)
    {
        fifo_ = streams_ / "pause";
        if (mkfifo(fifo_.c_str(), 0600) != 0) return;
        EnvironmentSetting hooks("TRALVO_TEST_HOOKS", "pause=" + fifo_);
        pid_ = StartToolBinary(args, cwd, streams_ / "err");
    }
    ~PausedTool()
    {
        if (writer_ >= 0) close(writer_);
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            WaitTool(pid_);
        }
    }
    PausedTool(const PausedTool &) = delete;
    PausedTool &operator=(const PausedTool &) = delete;

    // Waits until the tool reads the pipe; false when it ended before.
    bool AwaitPause()
    {
        for (;;) {
            writer_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer_ >= 0) return true;
            int status = 0;
            if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != 0) {
                status_ = status;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Lets the tool go on; its exit status.
    int Release()
    {
        close(writer_);
        writer_ = -1;
        status_ = WaitTool(pid_);
        return status_;
    }
    std::string err() const { return ReadBytes(streams_ / "err"); }

private:
    ScratchDir streams_;
    std::string fifo_;
    int pid_ = -1;
    int writer_ = -1;
    int status_ = -1;
};

struct RaceCase {
    const char *name;
    const char *output;           // OUTPUT as the tool is given it
    void (*prepare)(const ScratchDir &dir);
    void (*change)(const ScratchDir &dir);  // while the tool waits to put its output in place
    int status;
    const char *message;          // the start of its one line on standard error, or empty
    const char *written;          // the file that holds the output afterwards, or null
    std::vector<const char *> untouched;  // files that keep the previous content
};

void PrintTo(const RaceCase &c, std::ostream *os) { *os << c.name; }

class ToolWritesWhereItPlanned : public ::testing::TestWithParam<RaceCase> {};

// A rename or a new link made while the tool runs cannot take its final
// writes elsewhere: they go through the folder and the file it opened at the
// start, and a hard-linked OUTPUT is rewritten only while it is still the
// same regular file.
TEST_P(ToolWritesWhereItPlanned, WhenNamesChangeDuringTheRun)
{
    const RaceCase &c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(WriteInput(dir));
    c.prepare(dir);
    PausedTool tool({"-q", "-t", "1.5", "in.wav", c.output}, dir.path());
    ASSERT_TRUE(tool.AwaitPause()) << tool.err();
    c.change(dir);
    EXPECT_EQ(tool.Release(), c.status) << tool.err();
    if (c.message[0] == '\0')
        EXPECT_EQ(tool.err(), "");
    else
        EXPECT_EQ(tool.err().rfind(c.message, 0), 0u) << tool.err();
    if (c.written != nullptr) {
        EXPECT_TRUE(HoldsTheOutput(dir / c.written)) << c.written;
    }
    for (const char *name : c.untouched) EXPECT_EQ(ReadBytes(dir / name), kPrevious) << name;
}

void Rename(const ScratchDir &dir, const char *from, const char *to)
{
    ASSERT_EQ(rename((dir / from).c_str(), (dir / to).c_str()), 0);
}

void LinkAs(const ScratchDir &dir, const char *to, const char *name)
{
    ASSERT_EQ(symlink(to, (dir / name).c_str()), 0);
}

void HardLinkedOutput(const ScratchDir &dir)
{
    WriteBytes(dir / "out.wav", kPrevious);
    ASSERT_EQ(link((dir / "out.wav").c_str(), (dir / "alias.wav").c_str()), 0);
    WriteBytes(dir / "victim.wav", kPrevious);
}

void LinkedOutput(const ScratchDir &dir)
{
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
    WriteBytes(dir / "real/target.wav", kPrevious);
    WriteBytes(dir / "elsewhere/target.wav", kPrevious);
    WriteBytes(dir / "victim.wav", kPrevious);
    LinkAs(dir, "real/target.wav", "out.wav");
}

void OutputInAFolder(const ScratchDir &dir)
{
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
    WriteBytes(dir / "sub/out.wav", kPrevious);
    WriteBytes(dir / "elsewhere/out.wav", kPrevious);
}

INSTANTIATE_TEST_SUITE_P(
    Races, ToolWritesWhereItPlanned,
    ::testing::Values(
        RaceCase{"HardLinkSwappedForALink", "out.wav", HardLinkedOutput,
                 [](const ScratchDir &dir) {
                     ASSERT_EQ(unlink((dir / "out.wav").c_str()), 0);
                     LinkAs(dir, "victim.wav", "out.wav");
                 },
                 1,
                 "tralvo: cannot write out.wav in place: it was replaced by a symbolic link during the run; the "
                 "complete output is kept in ./.out.wav.tralvo-",
                 nullptr, {"victim.wav", "alias.wav"}},
        RaceCase{"HardLinkSwappedForAnotherFile", "out.wav", HardLinkedOutput,
                 [](const ScratchDir &dir) { Rename(dir, "victim.wav", "out.wav"); }, 1,
                 "tralvo: cannot write out.wav in place: it was replaced during the run; the complete output is "
                 "kept in ./.out.wav.tralvo-",
                 nullptr, {"out.wav", "alias.wav"}},
        RaceCase{"LinkPointedElsewhere", "out.wav", LinkedOutput,
                 [](const ScratchDir &dir) {
                     ASSERT_EQ(unlink((dir / "out.wav").c_str()), 0);
                     LinkAs(dir, "victim.wav", "out.wav");
                 },
                 0, "", "real/target.wav", {"victim.wav", "elsewhere/target.wav"}},
        RaceCase{"LinksFolderReplacedByALink", "out.wav", LinkedOutput,
                 [](const ScratchDir &dir) {
                     Rename(dir, "real", "real.old");
                     LinkAs(dir, "elsewhere", "real");
                 },
                 0, "", "real.old/target.wav", {"elsewhere/target.wav", "victim.wav"}},
        RaceCase{"FolderReplacedByALink", "sub/out.wav", OutputInAFolder,
                 [](const ScratchDir &dir) {
                     Rename(dir, "sub", "sub.old");
                     LinkAs(dir, "elsewhere", "sub");
                 },
                 0, "", "sub.old/out.wav", {"elsewhere/out.wav"}},
        RaceCase{"NewNameTakenByALink", "out.wav",
                 [](const ScratchDir &dir) { WriteBytes(dir / "victim.wav", kPrevious); },
                 [](const ScratchDir &dir) { LinkAs(dir, "victim.wav", "out.wav"); }, 0, "", "out.wav",
                 {"victim.wav"}}),
    [](const auto &info) { return std::string(info.param.name); });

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

enum class OutputKind { kNewFile, kFile, kSymbolicLink, kHardLink };
const char *const kOutputKindNames[] = {"NewFile", "File", "SymbolicLink", "HardLink"};

// The temporary file: unnamed (O_TMPFILE), or named, as on a file system
// without unnamed files (forced by the hook no-tmpfile).
enum class Temporary { kUnnamed, kNamed };

struct SignalCase {
    const char *name;
    int signal;
    bool fileSizeLimit;  // raised by the kernel at `ulimit -f`, not sent
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class ToolInterruptedSafely : public ::testing::TestWithParam<std::tuple<SignalCase, OutputKind, Temporary>> {};

// Killed while it renders, the tool leaves the folder exactly as it was:
// no temporary file (beside OUTPUT or the target of its link), and every
// name of OUTPUT with the previous content.
TEST_P(ToolInterruptedSafely, LeavesTheFolderAsItWas)
{
    const SignalCase &c = std::get<0>(GetParam());
    const OutputKind kind = std::get<1>(GetParam());
    const bool named = std::get<2>(GetParam()) == Temporary::kNamed;
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "long.wav", SineAudio(kWav16, kRate, 120, 440, {0.5}, {0})));
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    WriteBytes(dir / "real/target.wav", kPrevious);
    if (kind == OutputKind::kSymbolicLink) {
        ASSERT_EQ(symlink("real/target.wav", (dir / "out.wav").c_str()), 0);
    } else if (kind == OutputKind::kHardLink) {
        ASSERT_EQ(link((dir / "real/target.wav").c_str(), (dir / "out.wav").c_str()), 0);
    } else if (kind == OutputKind::kFile) {
        WriteBytes(dir / "out.wav", kPrevious);
    }
    const std::string tempFolder = kind == OutputKind::kSymbolicLink ? dir / "real" : dir.path();
    const std::vector<std::string> before = Snapshot(dir.path());
    std::signal(c.signal, SIG_DFL);  // the tool inherits what the test does with it
    EnvironmentSetting hooks("TRALVO_TEST_HOOKS", named ? "no-tmpfile" : "");

    if (c.fileSizeLimit) {
        // 2 MB of the 21 MB output: the kernel raises SIGXFSZ at the write past the limit.
        const ToolRun run = RunShell("ulimit -f 2048; exec \"$TRALVO\" -q -t 2 long.wav out.wav", dir.path());
        EXPECT_EQ(run.status, 128 + c.signal) << run.err;
    } else {
        const int pid = StartToolBinary({"-q", "-t", "2", "long.wav", "out.wav"}, dir.path());
        ASSERT_GT(pid, 0);
        const bool started = AwaitTemporaryFile(pid, tempFolder);
        kill(pid, c.signal);
        EXPECT_EQ(WaitTool(pid), 128 + c.signal);
        ASSERT_TRUE(started) << "no temporary file appeared";
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}

const SignalCase kSignalCases[] = {
    {"Int", SIGINT, false},   {"Term", SIGTERM, false}, {"Hup", SIGHUP, false},    {"Quit", SIGQUIT, false},
    {"Pipe", SIGPIPE, false}, {"Xcpu", SIGXCPU, false}, {"Usr1", SIGUSR1, false},  {"Usr2", SIGUSR2, false},
    {"Alrm", SIGALRM, false}, {"FileSizeLimit", SIGXFSZ, true}, {"Kill", SIGKILL, false},
};

std::string InterruptionName(const ::testing::TestParamInfo<std::tuple<SignalCase, OutputKind, Temporary>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + kOutputKindNames[static_cast<int>(std::get<1>(info.param))] +
           (std::get<2>(info.param) == Temporary::kNamed ? "_Named" : "");
}

const auto kOutputKinds = ::testing::Values(OutputKind::kNewFile, OutputKind::kFile, OutputKind::kSymbolicLink,
                                            OutputKind::kHardLink);

INSTANTIATE_TEST_SUITE_P(Unnamed, ToolInterruptedSafely,
                         ::testing::Combine(::testing::ValuesIn(kSignalCases), kOutputKinds,
                                            ::testing::Values(Temporary::kUnnamed)),
                         InterruptionName);
// SIGKILL (the last row) cannot be caught: with a named temporary file it leaves that file.
INSTANTIATE_TEST_SUITE_P(Named, ToolInterruptedSafely,
                         ::testing::Combine(::testing::ValuesIn(std::begin(kSignalCases), std::end(kSignalCases) - 1),
                                            kOutputKinds, ::testing::Values(Temporary::kNamed)),
                         InterruptionName);

// Several writers at once (as in a batch), with named temporary files: a
// signal removes every one of them.
TEST(ToolInterruptedSafely, RemovesTheTemporaryFilesOfEveryWriter)
{
    ScratchDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TRALVO_TEST_HOOKS", "no-tmpfile", 1);
        std::vector<std::unique_ptr<SafeSoundFileWriter>> writers;
        const Audio tone = SineAudio(kWav16, kRate, 0.1, 440, {0.5}, {0.0});
        for (const char *name : {"a.wav", "b.wav", "c.flac"}) {
            OutputPlan plan;
            std::string error;
            writers.push_back(std::make_unique<SafeSoundFileWriter>());
            if (!PlanOutput(dir / name, "", kWav16, 1, kRate, plan, error) ||
                !writers.back()->Open(plan, {}, error) || !writers.back()->Write(tone.samples.data(), tone.frames()))
                _exit(1);
        }
        if (ScratchDir::EntriesOf(dir.path()).size() != 3) _exit(2);
        raise(SIGTERM);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
