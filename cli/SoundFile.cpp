#include "SoundFile.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HeaderFacts.h"
#include "ShownName.h"
#include "TestHooks.h"

namespace {

const int kTagFields[] = {SF_STR_TITLE,   SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST,      SF_STR_COMMENT,
                          SF_STR_DATE,    SF_STR_ALBUM,     SF_STR_LICENSE,  SF_STR_TRACKNUMBER, SF_STR_GENRE};
constexpr int64_t kCountBlockFrames = 8192;
// What libsndfile reads: channels (SF_MAX_CHANNELS) and rates (an int).
constexpr int64_t kMaxSoundFileChannels = 1024;
constexpr double kMaxSoundFileRate = 2147483647.0;
// libsndfile's error for a header whose rate, channels or length it takes for none.
constexpr int kIncompleteInfo = 24;
constexpr size_t kCopyBytes = 1 << 16;
// Room for ".", ".tralvo-XXXXXX" and this much of the name within the 255 bytes of a file name.
constexpr size_t kMaxTemporaryBase = 240;

std::string shown_input(const std::string &path)
{
    return path == "-" ? "standard input" : ShownName(path);
}

std::string shown_output(const std::string &path)
{
    return path == "-" ? "standard output" : ShownName(path);
}

std::string unknown_type_text(const std::string &output)
{
    return "cannot tell the file type of " + output + " (use " + WrittenTypeNames(".") + ", or --type)";
}

// A name that does not exist yet fails stat and so counts as a plain file, as does a directory.
// That is why a new name without a known extension is refused while a device is accepted.
bool is_stream_name(const std::string &output)
{
    struct stat st;
    return output == "-" || (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

const FileType *named_type(const std::string &typeName, std::string &error)
{
    const FileType *type = FileTypeNamed(typeName);
    if (type == nullptr) error = "--type " + ShownName(typeName) + ": not a type the tool writes (" + WrittenTypeNames() + ")";
    return type;
}

const FileType *type_for(const OutputPath &path, const std::string &typeName, int inputFormat, std::string &error)
{
    if (!typeName.empty()) return named_type(typeName, error);
    if (const FileType *type = FileTypeOfPath(path.name)) return type;
    if (!path.stream()) {
        error = unknown_type_text(ShownName(path.name));
        return nullptr;
    }
    const FileType *type = FileTypeOfFormat(inputFormat);
    if (type == nullptr)
        error = shown_output(path.name) + " needs --type (" + WrittenTypeNames() +
                "): the input's type is not one the tool writes";
    return type;
}

mode_t new_file_mode(const struct stat *existing)
{
    // Permission bits only: set-id bits of a replaced file are not carried over.
    if (existing != nullptr) return existing->st_mode & 0777;
    // The mask can be read only by setting it, hence the second call that puts it back at once.
    // With a mask of 022 a new file gets 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// libsndfile on a duplicate of `fd`, which it closes when it fails to open
// as when it closes the file: `fd` stays open either way.
SNDFILE *open_duplicate(int fd, int mode, SF_INFO &info)
{
    // The duplicate shares its file offset with `fd`, so callers must seek `fd` to the start
    // before they call this.
    const int handle = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return handle < 0 ? nullptr : sf_open_fd(handle, mode, &info, SF_TRUE);
}

// A replacement keeps the replaced file's owner and group where the caller may give them.
void keep_owner(int fd, const struct stat &st)
{
    // Giving a file to another user normally needs privilege, so a refusal is followed by an
    // attempt at the group alone; the uid -1 leaves the owner as it is. Failing at both is
    // accepted.
    if (fchown(fd, st.st_uid, st.st_gid) == 0) return;
    const int ignored = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    (void)ignored;
}

// Copies all of `from` (from its start) over the content of the file open
// on `out`, keeping that file's inode; false with `error` set.
bool copy_in_place(int from, int out, std::string &error)
{
    if (lseek(from, 0, SEEK_SET) != 0 || lseek(out, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        return false;
    }
    char chunk[kCopyBytes];
    off_t size = 0;
    bool ok = true;
    for (;;) {
        const ssize_t got = read(from, chunk, sizeof chunk);
        if (got == 0) break;
        ok = got > 0 && write(out, chunk, static_cast<size_t>(got)) == got;
        if (!ok) break;
        size += got;
    }
    ok = ok && ftruncate(out, size) == 0 && fsync(out) == 0;
    if (!ok) error = std::strerror(errno);
    return ok;
}

// Errors of an O_TMPFILE open that mean the file system (or kernel) makes no unnamed files.
bool takes_no_unnamed_files(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// ".NAME.tralvo-XXXXXX", NAME shortened to keep within the length of a file name.
std::string temporary_name(const std::string &base)
{
    return "." + base.substr(0, kMaxTemporaryBase) + ".tralvo-XXXXXX";
}

// A stream opened again by its name when /proc is missing: the kernel
// follows a link under its rules, and the file must still be the one planned.
int reopen_by_name(const OutputPath &path)
{
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    const int fd = path.throughLink ? OpenThroughLink(path.name, flags) : open(path.name.c_str(), flags | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || (fstat(fd, &st) == 0 && st.st_dev == path.existing.st_dev && st.st_ino == path.existing.st_ino))
        return fd;
    close(fd);
    errno = ESTALE;
    return -1;
}

// For the test hook pause=FIFO: reads the named pipe to its end.
void pause_for_tests()
{
    const std::string fifo = TestHookValue("pause");
    if (fifo.empty()) return;
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    while (fd >= 0 && (read(fd, &byte, 1) > 0 || errno == EINTR)) {
    }
    if (fd >= 0) close(fd);
}

std::string ends_early_text(int64_t held, int64_t declared)
{
    return "the file ends after " + std::to_string(held) + " of " + std::to_string(declared) + " frames";
}

// The field of the header that no file can have, as the header gives it; empty when none is.
std::string impossible_field(const HeaderFacts &facts)
{
    if (facts.channels == 0) return "its header gives 0 channels";
    if (facts.channels > kMaxSoundFileChannels)
        return "its header gives " + std::to_string(facts.channels) + " channels, more than libsndfile reads (" +
               std::to_string(kMaxSoundFileChannels) + ")";
    const double rate = facts.sampleRate;
    if (facts.container != nullptr && (!(rate >= 1) || rate > kMaxSoundFileRate)) {
        char text[96];
        std::snprintf(text, sizeof text, "its header gives a sample rate of %.10g Hz", rate);
        return text;
    }
    return "";
}

// Why libsndfile wrote `written` of `frames` frames. Its encoders (FLAC's
// among them) can fail without setting an error, which it then calls "No Error.".
std::string write_failure(SNDFILE *file, const float *interleaved, int64_t frames, int channels, sf_count_t written)
{
    if (sf_error(file) != SF_ERR_NO_ERROR) return sf_strerror(file);
    // Samples are interleaved, so dividing by the channel count gives the frame: sample 7 of a
    // stereo block lies in frame 3.
    for (int64_t i = 0; i < frames * channels; ++i)
        if (!std::isfinite(interleaved[i]))
            return "the encoder refused a non-finite sample (frame " + std::to_string(i / channels) + " of the block)";
    return "the encoder took " + std::to_string(written) + " of " + std::to_string(frames) +
           " frames and gave no reason";
}

}  // namespace

// libsndfile works on a duplicate of fd_, so both are closed here. memory_ is destroyed after this
// body has run, so the handle is closed while its memory still exists.
SoundFileReader::~SoundFileReader()
{
    if (file_ != nullptr) sf_close(file_);
    if (fd_ >= 0) close(fd_);
}

bool SoundFileReader::Open(const std::string &path, std::string &error)
{
    path_ = path;
    const std::string shown = shown_input(path);
    if (path == "-") {
        if (isatty(STDIN_FILENO)) {
            error = "standard input is a terminal: pipe audio into it, or name an INPUT file";
            return false;
        }
        std::string reason;
        if (!FillMemory(STDIN_FILENO, reason)) {
            error = "cannot read standard input: " + reason;
            return false;
        }
    } else {
        // Opened by descriptor: libsndfile would take the name "-" as standard input.
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0) {
            error = "cannot open " + shown + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = "cannot read " + shown + ": it is a directory";
            return false;
        }
        // A named pipe (bash's <(...)) or a device cannot seek: it is read whole, as standard input.
        std::string reason;
        if (!S_ISREG(st.st_mode) && !FillMemory(fd_, reason)) {
            error = "cannot read " + shown + ": " + reason;
            return false;
        }
    }
    ReadFacts();
    std::string reason;
    if (!OpenHandle(reason)) {
        error = "cannot read " + shown + " as audio: " + Refusal(reason);
        return false;
    }
    for (int field : kTagFields)
        if (const char *value = sf_get_string(file_, field)) tags_.emplace_back(field, value);
    return FindLength(error);
}

int64_t SoundFileReader::FileBytes() const
{
    if (memory_) return static_cast<int64_t>(memory_->bytes().size());
    struct stat st;
    return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void SoundFileReader::ReadFacts()
{
    const ByteReader read = [this](int64_t offset, void *buffer, int64_t count) -> int64_t {
        if (!memory_) return pread(fd_, buffer, static_cast<size_t>(count), offset);
        const std::string &bytes = memory_->bytes();
        const int64_t take = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(bytes.size()) - offset));
        if (take > 0) std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(take));
        return take;
    };
    facts_ = ReadHeaderFacts(read, FileBytes());
}

// Why libsndfile refused the file: the header's impossible field or missing
// data where the tool reads the header, else libsndfile's reason.
std::string SoundFileReader::Refusal(const std::string &reason) const
{
    const std::string field = impossible_field(facts_);
    if (!field.empty()) return field;
    if (facts_.dataOffset >= 0 && facts_.bytesPerFrame > 0 && facts_.declaredFrames >= 0) {
        const int64_t held = std::max<int64_t>(0, FileBytes() - facts_.dataOffset) / facts_.bytesPerFrame;
        if (held < facts_.declaredFrames)
            return ends_early_text(held, facts_.declaredFrames) + " (libsndfile: " + reason + ")";
    }
    if (sf_error(nullptr) == kIncompleteInfo)
        return "its header gives no sample rate, channel count or length that libsndfile takes";
    return reason;
}

bool SoundFileReader::FillMemory(int fd, std::string &error)
{
    memory_ = std::make_unique<MemoryFile>();
    return memory_->Fill(fd, error);
}

bool SoundFileReader::OpenHandle(std::string &reason)
{
    if (file_ != nullptr) sf_close(file_);
    info_ = SF_INFO{};
    if (memory_)
        file_ = memory_->Open(SFM_READ, info_);
    else if (lseek(fd_, 0, SEEK_SET) == 0)
        file_ = open_duplicate(fd_, SFM_READ, info_);
    else
        file_ = nullptr;
    if (file_ != nullptr) return true;
    reason = sf_strerror(nullptr);
    return false;
}

// The frames the file holds: libsndfile's count where the last of them
// reads, else counted by reading them all. A pipe's header may declare any
// length, an MP3 decoder's length is an estimate, and a cut Ogg file has none.
bool SoundFileReader::FindLength(std::string &error)
{
    const bool counted = memory_ || (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || info_.frames == SF_COUNT_MAX;
    int64_t held = info_.frames;
    if ((counted || !LastFrameReads()) && !CountFrames(held, error)) return false;
    std::string reason;
    if (!OpenHandle(reason)) {
        error = "cannot read " + shown_input(path_) + " as audio: " + reason;
        return false;
    }
    info_.frames = held;
    position_ = 0;
    return true;
}

bool SoundFileReader::LastFrameReads()
{
    if (info_.frames <= 0) return true;
    std::vector<float> frame(static_cast<size_t>(info_.channels));
    return sf_seek(file_, info_.frames - 1, SEEK_SET) == info_.frames - 1 && sf_readf_float(file_, frame.data(), 1) == 1;
}

// Reads every frame from the start. A decoder's error where the file's bytes
// end is the end of a cut file (its reason kept for the note); anywhere else
// it fails the read.
bool SoundFileReader::CountFrames(int64_t &total, std::string &error)
{
    std::string reason;
    if (!OpenHandle(reason)) {
        error = "cannot read " + shown_input(path_) + " as audio: " + reason;
        return false;
    }
    std::vector<float> block(static_cast<size_t>(kCountBlockFrames) * info_.channels);
    total = 0;
    for (sf_count_t got; (got = sf_readf_float(file_, block.data(), kCountBlockFrames)) > 0;) total += got;
    if (sf_error(file_) == SF_ERR_NO_ERROR) return true;
    reason = sf_strerror(file_);
    if (AtEndOfBytes()) {
        endReason_ = reason;
        return true;
    }
    error = "cannot read " + shown_input(path_) + ": " + reason + " (after frame " + std::to_string(total) + ")";
    return false;
}

std::string SoundFileReader::EarlyEnd() const
{
    if (declaredFrames() <= frames()) return "";
    return ends_early_text(frames(), declaredFrames()) + (endReason_.empty() ? "" : " (libsndfile: " + endReason_ + ")");
}

bool SoundFileReader::AtEndOfBytes() const
{
    if (memory_) return memory_->AtEnd();
    // libsndfile reads through a duplicate of fd_, which shares its offset.
    return lseek(fd_, 0, SEEK_CUR) >= FileBytes();
}

int64_t SoundFileReader::declaredFrames() const
{
    return facts_.declaredFrames;
}

double SoundFileReader::headerSampleRate() const
{
    return facts_.sampleRate >= 0 ? facts_.sampleRate : info_.samplerate;
}

int64_t SoundFileReader::Read(float *interleaved, int64_t frames)
{
    // Never past the frames the file holds: where a cut file ends, the decoder would fail.
    frames = std::min(frames, info_.frames - position_);
    if (frames <= 0) return 0;
    sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
    position_ += got;
    return got;
}

bool OutputTypeKnown(const std::string &output, const std::string &typeName, std::string &error)
{
    if (!typeName.empty()) return named_type(typeName, error) != nullptr;
    if (FileTypeOfPath(output) != nullptr || is_stream_name(output)) return true;
    error = unknown_type_text(ShownName(output));
    return false;
}

// On failure `plan` may be partly filled, for example with a type but no formats, so it is usable
// only after true. On success `formats` holds at least one entry.
bool PlanOutput(const std::string &output, const std::string &typeName, int inputFormat, int channels, int rate,
                OutputPlan &plan, std::string &error)
{
    plan = OutputPlan{};
    if (!ResolveOutputPath(output, plan.path, error)) return false;
    plan.type = type_for(plan.path, typeName, inputFormat, error);
    if (plan.type == nullptr) return false;
    const FileType &type = *plan.type;
    // A maxChannels of 0 means no limit.
    if (type.maxChannels > 0 && channels > type.maxChannels) {
        error = "cannot write " + shown_output(output) + ": " + type.label + " takes at most " +
                std::to_string(type.maxChannels) + " channels, the input has " + std::to_string(channels);
        return false;
    }
    plan.channels = channels;
    plan.streamRate = rate;
    // The rate comes before the formats because those are looked up for the rate that will be
    // written, not the stream's. Opus at 44100 Hz, for instance, is checked at 48000 Hz.
    plan.fileRate = OutputRate(type, rate);
    plan.formats = OutputFormats(type, inputFormat, channels, plan.fileRate);
    if (!plan.formats.empty()) return true;
    error = "cannot write " + shown_output(output) + ": libsndfile here writes no " + type.label + " of " +
            std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + " at " +
            std::to_string(plan.fileRate) + " Hz";
    return false;
}

std::string RateNote(const OutputPlan &plan)
{
    if (plan.type == nullptr || plan.fileRate == plan.streamRate) return "";
    std::string rates;
    const std::vector<int> &taken = plan.type->rates;
    // Joins the rates as a sentence would: 8000, 16000 and 48000 become "8000, 16000 or 48000",
    // and a single rate stands alone.
    for (size_t i = 0; i < taken.size(); ++i)
        rates += (i == 0 ? "" : i + 1 == taken.size() ? " or " : ", ") + std::to_string(taken[i]);
    return shown_output(plan.path.name) + ": " + plan.type->label + " takes " + rates +
           " Hz: the output is converted from " + std::to_string(plan.streamRate) + " Hz to " +
           std::to_string(plan.fileRate) + " Hz";
}

bool KnownOutputExtension(const std::string &path)
{
    return FileTypeOfPath(path) != nullptr;
}

// The format is chosen for the planned file rate, which can differ from `sampleRate`. front() is
// valid because PlanOutput succeeds only with a non-empty list.
int ChooseOutputFormat(const std::string &path, int inputFormat, int channels, int sampleRate, std::string &error)
{
    OutputPlan plan;
    if (!PlanOutput(path, "", inputFormat, channels, sampleRate, plan, error)) return 0;
    return plan.formats.front();
}

SafeSoundFileWriter::~SafeSoundFileWriter()
{
    Discard();
}

// `format` also takes the place of the input's format, which decides the type when `path` is a
// stream without a known extension. The planned list is then replaced, so no other format is
// tried, but a rate conversion from the plan still applies.
bool SafeSoundFileWriter::Open(const std::string &path, int format, int channels, int sampleRate,
                               std::string &error)
{
    OutputPlan plan;
    if (!PlanOutput(path, "", format, channels, sampleRate, plan, error)) return false;
    plan.formats = {format};
    return Open(plan, SoundTags{}, error);
}

bool SafeSoundFileWriter::Open(const OutputPlan &plan, const SoundTags &tags, std::string &error)
{
    Discard();
    plan_ = plan;
    if (plan_.path.stream())
        memory_ = std::make_unique<MemoryFile>();
    else if (!CreateTemporary(error))
        return false;
    std::string reason = "no format fits";
    bool opened = false;
    for (size_t i = 0; i < plan_.formats.size() && !opened; ++i) opened = OpenFormat(plan_.formats[i], reason);
    if (!opened) {
        error = Failure(reason);
        Discard();
        return false;
    }
    for (const auto &tag : tags) sf_set_string(file_, tag.first, tag.second.c_str());
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (plan_.fileRate == plan_.streamRate) return true;
    converter_ = std::make_unique<PushConverter>(plan_.channels, plan_.streamRate, plan_.fileRate,
                                                 [this](const float *p, int64_t n) { return WriteFile(p, n); });
    if (converter_->error().empty()) return true;
    error = Failure("sample-rate conversion failed: " + converter_->error());
    Discard();
    return false;
}

std::string SafeSoundFileWriter::Failure(const std::string &reason) const
{
    return "cannot write " + shown_output(plan_.path.name) + ": " + reason;
}

// An unnamed file in the folder (which a kill cannot leave behind), else,
// on a file system that takes none, a named one that signals remove.
bool SafeSoundFileWriter::CreateTemporary(std::string &error)
{
    const int folder = plan_.path.folder.get();
    fd_ = -1;
    errno = EOPNOTSUPP;
    if (!TestHookOn("no-tmpfile")) fd_ = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (fd_ < 0 && takes_no_unnamed_files(errno)) {
        tempName_ = temporary_name(plan_.path.base);
        fd_ = pending_.Create(folder, tempName_);
        if (fd_ < 0) tempName_.clear();
    }
    if (fd_ < 0) {
        error = Failure(std::strerror(errno));
        return false;
    }
    const bool replaces = plan_.path.exists() && !plan_.path.stream();
    if (replaces) keep_owner(fd_, plan_.path.existing);
    if (fchmod(fd_, new_file_mode(replaces ? &plan_.path.existing : nullptr)) == 0) return true;
    error = Failure(std::strerror(errno));
    Discard();
    return false;
}

// Opens libsndfile on the empty temporary file or memory; false with `reason` set.
bool SafeSoundFileWriter::OpenFormat(int format, std::string &reason)
{
    SF_INFO info{};
    info.channels = plan_.channels;
    info.samplerate = plan_.fileRate;
    info.format = format;
    if (memory_) {
        file_ = memory_->Open(SFM_WRITE, info);
    } else if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        reason = std::strerror(errno);
        return false;
    } else {
        file_ = open_duplicate(fd_, SFM_WRITE, info);
    }
    if (file_ != nullptr) return true;
    reason = sf_strerror(nullptr);
    return false;
}

bool SafeSoundFileWriter::Write(const float *interleaved, int64_t frames)
{
    if (file_ == nullptr) return false;
    if (!converter_) return WriteFile(interleaved, frames);
    if (converter_->Push(interleaved, frames)) return true;
    if (error_.empty()) error_ = Failure("sample-rate conversion failed: " + converter_->error());
    return false;
}

bool SafeSoundFileWriter::WriteFile(const float *interleaved, int64_t frames)
{
    const sf_count_t written = sf_writef_float(file_, interleaved, frames);
    if (written == frames) return true;
    error_ = Failure(write_failure(file_, interleaved, frames, plan_.channels, written));
    return false;
}

bool SafeSoundFileWriter::Commit(std::string &error)
{
    if (file_ == nullptr) {
        error = "cannot write " + shown_output(plan_.path.name);
        return false;
    }
    if (converter_ && !converter_->Finish()) {
        error = !error_.empty() ? error_ : Failure("sample-rate conversion failed: " + converter_->error());
        Discard();
        return false;
    }
    const bool ok = CloseFile(error) && Deliver(error);
    Discard();
    return ok;
}

bool SafeSoundFileWriter::CloseFile(std::string &error)
{
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status == 0) return true;
    error = Failure(sf_error_number(status));
    return false;
}

// Puts the finished output where it belongs: a stream gets the bytes, a
// hard-linked file its content replaced in place, a dangling link a file
// made through it, any other file is replaced by the temporary file.
bool SafeSoundFileWriter::Deliver(std::string &error)
{
    pause_for_tests();
    if (memory_) return DeliverStream(error);
    if (fsync(fd_) != 0) {
        error = Failure(std::strerror(errno));
        return false;
    }
    if (plan_.path.kind == OutputKind::kHardLinked) return RewriteInPlace(error);
    if (plan_.path.kind == OutputKind::kDanglingLink) return CreateThroughLink(error);
    std::string reason;
    if (Install(plan_.path.folder.get(), plan_.path.base, reason)) return true;
    error = Failure(reason);
    return false;
}

// Standard output, or the stream opened again from the descriptor taken when
// the output was planned, so that a name changed since then cannot redirect it.
bool SafeSoundFileWriter::DeliverStream(std::string &error)
{
    Descriptor opened;
    int out = STDOUT_FILENO;
    if (plan_.path.kind == OutputKind::kStream) {
        const std::string again = "/proc/self/fd/" + std::to_string(plan_.path.file.get());
        opened = Descriptor(open(again.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!opened && errno == ENOENT) opened = Descriptor(reopen_by_name(plan_.path));
        if (!opened) {
            error = Failure(std::strerror(errno));
            return false;
        }
        out = opened.get();
    }
    std::string reason;
    if (memory_->Drain(out, reason)) return true;
    error = Failure(reason);
    return false;
}

// The temporary file under the name `base` in `folder`, replacing what that
// name held: renamed there (an unnamed one given a temporary name first).
// Signals wait while the temporary name exists.
bool SafeSoundFileWriter::Install(int folder, const std::string &base, std::string &reason)
{
    PendingRemoval::SignalsHeld held;
    std::string linked;
    if (unnamed_ && !LinkUnder(folder, linked)) {
        reason = std::strerror(errno);
        return false;
    }
    const int from = unnamed_ ? folder : plan_.path.folder.get();
    const std::string &name = unnamed_ ? linked : tempName_;
    if (renameat(from, name.c_str(), folder, base.c_str()) != 0) {
        reason = std::strerror(errno);
        if (unnamed_) unlinkat(folder, linked.c_str(), 0);
        return false;
    }
    tempName_.clear();
    pending_.Forget();
    return true;
}

// Gives the unnamed temporary file a temporary name in `folder`; false with errno set.
bool SafeSoundFileWriter::LinkUnder(int folder, std::string &name)
{
    name = temporary_name(plan_.path.base);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return WithUniqueName(name, [this, folder, &self](const std::string &candidate) {
               if (linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
               if (errno != ENOENT) return -1;
               // Without /proc: the descriptor itself (for the superuser).
               return linkat(fd_, "", folder, candidate.c_str(), AT_EMPTY_PATH);
           }) == 0;
}

// A hard-linked OUTPUT: opened once more by its name in its folder, not
// through a link, and written only when it is still the file planned.
bool SafeSoundFileWriter::RewriteInPlace(std::string &error)
{
    const OutputPath &path = plan_.path;
    Descriptor out(openat(path.folder.get(), path.base.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    std::string reason;
    if (!out)
        reason = errno == ELOOP ? "it was replaced by a symbolic link during the run" : std::strerror(errno);
    else if (fstat(out.get(), &st) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode) || st.st_dev != path.existing.st_dev || st.st_ino != path.existing.st_ino)
        reason = "it was replaced during the run";
    if (reason.empty()) {
        // Signals wait until the copy is complete, so the target is never left half written by them.
        PendingRemoval::SignalsHeld held;
        if (copy_in_place(fd_, out.get(), reason)) return true;
    }
    error = "cannot write " + shown_output(path.name) + " in place: " + reason + KeepOutput();
    return false;
}

// A dangling link: the file is made through the link now, which the kernel
// follows under its rules, then replaced by the output (or, on another file
// system or when it has other names by now, written in place).
bool SafeSoundFileWriter::CreateThroughLink(std::string &error)
{
    const OutputPath &path = plan_.path;
    Descriptor target(OpenThroughLink(path.name, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                                      new_file_mode(nullptr)));
    struct stat st {}, temporary {};
    if (!target || fstat(target.get(), &st) != 0 || fstat(fd_, &temporary) != 0) {
        error = Failure(std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = Failure("its target became a file that is not a regular one during the run");
        return false;
    }
    Descriptor folder;
    std::string base, reason;
    if (st.st_dev == temporary.st_dev && st.st_nlink == 1 &&
        OpenFolderHolding(KernelPathOf(target.get()), target.get(), folder, base) &&
        Install(folder.get(), base, reason))
        return true;
    if (!reason.empty()) {
        error = Failure(reason);
        return false;
    }
    PendingRemoval::SignalsHeld held;
    if (copy_in_place(fd_, target.get(), reason)) return true;
    error = Failure(reason);
    return false;
}

// For a failed rewrite in place: the complete output is given a name in
// OUTPUT's folder, and the message says where.
std::string SafeSoundFileWriter::KeepOutput()
{
    std::string name = tempName_;
    if (unnamed_ && !LinkUnder(plan_.path.folder.get(), name)) return "";
    tempName_.clear();
    pending_.Forget();
    return "; the complete output is kept in " + ShownName(plan_.path.folderShown + "/" + name);
}

void SafeSoundFileWriter::Discard()
{
    converter_.reset();
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    memory_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unnamed_ = false;
    PendingRemoval::SignalsHeld held;
    if (!tempName_.empty()) unlinkat(plan_.path.folder.get(), tempName_.c_str(), 0);
    tempName_.clear();
    pending_.Forget();
}

// Inode numbers are unique only within one device, so both values are compared. A path that cannot
// be examined, such as an output not created yet, gives false, and so does "-".
bool SameFile(const std::string &a, const std::string &b)
{
    if (a == "-" || b == "-") return false;
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
