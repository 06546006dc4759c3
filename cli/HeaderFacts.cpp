#include "HeaderFacts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Enough for any chain of chunks before the audio data.
constexpr int kMaxChunks = 1000;
constexpr int64_t kNistHeaderBytes = 1024;
// Data sizes that streaming writers put into a RIFF header for "unknown".
constexpr uint32_t kRiffUnknownSizes[] = {0, 0x7ffff000u, 0x7fffffffu, 0xffffffffu};
constexpr uint32_t kAuUnknownSize = 0xffffffffu;
// RIFF format tags whose frames have a fixed size: PCM, float, A-law, µ-law.
constexpr unsigned kFixedFrameTags[] = {0x0001, 0x0003, 0x0006, 0x0007};
constexpr unsigned kExtensibleTag = 0xfffe;
// The bytes of a W64 GUID after its first four ("riff", "wave", "fmt ", "data", ...).
constexpr unsigned char kW64RiffTail[12] = {0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
constexpr unsigned char kW64ChunkTail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
constexpr int64_t kW64ChunkHeader = 24;

// A view of the file's bytes through the reader, in either byte order.
class Bytes {
public:
    Bytes(const ByteReader &read, int64_t size) : read_(read), size_(size) {}
    int64_t size() const { return size_; }

    bool Get(int64_t offset, void *to, int64_t count) const
    {
        return offset >= 0 && count >= 0 && offset + count <= size_ && read_(offset, to, count) == count;
    }
    bool Tag(int64_t offset, const char *tag) const
    {
        char got[4];
        return Get(offset, got, 4) && std::memcmp(got, tag, 4) == 0;
    }
    // An unsigned integer of `width` bytes; false when the file is shorter.
    bool Unsigned(int64_t offset, int width, bool bigEndian, uint64_t &value) const
    {
        unsigned char b[8];
        if (width > 8 || !Get(offset, b, width)) return false;
        value = 0;
        for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(b[bigEndian ? i : width - 1 - i]) << (8 * (width - 1 - i));
        return true;
    }

private:
    const ByteReader &read_;
    int64_t size_;
};

uint64_t number(const Bytes &bytes, int64_t offset, int width, bool bigEndian, uint64_t otherwise = 0)
{
    uint64_t value = otherwise;
    return bytes.Unsigned(offset, width, bigEndian, value) ? value : otherwise;
}

bool fixed_frame_tag(unsigned tag)
{
    for (unsigned t : kFixedFrameTags)
        if (t == tag) return true;
    return false;
}

bool riff_unknown_size(uint64_t size)
{
    for (uint32_t unknown : kRiffUnknownSizes)
        if (size == unknown) return true;
    return false;
}

// The "fmt " chunk of WAV and W64 at `at`: channels, rate, and the block size
// when its frames have a fixed size.
void read_wave_format(const Bytes &b, int64_t at, bool bigEndian, HeaderFacts &facts)
{
    unsigned tag = static_cast<unsigned>(number(b, at, 2, bigEndian));
    if (tag == kExtensibleTag) tag = static_cast<unsigned>(number(b, at + 24, 2, bigEndian));
    facts.channels = static_cast<int64_t>(number(b, at + 2, 2, bigEndian));
    facts.sampleRate = static_cast<double>(number(b, at + 4, 4, bigEndian));
    if (fixed_frame_tag(tag)) facts.bytesPerFrame = static_cast<int64_t>(number(b, at + 12, 2, bigEndian));
}

int64_t frames_of(uint64_t bytes, const HeaderFacts &facts)
{
    return facts.bytesPerFrame > 0 ? static_cast<int64_t>(bytes / static_cast<uint64_t>(facts.bytesPerFrame)) : -1;
}

// RIFF (little-endian), RIFX (big-endian) and RF64: chunks of a 4-byte id
// and a 4-byte size, padded to even, from byte 12 to the data chunk.
void read_riff(const Bytes &b, HeaderFacts &facts)
{
    const bool bigEndian = b.Tag(0, "RIFX");
    const bool rf64 = b.Tag(0, "RF64");
    facts.container = rf64 ? "RF64" : "WAV";
    uint64_t ds64Data = 0, factFrames = 0;
    bool fact = false;
    int64_t at = 12;
    for (int i = 0; i < kMaxChunks && at + 8 <= b.size(); ++i) {
        const uint64_t size = number(b, at + 4, 4, bigEndian);
        if (b.Tag(at, "fmt ")) read_wave_format(b, at + 8, bigEndian, facts);
        if (b.Tag(at, "ds64")) ds64Data = number(b, at + 16, 8, false);
        if (b.Tag(at, "fact")) fact = b.Unsigned(at + 8, 4, bigEndian, factFrames);
        if (b.Tag(at, "data")) {
            facts.dataOffset = at + 8;
            const uint64_t bytes = rf64 && size == 0xffffffffu ? ds64Data : size;
            if (rf64 ? bytes == 0 : riff_unknown_size(bytes)) return;
            facts.declaredFrames = frames_of(bytes, facts);
            if (facts.declaredFrames < 0 && fact) facts.declaredFrames = static_cast<int64_t>(factFrames);
            return;
        }
        at += 8 + static_cast<int64_t>(size) + static_cast<int64_t>(size & 1);
    }
}

// W64: 16-byte GUIDs, 8-byte sizes that count the chunk's header, padded to 8.
void read_w64(const Bytes &b, HeaderFacts &facts)
{
    facts.container = "W64";
    int64_t at = 40;
    for (int i = 0; i < kMaxChunks && at + kW64ChunkHeader <= b.size(); ++i) {
        unsigned char tail[12];
        const uint64_t size = number(b, at + 16, 8, false);
        if (!b.Get(at + 4, tail, 12) || std::memcmp(tail, kW64ChunkTail, 12) != 0 || size < kW64ChunkHeader) return;
        if (b.Tag(at, "fmt ")) read_wave_format(b, at + kW64ChunkHeader, false, facts);
        if (b.Tag(at, "data")) {
            facts.dataOffset = at + kW64ChunkHeader;
            facts.declaredFrames = frames_of(size - kW64ChunkHeader, facts);
            return;
        }
        at += static_cast<int64_t>((size + 7) & ~uint64_t{7});
    }
}

// An 80-bit IEEE extended number (AIFF's sample rate); 0 for 0 and for what no rate is.
double extended(const Bytes &b, int64_t at)
{
    const uint64_t head = number(b, at, 2, true), mantissa = number(b, at + 2, 8, true);
    const int exponent = static_cast<int>(head & 0x7fff);
    if (exponent == 0 || exponent == 0x7fff) return 0;
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (head & 0x8000) != 0 ? -value : value;
}

// AIFF and AIFC: big-endian chunks in a FORM; COMM declares the frames.
void read_aiff(const Bytes &b, HeaderFacts &facts)
{
    facts.container = "AIFF";
    int64_t at = 12;
    for (int i = 0; i < kMaxChunks && at + 8 <= b.size(); ++i) {
        const uint64_t size = number(b, at + 4, 4, true);
        if (b.Tag(at, "COMM")) {
            facts.channels = static_cast<int64_t>(number(b, at + 8, 2, true));
            facts.declaredFrames = static_cast<int64_t>(number(b, at + 10, 4, true));
            facts.sampleRate = extended(b, at + 16);
        }
        if (b.Tag(at, "SSND")) {
            facts.dataOffset = at + 16 + static_cast<int64_t>(number(b, at + 8, 4, true));
            return;
        }
        at += 8 + static_cast<int64_t>(size) + static_cast<int64_t>(size & 1);
    }
}

int64_t au_sample_bytes(uint64_t encoding)
{
    switch (encoding) {
    case 1: case 2: case 27: return 1;  // µ-law, 8-bit, A-law
    case 3: return 2;
    case 4: return 3;
    case 5: case 6: return 4;            // 32-bit, float
    case 7: return 8;                    // double
    default: return 0;
    }
}

// AU (".snd" big-endian, ".dns" little-endian): six 32-bit fields.
void read_au(const Bytes &b, HeaderFacts &facts)
{
    const bool bigEndian = b.Tag(0, ".snd");
    facts.container = "AU";
    facts.dataOffset = static_cast<int64_t>(number(b, 4, 4, bigEndian));
    const uint64_t size = number(b, 8, 4, bigEndian);
    facts.sampleRate = static_cast<double>(number(b, 16, 4, bigEndian));
    facts.channels = static_cast<int64_t>(number(b, 20, 4, bigEndian));
    facts.bytesPerFrame = au_sample_bytes(number(b, 12, 4, bigEndian)) * facts.channels;
    if (size != kAuUnknownSize) facts.declaredFrames = frames_of(size, facts);
}

// CAF: big-endian chunks of a 4-byte type and an 8-byte size after 8 bytes.
void read_caf(const Bytes &b, HeaderFacts &facts)
{
    facts.container = "CAF";
    int64_t dataBytes = -1, validFrames = -1;
    uint64_t packetBytes = 0, packetFrames = 0;
    int64_t at = 8;
    for (int i = 0; i < kMaxChunks && at + 12 <= b.size(); ++i) {
        const auto size = static_cast<int64_t>(number(b, at + 4, 8, true));
        if (b.Tag(at, "desc")) {
            uint64_t bits = number(b, at + 12, 8, true);
            double rate;
            std::memcpy(&rate, &bits, sizeof rate);
            facts.sampleRate = rate;
            packetBytes = number(b, at + 28, 4, true);
            packetFrames = number(b, at + 32, 4, true);
            facts.channels = static_cast<int64_t>(number(b, at + 36, 4, true));
        }
        if (b.Tag(at, "pakt")) validFrames = static_cast<int64_t>(number(b, at + 20, 8, true));
        if (b.Tag(at, "data")) {
            facts.dataOffset = at + 16;  // after the edit count
            if (size < 4) break;         // -1: the data runs to the end of the file
            dataBytes = size - 4;
        }
        if (size < 0) break;
        at += 12 + size;
    }
    if (packetFrames == 1 && packetBytes > 0) facts.bytesPerFrame = static_cast<int64_t>(packetBytes);
    if (dataBytes >= 0 && facts.bytesPerFrame > 0)
        facts.declaredFrames = frames_of(static_cast<uint64_t>(dataBytes), facts);
    else if (dataBytes >= 0)
        facts.declaredFrames = validFrames;
}

// NIST SPHERE: "NAME -i VALUE" lines in a text header.
void read_nist(const Bytes &b, HeaderFacts &facts)
{
    facts.container = "NIST";
    std::string text(static_cast<size_t>(std::min(kNistHeaderBytes, b.size())), '\0');
    if (!b.Get(0, &text[0], static_cast<int64_t>(text.size()))) return;
    auto field = [&text](const char *name) -> int64_t {
        const size_t at = text.find(std::string("\n") + name + " -i ");
        return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + std::strlen(name) + 5);
    };
    facts.channels = field("channel_count");
    facts.sampleRate = static_cast<double>(field("sample_rate"));
    facts.declaredFrames = field("sample_count");
}

