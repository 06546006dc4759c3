/*
 * Finds out what an output name leads to before anything is written and keeps the folder and the
 * existing file open by descriptor. ResolveOutputPath looks at the name without following links
 * and hands it to one of three paths: a new file, a link, or an existing file. The last two share
 * the check of type and write permission. Since names can change between two system calls, what
 * was opened is compared with what the name was taken for, and a mismatch is an error.
 */
#include "OutputPath.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ShownName.h"
#include "TestHooks.h"

namespace {

// The effective group is compared on its own, because POSIX leaves open whether getgroups lists
// it.
bool caller_in_group(gid_t group)
{
    if (getegid() == group) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // If this second call fails it returns -1, the loop does not run and the caller counts as no
    // member.
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == group) return true;
    return false;
}

// True when the mode bits of the class the caller is in (owner, group, other) let it write.
bool mode_lets_caller_write(const struct stat &st)
{
    // The first class that matches decides alone, as in the kernel: with mode 0466 the owner is
    // refused although group and others may write.
    if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) != 0;
    if (caller_in_group(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

// The kernel's rule with fs.protected_symlinks = 1, for the hook of that name.
bool protected_link(const std::string &name)
{
    // The rule bites in a sticky folder that everyone can write to, such as one of mode 1777, when
    // the link belongs neither to the caller nor to the folder's owner.
    struct stat link, folder;
    if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    if (stat(DirectoryOf(name).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && link.st_uid != geteuid() && link.st_uid != folder.st_uid;
}

// O_PATH needs no read permission on the folder, and the descriptor still serves as the base for
// openat and fstatat.
int open_folder(const std::string &path)
{
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// No file exists by `name` (or, for a dangling link, at its end): the folder of `name`.
bool resolve_new(OutputPath &path, OutputKind kind, std::string &reason)
{
    path.kind = kind;
    path.folderShown = DirectoryOf(path.name);
    path.base = BaseOf(path.name);
    path.folder = Descriptor(open_folder(path.folderShown));
    if (path.folder) return true;
    reason = std::strerror(errno);
    return false;
}

// The existing file open on path.file is a regular one or a stream.
bool classify_existing(OutputPath &path, std::string &reason)
{
    if (fstat(path.file.get(), &path.existing) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(path.existing.st_mode)) {
        reason = "it is a directory";
        return false;
    }
    if (!mode_lets_caller_write(path.existing)) {
        reason = std::strerror(EACCES);
        return false;
    }
    if (!S_ISREG(path.existing.st_mode))
        path.kind = OutputKind::kStream;
    else
        path.kind = path.existing.st_nlink > 1 ? OutputKind::kHardLinked : OutputKind::kFile;
    return true;
}

// `name` is a symbolic link: the kernel follows it, and names the file it reaches.
bool resolve_link(OutputPath &path, std::string &reason)
{
    path.throughLink = true;
    const int fd = OpenThroughLink(path.name, O_PATH | O_CLOEXEC);
    // The link itself was there a moment ago, so ENOENT means that its target is missing. The
    // folder recorded is then the link's own.
    if (fd < 0 && errno == ENOENT) return resolve_new(path, OutputKind::kDanglingLink, reason);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    path.file = Descriptor(fd);
    if (!classify_existing(path, reason)) return false;
    // A stream is left without folder and base.
    if (path.stream()) return true;
    // Asking for the name of the open descriptor gives the end of a whole chain of links in one
    // step.
    const std::string target = KernelPathOf(fd);
    if (!OpenFolderHolding(target, fd, path.folder, path.base)) {
        reason = target.empty() ? "the kernel does not name the target of the link (is /proc mounted?)"
                                : "the target of the link moved while it was opened";
        return false;
    }
    path.folderShown = DirectoryOf(target);
    return true;
}

// `name` exists and is not a symbolic link.
bool resolve_existing(OutputPath &path, std::string &reason)
{
    path.folderShown = DirectoryOf(path.name);
    path.base = BaseOf(path.name);
    path.folder = Descriptor(open_folder(path.folderShown));
    if (!path.folder) {
        reason = std::strerror(errno);
        return false;
    }
    // With O_PATH, O_NOFOLLOW does not fail on a symbolic link but opens the link itself, which
    // lets the S_ISLNK test below detect one swapped in since the lstat.
    const int fd = openat(path.folder.get(), path.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    path.file = Descriptor(fd);
    if (!classify_existing(path, reason)) return false;
    if (!S_ISLNK(path.existing.st_mode)) return true;
    reason = "it became a symbolic link while it was opened";
    return false;
}

}  // namespace

// "a.wav" gives ".", "/a.wav" gives "/" and "out/a.wav" gives "out".
std::string DirectoryOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With the hook on, a refused link fails with EACCES, the errno the kernel itself uses, so callers
// need no special case.
int OpenThroughLink(const std::string &name, int flags, mode_t mode)
{
    if (TestHookOn("protected-symlinks") && protected_link(name)) {
        errno = EACCES;
        return -1;
    }
    return open(name.c_str(), flags, mode);
}

std::string KernelPathOf(int fd)
{
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts a long name silently, so a completely filled buffer counts as failure. It adds
    // no terminating zero either, hence the explicit length below.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "";
    return std::string(buffer, static_cast<size_t>(length));
}

bool OpenFolderHolding(const std::string &path, int file, Descriptor &folder, std::string &base)
{
    struct stat want, found;
    if (path.empty() || path[0] != '/' || fstat(file, &want) != 0) return false;
    Descriptor dir(open_folder(DirectoryOf(path)));
    const std::string name = BaseOf(path);
    if (!dir || fstatat(dir.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Device and inode together identify a file; an equal name alone would not show that it is
    // still the same one. The results are set only after this test.
    if (found.st_dev != want.st_dev || found.st_ino != want.st_ino) return false;
    folder = dir;
    base = name;
    return true;
}

bool ResolveOutputPath(const std::string &name, OutputPath &path, std::string &error)
{
    path = OutputPath{};
    path.name = name;
    if (name == "-") {
        path.kind = OutputKind::kStandardOutput;
        return true;
    }
    std::string reason;
    struct stat st;
    bool ok = false;
    // The empty name has to be ruled out before back() is called. A trailing slash is refused
    // before lstat, which would follow a link written that way.
    if (name.empty())
        reason = "the name is empty";
    else if (name.back() == '/')
        reason = "it names a directory";
    else if (lstat(name.c_str(), &st) != 0)
        ok = errno == ENOENT ? resolve_new(path, OutputKind::kNewFile, reason) : (reason = std::strerror(errno), false);
    else if (S_ISLNK(st.st_mode))
        ok = resolve_link(path, reason);
    else if (S_ISDIR(st.st_mode))
        reason = "it is a directory";
    else
        ok = resolve_existing(path, reason);
    if (!ok) error = "cannot write " + ShownName(name) + ": " + reason;
    return ok;
}
