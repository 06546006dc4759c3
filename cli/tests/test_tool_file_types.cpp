// The file types the tool reads and writes, each generated in the test: the
// output's type, sample format, rate and length, its tone, the note of a rate
// conversion, and the text fields carried from input to output.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ShellRun.h"
#include "SoundFile.h"
#include "ToolHarness.h"

namespace {

constexpr double kToneHz = 440;
// Must name the same factor as kStretchText: the tool is run with the text, while the expected
// length is computed from this number.
constexpr double kStretch = 1.25;
const char kStretchText[] = "1.25";
// Zero crossings over half a second resolve the tone to about 0.5 %, and the
// engine adds a slow phase wander; lossy codecs add little to that.
constexpr double kFrequencyTolerance = 0.02;

// A libsndfile format is a container and a sample encoding joined by OR. SF_FORMAT_TYPEMASK and
// SF_FORMAT_SUBMASK take the two apart again further down.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kAiff16 = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
constexpr int kAiffFloat = SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kFlac24 = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
constexpr int kVorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
constexpr int kOpus = SF_FORMAT_OGG | SF_FORMAT_OPUS;
constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
// Made by opusenc from a WAV instead of by libsndfile.
constexpr int kOpusEncoded = -1;

// Frames a lossy round trip may gain or lose at the ends: Opus drops part of
// its 312-frame pre-skip and pads to 20 ms packets (960 frames at 48 kHz);
// the sample-rate converter rounds its length to a frame.
constexpr int64_t kOpusSlack = 960;
constexpr int64_t kMp3Slack = 1152;  // one MPEG Layer III frame

// One conversion to try: the input to generate, the arguments for the tool and what the output
// must look like. Case and Typed fill it by position, so a member moved or inserted here has to be
// moved there too.
struct TypeCase {
    // Also becomes the test's name, which GoogleTest requires to be unique within a suite and made
    // of letters, digits and underscores.
    const char *name;
    const char *inputName;
    int inputFormat;  // kOpusEncoded: Ogg/Opus from opusenc
    // The rate at which the tone is generated. The length check uses the rate that the finished
    // input file reports, which for opusenc's output need not be this one.
    int inputRate;
    const char *outputName;
    // May be empty. The number of entries also tells the test where it put "-q".
    std::vector<std::string> options;  // placed before the stretch, INPUT and OUTPUT
    int outputFormat;
    int outputRate;
    // Counted in output frames, after any rate conversion.
    int64_t frameSlack = 0;  // 0: the length is exact
    bool rateNote = false;   // a line on standard error tells of a rate conversion
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypeCase. Failures then show the case's name instead of the raw bytes of the struct.
void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

class ToolFileTypes : public ::testing::TestWithParam<TypeCase> {};

// A stereo tone (0.5 and 0.25) of one second in `dir`/`name`; false when it cannot be made.
bool MakeInput(const ScratchDir &dir, const TypeCase &c, Audio &written)
{
    // `written` receives the tone as generated, not as the codec returns it. The caller reads the
    // file back for its measurements, because a lossy codec may change the length.
    if (c.inputFormat != kOpusEncoded) {
        written = SineAudio(c.inputFormat, c.inputRate, 1.0, kToneHz, {0.5, 0.25}, {0.0, 1.0});
        return WriteAudioFile(dir / c.inputName, written);
    }
    // kOpusEncoded is no format libsndfile could write, so the tone goes through a 16-bit WAV that
    // opusenc then encodes.
    written = SineAudio(kWav16, c.inputRate, 1.0, kToneHz, {0.5, 0.25}, {0.0, 1.0});
    if (!WriteAudioFile(dir / "source.wav", written)) return false;
    // The names are relative because the command runs inside the scratch directory. The source is
    // removed only after a successful encoding, and a failure of either step makes the status
    // nonzero. The removal matters to the test, which later expects exactly two files in the
    // directory.
    return RunShell(std::string("opusenc --quiet source.wav ") + c.inputName + " && rm source.wav", dir.path())
               .status == 0;
}

// True when the libsndfile here writes `format` in stereo at `rate` (Debian's writes MP3 and Opus).
bool Writable(int format, int rate)
{
    // sf_format_check judges the whole struct, not the format alone, so the channel count and rate
    // have to be filled in as well.
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = format;
    // kOpusEncoded is -1 and means nothing to libsndfile, so it passes here without the check.
    // Whether opusenc is available is asked separately by the test.
    return format == kOpusEncoded || sf_format_check(&info) != 0;
}

// Runs the tool twice on the same input: first with -q to check the output file and the silence,
// then without it to check what standard error says about the rate.
TEST_P(ToolFileTypes, WritesTheTypeRateAndLength)
{
    const TypeCase &c = GetParam();
    // GTEST_SKIP returns from the test, so a format missing from the local library counts as
    // skipped and not as failed.
    if (!Writable(c.inputFormat, c.inputRate) || !Writable(c.outputFormat, c.outputRate))
        GTEST_SKIP() << "this libsndfile does not write the input's or the output's format";
    if (c.inputFormat == kOpusEncoded && !HaveCommand("opusenc")) GTEST_SKIP() << "opusenc is not installed";
    ScratchDir dir;
    Audio written, input, output;
    ASSERT_TRUE(MakeInput(dir, c, written));
    // Length and rate are taken from the decoded file, so padding added while making the input is
    // not blamed on the tool.
    ASSERT_TRUE(ReadAudioFile(dir / c.inputName, input)) << "libsndfile cannot read its own " << c.inputName;

    // The order matters: with the case's options first, "-q" sits at index c.options.size(), where
    // the second run finds and removes it.
    std::vector<std::string> args = c.options;
    for (const char *a : {"-q", "-t", kStretchText, c.inputName, c.outputName}) args.push_back(a);
    ToolRun run = RunToolBinary(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(ReadAudioFile(dir / c.outputName, output));
    EXPECT_EQ(output.format, c.outputFormat) << std::hex << output.format;
    EXPECT_EQ(output.rate, c.outputRate);
    EXPECT_EQ(output.channels, 2);
    // The stretched length is rounded at the input's rate and only then scaled to the output's.
    // For 44100 input frames written at 48000 Hz: 44100 * 1.25 = 55125, and 55125 * 48000 / 44100
    // = 60000. Multiplying before dividing keeps the value an exact integer when both rates are
    // equal, which the cases with a slack of 0 depend on.
    const double expected = std::llround(input.frames() * kStretch) * static_cast<double>(c.outputRate) / input.rate;
    EXPECT_NEAR(static_cast<double>(output.frames()), expected, static_cast<double>(c.frameSlack));
    // Comparing the ratio makes the tolerance relative: 0.02 accepts 431.2 to 448.8 Hz. A stretch
    // must leave the pitch alone, so the target is 1 whatever the stretch, and a rate written
    // wrongly in the header would show here as a shifted tone.
    EXPECT_NEAR(ZeroCrossingFrequency(output, 0) / kToneHz, 1.0, kFrequencyTolerance);
    // The two entries are the input and the output.
    EXPECT_EQ(dir.Entries().size(), 2u) << "a temporary file was left";
    // -q silences the note too; without it, the note is the only line on standard error.
    EXPECT_EQ(run.err, "");
    // Takes out just the "-q". With {"--type", "flac"} as options that is index 2, without options
    // index 0. The second run then writes to the same output name again.
    args.erase(args.begin() + static_cast<long>(c.options.size()));
    run = RunToolBinary(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.rateNote) {
        // rfind with position 0 can match only at the start of the text, so this tests a prefix
        // without searching the rest.
        const std::string note = std::string("tralvo: ") + c.outputName + ": ";
        EXPECT_EQ(run.err.rfind(note, 0), 0u) << run.err;
        // The newline is part of the text searched for, so the rates must end the line. A 44100 Hz
        // input written at 48000 Hz gives "converted from 44100 Hz to 48000 Hz".
        EXPECT_NE(run.err.find("converted from " + std::to_string(input.rate) + " Hz to " +
                               std::to_string(c.outputRate) + " Hz\n"),
                  std::string::npos)
            << run.err;
        // Counting newlines shows that nothing else was printed along with the note.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
}

// For cases that need no options. By default the length must be exact and no note is expected, so
// a case with a rate conversion has to pass `note` as true.
TypeCase Case(const char *name, const char *in, int inFormat, int inRate, const char *out, int outFormat,
              int outRate, int64_t slack = 0, bool note = false)
{
    return {name, in, inFormat, inRate, out, {}, outFormat, outRate, slack, note};
}

// Compressed inputs give 16-bit PCM, never their codec, in PCM types.
INSTANTIATE_TEST_SUITE_P(
    Read, ToolFileTypes,
    ::testing::Values(
        Case("Mp3ToWav", "in.mp3", kMp3, 44100, "out.wav", kWav16, 44100, kMp3Slack),
        Case("Mp3ToFlac", "in.mp3", kMp3, 44100, "out.flac", kFlac16, 44100, kMp3Slack),
        Case("Mp3ToAiff", "in.mp3", kMp3, 48000, "out.aiff", kAiff16, 48000, kMp3Slack),
        Case("VorbisToWav", "in.ogg", kVorbis, 44100, "out.wav", kWav16, 44100),
        Case("OpusToWav", "in.opus", kOpus, 48000, "out.wav", kWav16, 48000, kOpusSlack),
        Case("ImaAdpcmWavToWav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 44100, "out.wav", kWav16, 44100),
        Case("MsAdpcmWavToAiff", "in.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 44100, "out.aiff", kAiff16, 44100),
        Case("UlawWavToFlac", "in.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 44100, "out.flac", kFlac16, 44100),
        Case("AlawAiffToWav", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_ALAW, 44100, "out.wav", kWav16, 44100),
        Case("AuToWav", "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 44100, "out.wav", kWav16, 44100),
        Case("CafToFlac", "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 44100, "out.flac", kFlac24, 44100),
        Case("W64FloatToWav", "in.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 44100, "out.wav", kWavFloat, 44100),
        Case("Rf64ToAiff", "in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 44100, "out.aiff",
             SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 44100),
        Case("FloatWavToAiff", "in.wav", kWavFloat, 44100, "out.aiff", kAiffFloat, 44100),
        Case("Flac24ToWav", "in.flac", kFlac24, 44100, "out.wav", kWav24, 44100),
        Case("AiffToOga", "in.aiff", kAiff16, 44100, "out.oga", kVorbis, 44100)),
    [](const auto &info) { return std::string(info.param.name); });

// The lossy writers, with the rates they take.
INSTANTIATE_TEST_SUITE_P(
    Write, ToolFileTypes,
    ::testing::Values(
        Case("WavToMp3", "in.wav", kWav16, 44100, "out.mp3", kMp3, 44100, kMp3Slack),
        Case("FlacToMp3At48000", "in.flac", kFlac16, 48000, "out.mp3", kMp3, 48000, kMp3Slack),
        Case("Mp3ToMp3", "in.mp3", kMp3, 44100, "out.mp3", kMp3, 44100, 2 * kMp3Slack),
        Case("Wav96000ToMp3At48000", "in.wav", kWav16, 96000, "out.mp3", kMp3, 48000, kMp3Slack, true),
        Case("WavToOpusAt48000", "in.wav", kWav16, 44100, "out.opus", kOpus, 48000, kOpusSlack, true),
        Case("Wav22050ToOpusAt24000", "in.wav", kWav16, 22050, "out.opus", kOpus, 24000, kOpusSlack, true),
        Case("Opus16000StaysAt16000", "in.opus", kOpus, 16000, "out.opus", kOpus, 16000, 2 * kOpusSlack),
        Case("Opus44100InputToOpus", "in.opus", kOpusEncoded, 44100, "out.opus", kOpus, 48000, 2 * kOpusSlack),
        Case("WavToOgg", "in.wav", kWav16, 44100, "out.ogg", kVorbis, 44100),
        Case("OpusToOgg", "in.opus", kOpus, 48000, "out.ogg", kVorbis, 48000, kOpusSlack),
        Case("VorbisToOpus", "in.ogg", kVorbis, 48000, "out.opus", kOpus, 48000, kOpusSlack)),
    [](const auto &info) { return std::string(info.param.name); });

// For cases with options. Both rates are 44100 Hz, and the slack and note keep their defaults, so
// these lengths must match to the frame.
TypeCase Typed(const char *name, const char *in, int inFormat, const char *out, std::vector<std::string> options,
               int outFormat)
{
    return {name, in, inFormat, 44100, out, std::move(options), outFormat, 44100};
}

// --type names the output's type, also against the extension.
INSTANTIATE_TEST_SUITE_P(
    TypeOption, ToolFileTypes,
    ::testing::Values(Typed("NoExtension", "in.wav", kWav16, "out", {"--type", "flac"}, kFlac16),
                      Typed("OverridesExtension", "in.wav", kWav16, "out.wav", {"--type", "aiff"}, kAiff16),
                      Typed("UpperCaseName", "in.flac", kFlac16, "out.snd", {"--type", "WAV"}, kWav16),
                      Typed("OtherName", "in.wav", kWavFloat, "out.x", {"--type", "aif"}, kAiffFloat)),
    [](const auto &info) { return std::string(info.param.name); });

// Text fields: every type keeps some of them.
const int kTitle = SF_STR_TITLE, kCopyright = SF_STR_COPYRIGHT, kArtist = SF_STR_ARTIST, kComment = SF_STR_COMMENT,
          kDate = SF_STR_DATE, kAlbum = SF_STR_ALBUM, kLicense = SF_STR_LICENSE, kTrack = SF_STR_TRACKNUMBER,
          kGenre = SF_STR_GENRE;

// The keys double as the list of fields that WriteTaggedFile sets and ReadTags asks for, so a
// field added here is both written and read. The values all differ, which makes a mix-up between
// two fields visible.
const std::map<int, std::string> &TagValues()
{
    static const std::map<int, std::string> kValues = {
        {kTitle, "A title"},          {kCopyright, "(c) nobody"}, {kArtist, "An artist"},
        {kComment, "A comment"},      {kDate, "2024-05-06"},      {kAlbum, "An album"},
        {kLicense, "CC0"},            {kTrack, "7"},              {kGenre, "Ambient"}};
    return kValues;
}

// The fields each type keeps through libsndfile. The software field is
// libsndfile's own in every type but MP3, where LAME names itself; MP3's tags
// keep only the year of a date.
std::vector<int> FieldsKept(int format)
{
    // The mask drops the sample encoding, so Vorbis and Opus both arrive at the default as Ogg.
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
        return {kTitle, kCopyright, kArtist, kComment, kDate, kAlbum, kTrack, kGenre};
    case SF_FORMAT_AIFF:
        // These four are also in the WAV and FLAC lists, so a pair with AIFF on one side compares
        // exactly the four fields that the test demands at least.
        return {kTitle, kCopyright, kArtist, kComment};
    case SF_FORMAT_MPEG:
        return {kTitle, kArtist, kComment, kAlbum, kTrack, kGenre};
    default:  // FLAC and Ogg keep comments of any name
        return {kTitle, kCopyright, kArtist, kComment, kDate, kAlbum, kLicense, kTrack, kGenre};
    }
}

bool WriteTaggedFile(const std::string &path, int format, int rate)
{
    const Audio audio = SineAudio(format, rate, 0.5, kToneHz, {0.5}, {0.0});
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = rate;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    // The fields are set before any audio because some formats store them in a header that
    // precedes it. The results are not checked, since a format may refuse a field it has no place
    // for; the test finds out what was kept by reading the file.
    for (const auto &tag : TagValues()) sf_set_string(file, tag.first, tag.second.c_str());
    // The file is mono, so samples and frames are the same count. The result is held in `ok` so
    // that the file is closed after a short write too.
    const bool ok = sf_writef_float(file, audio.samples.data(), audio.frames()) == audio.frames();
    // sf_close stands first so that it runs even when `ok` is false. Its own result counts because
    // closing may still have to write data.
    return sf_close(file) == 0 && ok;
}

// A field the file lacks is left out of the map. A file that cannot be opened gives an empty map,
// which the test then reports as missing fields.
std::map<int, std::string> ReadTags(const std::string &path)
{
    std::map<int, std::string> tags;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return tags;
    // The text belongs to the open file, so it is copied into the map before sf_close.
    for (const auto &tag : TagValues())
        if (const char *value = sf_get_string(file, tag.first)) tags[tag.first] = value;
    sf_close(file);
    return tags;
}

struct TagCase {
    const char *name;
    const char *inputName;
    int inputFormat;
    const char *outputName;
    int outputFormat;
};

void PrintTo(const TagCase &c, std::ostream *os) { *os << c.name; }

class ToolKeepsTags : public ::testing::TestWithParam<TagCase> {};

// The output is compared with the tags read back from the input file, not with TagValues, so a
// value already changed while writing the input does not count against the tool.
TEST_P(ToolKeepsTags, FieldsBothTypesKeepComeThrough)
{
    const TagCase &c = GetParam();
    // Opus does not take 44100 Hz. The encoding has to be tested and not the container, because
    // Vorbis shares the Ogg container and runs at 44100 Hz.
    const int rate = (c.inputFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? 48000 : 44100;
    ScratchDir dir;
    ASSERT_TRUE(WriteTaggedFile(dir / c.inputName, c.inputFormat, rate));
    const std::map<int, std::string> input = ReadTags(dir / c.inputName);
    ToolRun run = RunToolBinary({"-q", "-t", "1.1", c.inputName, c.outputName}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<int, std::string> output = ReadTags(dir / c.outputName);
    const std::vector<int> outKept = FieldsKept(c.outputFormat);
    int compared = 0;
    for (int field : FieldsKept(c.inputFormat)) {
        // Only fields that both types keep are compared. From WAV to MP3 that leaves six: title,
        // artist, comment, album, track and genre.
        if (std::find(outKept.begin(), outKept.end(), field) == outKept.end()) continue;
        // Stops the test if FieldsKept promises a field that the input did not keep, and makes the
        // input.at below certain to find its key.
        ASSERT_EQ(input.count(field), 1u) << "the input lacks field " << field;
        EXPECT_EQ(output.count(field) ? output.at(field) : "(none)", input.at(field)) << "field " << field;
        ++compared;
    }
    // Guards against a test that passes because the two lists hardly overlap and almost nothing
    // was compared.
    EXPECT_GE(compared, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ToolKeepsTags,
    ::testing::Values(TagCase{"WavToWav", "in.wav", kWav16, "out.wav", kWav16},
                      TagCase{"WavToFlac", "in.wav", kWav16, "out.flac", kFlac16},
                      TagCase{"FlacToWav", "in.flac", kFlac16, "out.wav", kWav16},
                      TagCase{"FlacToOgg", "in.flac", kFlac16, "out.ogg", kVorbis},
                      TagCase{"OggToOpus", "in.ogg", kVorbis, "out.opus", kOpus},
                      TagCase{"OpusToFlac", "in.opus", kOpus, "out.flac", kFlac16},
                      TagCase{"WavToMp3", "in.wav", kWav16, "out.mp3", kMp3},
                      TagCase{"Mp3ToFlac", "in.mp3", kMp3, "out.flac", kFlac16},
                      TagCase{"AiffToWav", "in.aiff", kAiff16, "out.wav", kWav16},
                      TagCase{"FlacToAiff", "in.flac", kFlac16, "out.aiff", kAiff16}),
    [](const auto &info) { return std::string(info.param.name); });

// A format that libsndfile refuses at opening is passed over for the next one.
TEST(SafeSoundFileWriter, TriesTheNextFormatWhenOpeningFails)
{
    ScratchDir dir;
    OutputPlan plan;
    std::string error;
    ASSERT_TRUE(PlanOutput(dir / "out.flac", "", kFlac16, 1, 44100, plan, error)) << error;
    // Replaces the planned list after PlanOutput has filled in the rest. libsndfile's FLAC takes
    // neither 32-bit integers nor floats, so opening must fail twice before the third entry
    // succeeds.
    plan.formats = {SF_FORMAT_FLAC | SF_FORMAT_PCM_32, SF_FORMAT_FLAC | SF_FORMAT_FLOAT, kFlac16};
    SafeSoundFileWriter writer;
    ASSERT_TRUE(writer.Open(plan, {}, error)) << error;
    const Audio tone = SineAudio(kFlac16, 44100, 0.1, kToneHz, {0.5}, {0.0});
    ASSERT_TRUE(writer.Write(tone.samples.data(), tone.frames()));
    // The output is read back under its final name only after this call has succeeded.
    ASSERT_TRUE(writer.Commit(error)) << error;
    Audio output;
    ASSERT_TRUE(ReadAudioFile(dir / "out.flac", output));
    // Equality with the third format shows that the first two were really passed over.
    EXPECT_EQ(output.format, kFlac16) << std::hex << output.format;
    EXPECT_EQ(output.frames(), tone.frames());
    // The whole listing is compared, so a file left behind by a refused attempt would show up by
    // name.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.flac"});
}

// ---- Files cut short -------------------------------------------------------------

struct CutCase {
    const char *name;
    const char *file;
    int format;
    bool declares;  // the header declares a length the tool reads; else nothing tells of the cut
    int status;     // 1 where libsndfile reads no cut file of the type
    // Of the file's bytes, and the tone's length: libsndfile reads frames
    // from a cut Ogg file only when it is longer and less is cut.
    int keptPercent = 60;
    double seconds = 1;
};

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class ToolSaysWhereAFileEnds : public ::testing::TestWithParam<CutCase> {};

// The frames libsndfile reads from `path`, up to its end or its first error; -1 when it cannot open it.
int64_t ReadableFrames(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    std::vector<float> block(4096 * static_cast<size_t>(info.channels));
    int64_t total = 0;
    for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;) total += got;
    sf_close(file);
    return total;
}

// A mono tone of one second cut to 60 % of its bytes (or as the case says): the tool says where it
// ends against the length its header declares, stretches what it holds (no
// silence in place of the rest), and exits 0; where libsndfile refuses the
// cut file, the refusal says the same.
TEST_P(ToolSaysWhereAFileEnds, CutShort)
{
    const CutCase &c = GetParam();
    if (!Writable(c.format, 44100)) GTEST_SKIP() << "this libsndfile does not write " << c.file;
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / c.file, SineAudio(c.format, 44100, c.seconds, kToneHz, {0.5}, {0.0})));
    const int64_t declared = ReadableFrames(dir / c.file);
    const std::string bytes = ReadBytes(dir / c.file);
    WriteBytes(dir / c.file, bytes.substr(0, bytes.size() * c.keptPercent / 100));
    const int64_t held = ReadableFrames(dir / c.file);

    // (A time limit: a run that takes the cut file as endless must not hang the test.)
    const ToolRun run = RunShell(std::string("timeout 60 \"$TRALVO\" -q -t 1.5 ") + c.file + " out.wav", dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string ends = "the file ends after " + std::to_string(held) + " of " + std::to_string(declared) + " frames";
    if (c.status != 0) {
        const std::string refusal = std::string("tralvo: cannot read ") + c.file + " as audio: the file ends after ";
        EXPECT_EQ(run.err.rfind(refusal, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(" of " + std::to_string(declared) + " frames"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(dir / "out.wav"));
        return;
    }
    ASSERT_GT(held, 0);
    ASSERT_LT(held, declared);
    if (c.declares) {
        EXPECT_EQ(run.err.rfind("tralvo: " + ends, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
    Audio out;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", out));
    EXPECT_EQ(out.frames(), std::llround(held * 1.5));
}

// The same file uncut gets no note.
TEST_P(ToolSaysWhereAFileEnds, NothingAboutAWholeFile)
{
    const CutCase &c = GetParam();
    if (!Writable(c.format, 44100)) GTEST_SKIP() << "this libsndfile does not write " << c.file;
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / c.file, SineAudio(c.format, 44100, 1.0, kToneHz, {0.5}, {0.0})));
    const ToolRun run = RunToolBinary({"-q", "-t", "1.5", c.file, "out.wav"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Types, ToolSaysWhereAFileEnds,
    ::testing::Values(CutCase{"Wav", "in.wav", kWav16, true, 0},
                      CutCase{"WavFloat", "in.wav", kWavFloat, true, 0},
                      CutCase{"WavImaAdpcm", "in.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, true, 0},
                      CutCase{"Wavex", "in.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, true, 0},
                      CutCase{"Rf64", "in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true, 0},
                      CutCase{"W64", "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, true, 0},
                      CutCase{"Aiff", "in.aiff", kAiff16, true, 0},
                      CutCase{"AiffFloat", "in.aiff", kAiffFloat, true, 0},
                      CutCase{"Au", "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, true, 0},
                      CutCase{"Nist", "in.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, true, 0},
                      CutCase{"Flac", "in.flac", kFlac16, true, 0},
                      CutCase{"Caf", "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, true, 1},
                      CutCase{"Vorbis", "in.ogg", kVorbis, false, 0, 90, 4},
                      CutCase{"Ircam", "in.sf", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Through a pipe the header's length is checked too, except where a
// streaming writer put its "unknown" (0x7ffff000 for sox, 0xffffffff).
TEST(ToolSaysWhereAFileEnds, OnAPipeAndNotForAStreamingWritersLength)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", SineAudio(kWav16, 44100, 1.0, kToneHz, {0.5}, {0.0})));
    std::string bytes = ReadBytes(dir / "in.wav");
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    WriteBytes(dir / "cut.wav", bytes.substr(0, 44 + 2 * 22050));
    ToolRun run = RunShell("cat cut.wav | \"$TRALVO\" -q - out.wav", dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tralvo: the file ends after 22050 of 44100 frames\n");
    for (const char *unknown : {"\x00\xf0\xff\x7f", "\xff\xff\xff\xff"}) {
        bytes.replace(data + 4, 4, std::string(unknown, 4));
        WriteBytes(dir / "streamed.wav", bytes);
        run = RunShell("cat streamed.wav | \"$TRALVO\" -q - out.wav", dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        Audio out;
        ASSERT_TRUE(ReadAudioFile(dir / "out.wav", out));
        EXPECT_EQ(out.frames(), 44100);
    }
}

// A choice of format tested without running the tool: the extension of `output` decides the
// container, and the encoding in `inputFormat` decides the encoding as far as that container can
// hold it. A 32-bit WAV stays 32-bit in AIFF but becomes 24-bit in FLAC.
struct FormatCase {
    const char *name;
    const char *output;
    int inputFormat;
    int expected;  // first format tried
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class OutputFormatChoice : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OutputFormatChoice, FirstCandidate)
{
    const FormatCase &c = GetParam();
    std::string error;
    // Channels and rate are fixed at 2 and 44100, so the cases differ only in name and input
    // format. The error text is printed only when the choice is not the expected one.
    EXPECT_EQ(ChooseOutputFormat(c.output, c.inputFormat, 2, 44100, error), c.expected) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Subtypes, OutputFormatChoice,
    ::testing::Values(FormatCase{"Mp3ToWavIs16Bit", "x.wav", kMp3, kWav16},
                      FormatCase{"VorbisToAiffIs16Bit", "x.aiff", kVorbis, kAiff16},
                      FormatCase{"OpusToFlacIs16Bit", "x.flac", kOpus, kFlac16},
                      FormatCase{"GsmToWavIs16Bit", "x.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, kWav16},
                      FormatCase{"DoubleStaysDouble", "x.wav", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE,
                                 SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
                      FormatCase{"DoubleToFlacIs24Bit", "x.flac", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, kFlac24},
                      FormatCase{"Pcm32ToFlacIs24Bit", "x.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_32, kFlac24},
                      FormatCase{"Pcm32StaysInAiff", "x.aiff", SF_FORMAT_WAV | SF_FORMAT_PCM_32,
                                 SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
                      FormatCase{"UnsignedByteToFlacIsSigned", "x.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
                                 SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
                      FormatCase{"SignedByteToWavIsUnsigned", "x.wav", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8,
                                 SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
                      FormatCase{"AlacToWavIs24Bit", "x.wav", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, kWav24},
                      FormatCase{"PcmToMp3", "x.mp3", kWav24, kMp3},
                      FormatCase{"FloatToOpus", "x.opus", kWavFloat, kOpus}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
