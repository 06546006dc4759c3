#include "SoundFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kRemovalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file that a signal must remove (one writer at a time).
char g_pendingPath[4096];
volatile sig_atomic_t g_pendingActive = 0;

extern "C" void RemovePendingAndDie(int sig)
{
    if (g_pendingActive) unlink(g_pendingPath);
    signal(sig, SIG_DFL);
    raise(sig);
}

void SetPending(const std::string &path)
{
    static bool handlersInstalled = false;
    g_pendingActive = 0;
    if (path.empty() || path.size() >= sizeof g_pendingPath) return;
    std::memcpy(g_pendingPath, path.c_str(), path.size() + 1);
    g_pendingActive = 1;
    if (handlersInstalled) return;
    handlersInstalled = true;
    for (int sig : kRemovalSignals) {
        struct sigaction current {};
        // A signal the caller ignores (nohup) stays ignored.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            signal(sig, RemovePendingAndDie);
    }
}

std::string Extension(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

int ContainerFor(const std::string &path)
{
    static const struct {
        const char *ext;
        int major;
    } kContainers[] = {{"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV}, {"aif", SF_FORMAT_AIFF},
                       {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
                       {"ogg", SF_FORMAT_OGG},   {"oga", SF_FORMAT_OGG}};
    std::string ext = Extension(path);
    for (const auto &c : kContainers)
        if (ext == c.ext) return c.major;
    return 0;
}

bool IsFloatLike(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DWVW_24:
        return false;
    default:
        return true;  // float, double and the lossy codecs
    }
}

// Sample formats to try for `subtype`, best first.
std::vector<int> SubtypeCandidates(int subtype)
{
    if (IsFloatLike(subtype)) return {subtype, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
    if (subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_DWVW_24)
        return {subtype, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
    return {subtype, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_VORBIS};
}

std::string DirectoryOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode(const std::string &path)
{
    struct stat st;
    // Permission bits only: set-id bits of a replaced file are not carried over.
    if (stat(path.c_str(), &st) == 0) return st.st_mode & 0777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

SoundFileReader::~SoundFileReader()
{
    if (file_ != nullptr) sf_close(file_);
    if (fd_ >= 0) close(fd_);
}

bool SoundFileReader::Open(const std::string &path, std::string &error)
{
    // Opened by descriptor: libsndfile would take the name "-" as standard input.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read " + path + ": it is a directory";
        return false;
    }
    info_ = SF_INFO{};
    file_ = sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
    if (file_ == nullptr) {
        error = "cannot read " + path + " as audio: " + sf_strerror(nullptr);
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1 || info_.frames < 0) {
        error = "cannot read " + path + " as audio: no usable channels, rate or length";
        return false;
    }
    return true;
}

int64_t SoundFileReader::Read(float *interleaved, int64_t frames)
{
    sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
    return got;
}

bool KnownOutputExtension(const std::string &path)
{
    return ContainerFor(path) != 0;
}

int ChooseOutputFormat(const std::string &path, int inputFormat, int channels, int sampleRate,
                       std::string &error)
{
    const int major = ContainerFor(path);
    if (major == 0) {
        error = "cannot tell the file type of " + path + " (use .wav, .aiff, .flac or .ogg)";
        return 0;
    }
    for (int subtype : SubtypeCandidates(inputFormat & SF_FORMAT_SUBMASK)) {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = sampleRate;
        info.format = major | subtype;
        if (sf_format_check(&info)) return info.format;
    }
    error = "cannot write " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
            " Hz as ." + Extension(path);
    return 0;
}

SafeSoundFileWriter::~SafeSoundFileWriter()
{
    Discard();
}

bool SafeSoundFileWriter::Open(const std::string &path, int format, int channels, int sampleRate,
                               std::string &error)
{
    Discard();
    struct stat st;
    if (!path.empty() && path.back() == '/') {
        error = "cannot write " + path + ": it names a directory";
        return false;
    }
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot write " + path + ": it is a directory";
        return false;
    }
    path_ = path;
    std::string pattern = DirectoryOf(path) + "/." + BaseOf(path) + ".tralvo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // No signal may come between the file's creation and its registration for removal.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int sig : kRemovalSignals) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
        const int reason = errno;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        error = "cannot write " + path + ": " + std::strerror(reason);
        return false;
    }
    tempPath_ = name.data();
    SetPending(tempPath_);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fchmod(fd_, NewFileMode(path)) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format;
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        Discard();
        return false;
    }
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool SafeSoundFileWriter::Write(const float *interleaved, int64_t frames)
{
    if (file_ == nullptr) return false;
    if (sf_writef_float(file_, interleaved, frames) == frames) return true;
    error_ = "cannot write " + path_ + ": " + sf_strerror(file_);
    return false;
}

bool SafeSoundFileWriter::Commit(std::string &error)
{
    if (file_ == nullptr) {
        error = "cannot write " + path_;
        return false;
    }
    int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0 || fsync(fd_) != 0 || close(fd_) != 0) {
        fd_ = -1;
        error = "cannot write " + path_ + ": " + (status != 0 ? sf_error_number(status) : std::strerror(errno));
        Discard();
        return false;
    }
    fd_ = -1;
    if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    tempPath_.clear();
    SetPending("");
    return true;
}

void SafeSoundFileWriter::Discard()
{
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
    tempPath_.clear();
    SetPending("");
}

bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
