// Samples beyond full scale written into integer formats clip to the largest
// values the format holds instead of wrapping around to the other sign.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "SoundFile.h"
#include "ToolHarness.h"

namespace {

// Over full scale by half and by a factor of four, both signs, and the
// rails themselves.
const float kLoud[] = {1.5f, -1.5f, 4.0f, -4.0f, 1.0f, -1.0f, 2.0f, -2.0f};
const short kClipped[] = {32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768};

std::vector<short> ReadShorts(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<short> samples(static_cast<size_t>(info.frames) * info.channels);
    samples.resize(static_cast<size_t>(sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(file);
    return samples;
}

TEST(ToolClipping, SixteenBitWriterClipsFloatsBeyondFullScale)
{
    ScratchDir dir;
    const std::string path = dir / "loud.wav";
    SafeSoundFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, error)) << error;
    ASSERT_TRUE(writer.Write(kLoud, std::size(kLoud)));
    ASSERT_TRUE(writer.Commit(error)) << error;
    EXPECT_EQ(ReadShorts(path), std::vector<short>(std::begin(kClipped), std::end(kClipped)));
}

// Blocks of 4096 frames at +1.5, -1.5, +4 and -4, repeated.
Audio LoudBlocks(double seconds)
{
    Audio a;
    a.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const float levels[] = {1.5f, -1.5f, 4.0f, -4.0f};
    const int64_t frames = static_cast<int64_t>(seconds * a.rate);
    for (int64_t i = 0; i < frames; ++i) a.samples.push_back(levels[(i / 4096) % 4]);
    return a;
}

// A float WAV over full scale becomes 24-bit FLAC through the whole tool.
// The engine keeps the blocks' levels away from their edges, so most
// samples lie beyond full scale and must sit on a rail of their sign.
// Unclipped, the FLAC encoder refuses them and the run fails.
TEST(ToolClipping, FloatInputBeyondFullScaleClipsInTheOutput)
{
    ScratchDir dir;
    const Audio input = LoudBlocks(2.0);
    ASSERT_TRUE(WriteAudioFile(dir / "loud.wav", input));
    ToolRun run = RunToolBinary({"-q", "loud.wav", "out.flac"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    SF_INFO info{};
    SNDFILE *file = sf_open((dir / "out.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    std::vector<int> samples(static_cast<size_t>(info.frames));
    ASSERT_EQ(sf_read_int(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    // 24-bit samples read as int come left-aligned: the rails are 0x7FFFFF00 and INT32_MIN.
    constexpr int kTop = 0x7FFFFF00, kBottom = INT32_MIN;
    int64_t top = 0, bottom = 0;
    for (int v : samples) {
        top += v == kTop;
        bottom += v == kBottom;
    }
    std::printf("of %zu samples, %lld on the upper rail and %lld on the lower one\n", samples.size(),
                static_cast<long long>(top), static_cast<long long>(bottom));
    EXPECT_GT(top, static_cast<int64_t>(samples.size()) * 2 / 5);
    EXPECT_GT(bottom, static_cast<int64_t>(samples.size()) * 2 / 5);
}

}  // namespace