// FLAC (after an ID3v2 tag, if any): the STREAMINFO block.
void read_flac(const Bytes &b, int64_t at, HeaderFacts &facts)
{
    facts.container = "FLAC";
    unsigned char info[18];
    if (!b.Get(at + 8, info, sizeof info)) return;
    facts.sampleRate = static_cast<double>((info[10] << 12) | (info[11] << 4) | (info[12] >> 4));
    facts.channels = ((info[12] >> 1) & 7) + 1;
    const uint64_t total = (static_cast<uint64_t>(info[13] & 0x0f) << 32) | (static_cast<uint64_t>(info[14]) << 24) |
                           (static_cast<uint64_t>(info[15]) << 16) | (static_cast<uint64_t>(info[16]) << 8) | info[17];
    if (total > 0) facts.declaredFrames = static_cast<int64_t>(total);
}

// Where a FLAC stream starts behind an ID3v2 tag; 0 without one.
int64_t after_id3(const Bytes &b)
{
    unsigned char head[10];
    if (!b.Get(0, head, sizeof head) || std::memcmp(head, "ID3", 3) != 0) return 0;
    // The tag's size: four 7-bit bytes, after its 10-byte header.
    return 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f));
}

}  // namespace

HeaderFacts ReadHeaderFacts(const ByteReader &read, int64_t fileBytes)
{
    HeaderFacts facts;
    const Bytes b(read, fileBytes);
    unsigned char tail[12];
    const int64_t flac = after_id3(b);
    if ((b.Tag(0, "RIFF") || b.Tag(0, "RIFX") || b.Tag(0, "RF64")) && b.Tag(8, "WAVE"))
        read_riff(b, facts);
    else if (b.Tag(0, "riff") && b.Get(4, tail, 12) && std::memcmp(tail, kW64RiffTail, 12) == 0 && b.Tag(24, "wave"))
        read_w64(b, facts);
    else if (b.Tag(0, "FORM") && (b.Tag(8, "AIFF") || b.Tag(8, "AIFC")))
        read_aiff(b, facts);
    else if (b.Tag(0, ".snd") || b.Tag(0, ".dns"))
        read_au(b, facts);
    else if (b.Tag(0, "caff"))
        read_caf(b, facts);
    else if (b.Tag(0, "NIST") && b.Tag(4, "_1A\n"))
        read_nist(b, facts);
    else if (b.Tag(flac, "fLaC"))
        read_flac(b, flac, facts);
    return facts;
}
