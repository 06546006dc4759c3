/*
 * Settles where an output name leads before anything is written. The name's links are followed to
 * a final path, then a stat of that path decides between stream, regular file, hard-linked file
 * and refusal. DirectoryOf also serves the link walk, which needs the folder a relative link
 * starts from. Nothing here opens or creates a file, so the answer describes the moment of the
 * call.
 */
#include "OutputPath.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// As the kernel's limit on the links in one path.
constexpr int kMaxLinkHops = 40;

bool caller_in_group(gid_t group)
{
    if (getegid() == group) return true;
    // With a size of 0, getgroups returns the number of supplementary groups and stores none; the
    // effective group is compared separately because that list need not contain it.
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == group) return true;
    return false;
}

// True when the mode bits of the class the caller is in (owner, group, other) let it write.
bool mode_lets_caller_write(mode_t mode, uid_t owner, gid_t group)
{
    // The first class that matches decides alone: an owner facing mode 0466 is refused even though
    // group and others may write.
    if (owner == geteuid()) return (mode & S_IWUSR) != 0;
    if (caller_in_group(group)) return (mode & S_IWGRP) != 0;
    return (mode & S_IWOTH) != 0;
}

// `name` with every symbolic link of its last component followed, also to a
// target that does not exist yet; empty with `error` set on a loop or a bad link.
std::string follow_links(const std::string &name, std::string &error)
{
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        // A failed lstat also ends the walk without an error, which lets a new file's name or a
        // dangling link's target through.
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char buffer[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
        // readlink cuts a long target silently and adds no terminator, so a length that fills the
        // buffer counts as too long.
        if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) {
            error = std::strerror(length < 0 ? errno : ENAMETOOLONG);
            return "";
        }
        const std::string destination(buffer, static_cast<size_t>(length));
        // A relative destination starts from the link's own folder: /a/b pointing to c gives /a/c.
        path = destination[0] == '/' ? destination : DirectoryOf(path) + "/" + destination;
    }
    error = std::strerror(ELOOP);
    return "";
}

}  // namespace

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


bool ResolveOutputPath(const std::string &name, OutputPath &path, std::string &error)
{
    path = OutputPath{};
    path.name = name;
    if (name == "-") {
        path.target = name;
        path.stream = true;
        return true;
    }
    if (!name.empty() && name.back() == '/') {
        error = "cannot write " + name + ": it names a directory";
        return false;
    }
    std::string reason;
    path.target = follow_links(name, reason);
    if (path.target.empty()) {
        error = "cannot write " + name + ": " + reason;
        return false;
    }
    struct stat st;
    if (stat(path.target.c_str(), &st) != 0) return true;
    path.exists = true;
    if (S_ISDIR(st.st_mode)) {
        error = "cannot write " + name + ": it is a directory";
        return false;
    }
    if (!mode_lets_caller_write(st.st_mode, st.st_uid, st.st_gid)) {
        error = "cannot write " + name + ": " + std::strerror(EACCES);
        return false;
    }
    path.stream = !S_ISREG(st.st_mode);
    path.hardLinked = S_ISREG(st.st_mode) && st.st_nlink > 1;
    return true;
}
