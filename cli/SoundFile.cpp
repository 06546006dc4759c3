/*
 * Reads and writes audio through libsndfile: input comes from a descriptor or from memory, and
 * output is delivered as one finished piece. PlanOutput settles the path, type, file rate and
 * candidate formats from the input's properties. SafeSoundFileWriter::Open takes that plan and
 * creates the temporary file or memory. Write then passes frames through the rate converter, if
 * there is one, to WriteFile. Commit ends the converter, closes libsndfile and calls Deliver, in
 * that order, because the tail and the finished header must exist before the bytes move. Failures
 * are reported as text, and Discard is the writer's shared cleanup.
 */
#include "SoundFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kTagFields[] = {SF_STR_TITLE,   SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST,      SF_STR_COMMENT,
                          SF_STR_DATE,    SF_STR_ALBUM,     SF_STR_LICENSE,  SF_STR_TRACKNUMBER, SF_STR_GENRE};
constexpr int64_t kCountBlockFrames = 8192;
constexpr size_t kCopyBytes = 1 << 16;

std::string shown_input(const std::string &path)
{
    return path == "-" ? "standard input" : path;
}

std::string shown_output(const std::string &path)
{
    return path == "-" ? "standard output" : path;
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
    if (type == nullptr) error = "--type " + typeName + ": not a type the tool writes (" + WrittenTypeNames() + ")";
    return type;
}

