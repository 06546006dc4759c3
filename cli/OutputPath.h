#ifndef TRALVO_CLI_OUTPUT_PATH_H
#define TRALVO_CLI_OUTPUT_PATH_H

#include <string>

// Where an OUTPUT name leads, found before any audio is made.
struct OutputPath {
    std::string name;    // as given; "-" for standard output
    std::string target;  // the file written: `name` with its symbolic links followed
    // Standard output, or an existing file that is not a regular one (a
    // device, a named pipe): written in one go once the output is complete.
    bool stream = false;
    bool exists = false;
    // An existing regular file with more than one name: its content is
    // replaced in place, so that every name keeps showing the same file.
    bool hardLinked = false;
};

// Resolves `name`. False with `error` set when it names a directory, when a
// link cannot be followed, or when the file exists and its mode gives the
// caller no write permission ("Permission denied"): the bits of the class
// the caller is in (owner, group, other) decide, for the superuser too.
bool ResolveOutputPath(const std::string &name, OutputPath &path, std::string &error);

// The folder of `path` ("." when it has none) and its last component.
std::string DirectoryOf(const std::string &path);
std::string BaseOf(const std::string &path);

#endif
