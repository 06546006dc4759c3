#ifndef TRALVO_TEST_UTIL_H
#define TRALVO_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Reads a raw little-endian float32 file from the test data folder.
inline std::vector<float> LoadF32(const std::string &name)
{
    std::ifstream in(std::string(TRALVO_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

inline uint32_t Bits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Index of the first element whose bits differ, or -1 when all match.
inline long FirstBitDifference(const float *a, const float *b, long count)
{
    for (long i = 0; i < count; ++i)
        if (Bits(a[i]) != Bits(b[i])) return i;
    return -1;
}

#endif