// A wrong --type is an error here and does not fall back to the extension. The input's format is
// consulted for streams alone, so "out.xyz" as a new file is refused even when the input has a
// writable type.
const FileType *type_for(const OutputPath &path, const std::string &typeName, int inputFormat, std::string &error)
{
    if (!typeName.empty()) return named_type(typeName, error);
    if (const FileType *type = FileTypeOfPath(path.name)) return type;
    if (!path.stream) {
        error = unknown_type_text(path.name);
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

// Copies all of `from` (from its start) over the content of the file at
// `to`, keeping that file's inode; false with `error` set.
bool copy_in_place(int from, const std::string &to, std::string &error)
{
    // There is no O_TRUNC, so the old content stays intact until the first chunk is written over
    // it, also when the seek on the next line fails.
    const int out = open(to.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0 || lseek(from, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        if (out >= 0) close(out);
        return false;
    }
    char chunk[kCopyBytes];
    off_t size = 0;
    bool ok = true;
    for (;;) {
        const ssize_t got = read(from, chunk, sizeof chunk);
        if (got == 0) break;
        // Both a read error and a write that takes fewer bytes than were read stop the copy.
        ok = got > 0 && write(out, chunk, static_cast<size_t>(got)) == got;
        if (!ok) break;
        size += got;
    }
    // The new content may be shorter than the old: 1000 bytes over 1500 would leave 500 old bytes
    // at the end without the cut. The sync comes before success is reported, because the caller
    // then deletes the temporary copy.
    ok = ok && ftruncate(out, size) == 0 && fsync(out) == 0;
    if (!ok) error = std::strerror(errno);
    return close(out) == 0 && ok;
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

// Finds the source, opens it with libsndfile, checks the header values, collects the tags and,
// where the length is doubtful, counts the frames. After a failure the descriptor or handle may
// still be held; the destructor releases them.
bool SoundFileReader::Open(const std::string &path, std::string &error)
{
    path_ = path;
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
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = "cannot read " + path + ": it is a directory";
            return false;
        }
        // A named pipe (bash's <(...)) or a device cannot seek: it is read whole, as standard input.
        std::string reason;
        // A regular file skips FillMemory and leaves memory_ null, which is what makes OpenHandle
        // work from the descriptor.
        if (!S_ISREG(st.st_mode) && !FillMemory(fd_, reason)) {
            error = "cannot read " + path + ": " + reason;
            return false;
        }
    }
    if (!OpenHandle(error)) return false;
    if (info_.channels < 1 || info_.samplerate < 1 || info_.frames < 0) {
        error = "cannot read " + shown_input(path) + " as audio: no usable channels, rate or length";
        return false;
    }
    // sf_get_string returns null for an absent field. The text belongs to the handle, so it is
    // copied into tags_ before CountFrames may close that handle.
    for (int field : kTagFields)
        if (const char *value = sf_get_string(file_, field)) tags_.emplace_back(field, value);
    // A pipe's header may declare any length, and an MP3 decoder's length is an estimate.
    if (memory_ || (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return CountFrames(error);
    return true;
}

bool SoundFileReader::FillMemory(int fd, std::string &error)
{
    memory_ = std::make_unique<MemoryFile>();
    return memory_->Fill(fd, error);
}

// Serves both as the first open and as the rewind after counting. The descriptor is moved to its
// start each time, because an earlier handle shared and advanced its offset. Every branch assigns
// file_, so the handle closed at the top is not kept.
bool SoundFileReader::OpenHandle(std::string &error)
{
    if (file_ != nullptr) sf_close(file_);
    // libsndfile reads the format field on opening too, and wants it zero for files that describe
    // themselves; values left from an earlier open must not reach it.
    info_ = SF_INFO{};
    if (memory_)
        file_ = memory_->Open(SFM_READ, info_);
    else if (lseek(fd_, 0, SEEK_SET) == 0)
        file_ = open_duplicate(fd_, SFM_READ, info_);
    else
        file_ = nullptr;
    if (file_ != nullptr) return true;
    // No handle exists after a failed open, so the reason is asked for with a null one.
    error = "cannot read " + shown_input(path_) + " as audio: " + sf_strerror(nullptr);
    return false;
}

// Reads every frame once, then opens the file again at its start.
bool SoundFileReader::CountFrames(std::string &error)
{
    std::vector<float> block(static_cast<size_t>(kCountBlockFrames) * info_.channels);
    int64_t total = 0;
    for (sf_count_t got; (got = sf_readf_float(file_, block.data(), kCountBlockFrames)) > 0;) total += got;
    // A read that yields nothing means either the end or a failure; only the error state tells
    // them apart.
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
        error = "cannot read " + shown_input(path_) + ": " + sf_strerror(file_);
        return false;
    }
    if (!OpenHandle(error)) return false;
    // This has to follow OpenHandle, which fills info_ afresh and would put the declared length
    // back.
    info_.frames = total;
    return true;
}

// A short read is the normal end unless libsndfile reports an error. In that case the result is -1
// even if some frames were decoded, and the caller must not use them.
int64_t SoundFileReader::Read(float *interleaved, int64_t frames)
{
    sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
    return got;
}

// A check that needs no input yet. True for a stream is provisional: PlanOutput can still refuse
// it when the input's type is not one the tool writes.
bool OutputTypeKnown(const std::string &output, const std::string &typeName, std::string &error)
{
    if (!typeName.empty()) return named_type(typeName, error) != nullptr;
    if (FileTypeOfPath(output) != nullptr || is_stream_name(output)) return true;
    error = unknown_type_text(output);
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

// Starts by discarding whatever an earlier Open left, so a writer can be used again; uncommitted
// output is lost by that.
bool SafeSoundFileWriter::Open(const OutputPlan &plan, const SoundTags &tags, std::string &error)
{
    Discard();
    plan_ = plan;
    if (plan_.path.stream)
        memory_ = std::make_unique<MemoryFile>();
    else if (!CreateTemporary(error))
        return false;
    std::string reason = "no format fits";
    bool opened = false;
    // Stops at the first format that opens. `reason` keeps the failure of the last one tried.
    for (size_t i = 0; i < plan_.formats.size() && !opened; ++i) opened = OpenFormat(plan_.formats[i], reason);
    if (!opened) {
        error = "cannot write " + shown_output(plan_.path.name) + ": " + reason;
        Discard();
        return false;
    }
    // Tags go in before the first frame, since some formats store them ahead of the audio. The
    // result is ignored: a tag the format cannot hold is dropped without failing the output.
    for (const auto &tag : tags) sf_set_string(file_, tag.first, tag.second.c_str());
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (plan_.fileRate == plan_.streamRate) return true;
    // The callback holds `this`, which stays valid because the writer can be neither copied nor
    // moved. Frames enter at streamRate and reach WriteFile at fileRate.
    converter_ = std::make_unique<PushConverter>(plan_.channels, plan_.streamRate, plan_.fileRate,
                                                 [this](const float *p, int64_t n) { return WriteFile(p, n); });
    if (converter_->error().empty()) return true;
    error = "cannot write " + shown_output(plan_.path.name) + ": sample-rate conversion failed: " + converter_->error();
    Discard();
    return false;
}

// The temporary file lies in the target's own directory so that the later rename stays within one
// file system, where it replaces the target in a single step.
bool SafeSoundFileWriter::CreateTemporary(std::string &error)
{
    const std::string &target = plan_.path.target;
    std::string name = DirectoryOf(target) + "/." + BaseOf(target) + ".tralvo-XXXXXX";
    fd_ = pending_.Create(name);
    if (fd_ < 0) {
        error = "cannot write " + plan_.path.name + ": " + std::strerror(errno);
        return false;
    }
    tempPath_ = name;
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    // Ownership is settled before the mode, so the group bits open the file to the group it ends
    // up with.
    if (exists) keep_owner(fd_, st);
    if (fchmod(fd_, new_file_mode(exists ? &st : nullptr)) == 0) return true;
    error = "cannot write " + plan_.path.name + ": " + std::strerror(errno);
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

// When the failure came from WriteFile, called inside Push, error_ already holds the precise
// reason and is kept. The converter is blamed only if error_ is empty. Without an open file the
// call just returns false.
bool SafeSoundFileWriter::Write(const float *interleaved, int64_t frames)
{
    if (file_ == nullptr) return false;
    if (!converter_) return WriteFile(interleaved, frames);
    if (converter_->Push(interleaved, frames)) return true;
    if (error_.empty())
        error_ = "cannot write " + shown_output(plan_.path.name) + ": sample-rate conversion failed: " + converter_->error();
    return false;
}

bool SafeSoundFileWriter::WriteFile(const float *interleaved, int64_t frames)
{
    const sf_count_t written = sf_writef_float(file_, interleaved, frames);
    if (written == frames) return true;
    error_ = "cannot write " + shown_output(plan_.path.name) + ": " + write_failure(file_, interleaved, frames, plan_.channels, written);
    return false;
}

// Whatever the outcome, the writer ends up closed. On success the final Discard still has work for
// a hard-linked target, where the temporary file remains after its content was copied.
bool SafeSoundFileWriter::Commit(std::string &error)
{
    if (file_ == nullptr) {
        error = "cannot write " + shown_output(plan_.path.name);
        return false;
    }
    // The converter's last frames pass through WriteFile, so file_ must still be open here.
    if (converter_ && !converter_->Finish()) {
        error = !error_.empty() ? error_
                                : "cannot write " + shown_output(plan_.path.name) +
                                      ": sample-rate conversion failed: " + converter_->error();
        Discard();
        return false;
    }
    if (!CloseFile(error) || !Deliver(error)) {
        Discard();
        return false;
    }
    Discard();
    return true;
}

// sf_close frees the handle even when it reports an error, so file_ is cleared first and Discard
// cannot close it again. The message comes from the status number because no handle is left to
// ask.
bool SafeSoundFileWriter::CloseFile(std::string &error)
{
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status == 0) return true;
    error = "cannot write " + shown_output(plan_.path.name) + ": " + sf_error_number(status);
    return false;
}

// Puts the finished output where it belongs: a stream gets the bytes, a
// hard-linked file its content replaced in place, any other file is replaced
// by the temporary file.
bool SafeSoundFileWriter::Deliver(std::string &error)
{
    const std::string &target = plan_.path.target;
    std::string reason;
    if (memory_) {
        // There is no O_CREAT: a named stream must already exist. Standard output is used as it is
        // and left open afterwards.
        const int out = target == "-" ? STDOUT_FILENO : open(target.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = out >= 0 && memory_->Drain(out, reason);
        if (out < 0) reason = std::strerror(errno);
        if (out >= 0 && out != STDOUT_FILENO) close(out);
        if (!ok) error = "cannot write " + shown_output(plan_.path.name) + ": " + reason;
        return ok;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (fsync(fd_) != 0) {
        error = "cannot write " + plan_.path.name + ": " + std::strerror(errno);
        return false;
    }
    if (plan_.path.hardLinked) {
        // Signals wait until the copy is complete, so the target is never left half written by them.
        PendingRemoval::SignalsHeld held;
        if (copy_in_place(fd_, target, reason)) return true;
        error = "cannot write " + plan_.path.name + " in place: " + reason + "; the complete output is kept in " +
                tempPath_;
        // The target may now be half overwritten, which makes the temporary file the one complete
        // copy. Forgetting it here keeps both the signal handling and Commit's Discard from
        // deleting it.
        pending_.Forget();
        tempPath_.clear();
        return false;
    }
    // Closing comes first because it can still report a write error, and then the target is not
    // replaced. On failure tempPath_ stays set, so Discard removes the file.
    if (close(fd_) != 0 || rename(tempPath_.c_str(), target.c_str()) != 0) {
        fd_ = -1;
        error = "cannot write " + plan_.path.name + ": " + std::strerror(errno);
        return false;
    }
    fd_ = -1;
    tempPath_.clear();
    pending_.Forget();
    return true;
}

// May be called repeatedly and in any state. The order matters: the converter writes into file_,
// and libsndfile may still write to memory_ while closing, so users go before what they use. The
// temporary file is unlinked before it is forgotten, so a signal in between still finds it
// registered.
void SafeSoundFileWriter::Discard()
{
    converter_.reset();
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    memory_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
    tempPath_.clear();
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
