/*
 * Holds the table of file types the tool can write and answers lookups in it by name, path
 * extension or libsndfile format. For a type found, OutputFormats lists the sample formats
 * libsndfile accepts and OutputRate picks the sample rate. The lookups return pointers into one
 * static table, so callers must not free them.
 */
#include "FileType.h"

#include <algorithm>
#include <cctype>

#include <sndfile.h>

namespace {

const std::vector<FileType> &written_types()
{
    // The rate lists must stay in ascending order, since OutputRate takes the first match. The
    // order of the rows is the order in which WrittenTypeNames prints them.
    static const std::vector<FileType> kTypes = {
        {"wav", "WAV", {"wav", "wave"}, SF_FORMAT_WAV, {}, {}, 0},
        {"aiff", "AIFF", {"aiff", "aif", "aifc"}, SF_FORMAT_AIFF, {}, {}, 0},
        {"flac", "FLAC", {"flac"}, SF_FORMAT_FLAC, {}, {}, 0},
        {"ogg", "Ogg/Vorbis", {"ogg", "oga"}, SF_FORMAT_OGG, {SF_FORMAT_VORBIS}, {}, 0},
        {"opus", "Opus", {"opus"}, SF_FORMAT_OGG, {SF_FORMAT_OPUS}, {8000, 12000, 16000, 24000, 48000}, 0},
        {"mp3", "MP3", {"mp3"}, SF_FORMAT_MPEG, {SF_FORMAT_MPEG_LAYER_III},
         {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}, 2},
    };
    return kTypes;
}

std::string lower_case(std::string text)
{
    // tolower is undefined for negative values, so the lambda takes each byte as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string extension_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/song" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower_case(path.substr(dot + 1));
}

const FileType *type_with_extension(const std::string &ext)
{
    for (const FileType &type : written_types())
        for (const char *e : type.extensions)
            if (ext == e) return &type;
    return nullptr;
}

// PCM sample formats for an input of `subtype`, best first.
std::vector<int> pcm_ladder(int subtype)
{
    // Each ladder starts with the input's own precision. The two 8-bit forms differ only in how
    // they store the sign, so the other one is tried before widening to 16 bits.
    switch (subtype) {
    case SF_FORMAT_FLOAT:
        return {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_DOUBLE:
        return {SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return {SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_20:
        return {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_S8:
        return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_U8:
        return {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16};
    default:  // 16-bit PCM and every compressed subtype
        return {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24};
    }
}

}  // namespace

const FileType *FileTypeNamed(const std::string &name)
{
    return type_with_extension(lower_case(name));
}

const FileType *FileTypeOfPath(const std::string &path)
{
    return type_with_extension(extension_of(path));
}

const FileType *FileTypeOfFormat(int format)
{
    const int container = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
    for (const FileType &type : written_types()) {
        if (type.container != container) continue;
        // Ogg and Opus share a container and are told apart by codec here; a type without codecs
        // matches on the container alone.
        if (type.codecs.empty() || std::count(type.codecs.begin(), type.codecs.end(), subtype) > 0) return &type;
    }
    return nullptr;
}

std::string WrittenTypeNames(const char *prefix)
{
    std::string names;
    const auto &types = written_types();
    for (size_t i = 0; i < types.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == types.size() ? " or " : ", ") + prefix + types[i].name;
    return names;
}

std::vector<int> OutputFormats(const FileType &type, int inputFormat, int channels, int rate)
{
    const std::vector<int> subtypes =
        type.codecs.empty() ? pcm_ladder(inputFormat & SF_FORMAT_SUBMASK) : type.codecs;
    std::vector<int> formats;
    for (int subtype : subtypes) {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = rate;
        info.format = type.container | subtype;
        // Only combinations libsndfile can write with these channels and this rate remain, in
        // ladder order. Float input for FLAC loses both float formats and starts at 24-bit PCM.
        // The list can end up empty.
        if (sf_format_check(&info)) formats.push_back(info.format);
    }
    return formats;
}

int OutputRate(const FileType &type, int rate)
{
    if (type.rates.empty()) return rate;
    // For Opus, 44100 goes up to 48000, while 96000 is above the whole list and falls to its last
    // entry, 48000.
    for (int taken : type.rates)
        if (taken >= rate) return taken;
    return type.rates.back();
}
