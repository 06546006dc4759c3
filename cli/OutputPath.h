#ifndef TRALVO_CLI_OUTPUT_PATH_H
#define TRALVO_CLI_OUTPUT_PATH_H

#include <string>

#include <sys/stat.h>

#include "Descriptor.h"

// What an OUTPUT name leads to, as the kernel follows it.
enum class OutputKind {
    kStandardOutput,  // "-"
    kStream,          // an existing file that is not a regular one (a device, a named pipe)
    kNewFile,         // nothing by that name yet: created in `folder` under `base`
    kFile,            // an existing regular file with one name: replaced
    kHardLinked,      // an existing regular file with more names: its content replaced in place
    kDanglingLink,    // a symbolic link to no file yet: the file is made through the link at the end
};

// Where an OUTPUT name leads, found before any audio is made. The folder
// and the existing file are held open, so that a name changed during the
// run cannot take the writes elsewhere.
struct OutputPath {
    std::string name;  // as given; "-" for standard output
    OutputKind kind = OutputKind::kNewFile;
    bool throughLink = false;  // `name` is a symbolic link
    // The folder that holds the file (for kDanglingLink the link's), an
    // O_PATH descriptor, as the messages show it, and the file's name in it.
    Descriptor folder;
    std::string folderShown;
    std::string base;
    // The existing file (kStream, kFile, kHardLinked), an O_PATH descriptor, and its status.
    Descriptor file;
    struct stat existing {};

    bool stream() const { return kind == OutputKind::kStandardOutput || kind == OutputKind::kStream; }
    bool exists() const { return static_cast<bool>(file); }
    bool hardLinked() const { return kind == OutputKind::kHardLinked; }
};

// Resolves `name`; a symbolic link is followed by the kernel, under its
// rules (fs.protected_symlinks). False with `error` set when it names a
// directory, when the kernel refuses to follow a link ("Permission
// denied"), or when the file exists and its mode gives the caller no write
// permission ("Permission denied"): the bits of the class the caller is in
// (owner, group, other) decide, for the superuser too.
bool ResolveOutputPath(const std::string &name, OutputPath &path, std::string &error);

// open(2) of `name`, a symbolic link, through that link; the kernel applies
// its rules for following links (and so does the hook protected-symlinks).
int OpenThroughLink(const std::string &name, int flags, mode_t mode = 0);

// The name the kernel gives the file open on `fd` (/proc/self/fd), empty
// when it gives none.
std::string KernelPathOf(int fd);

// Opens the folder of `path` (the kernel's name of `file`) and checks that
// it holds `file` under the path's last component, which it sets in `base`;
// false with errno set otherwise.
bool OpenFolderHolding(const std::string &path, int file, Descriptor &folder, std::string &base);

// The folder of `path` ("." when it has none) and its last component.
std::string DirectoryOf(const std::string &path);
std::string BaseOf(const std::string &path);

#endif
