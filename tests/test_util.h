#ifndef TRALVO_TEST_UTIL_H
#define TRALVO_TEST_UTIL_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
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

// Radix-2 transform in double with directly computed twiddles, unscaled;
// sign −1 forward, +1 inverse. x.size() is a power of two.
inline std::vector<std::complex<double>> ReferenceFft(std::vector<std::complex<double>> x, int sign)
{
    const double pi = 3.14159265358979323846;
    const long n = (long)x.size();
    for (long i = 1, j = 0; i < n; ++i) {
        long bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (long span = 1; span < n; span *= 2) {
        for (long p = 0; p < span; ++p) {
            const double angle = pi * (double)p / (double)span;
            const std::complex<double> w(std::cos(angle), sign * std::sin(angle));
            for (long g = 0; g < n; g += 2 * span) {
                const std::complex<double> t = x[g + p + span] * w;
                x[g + p + span] = x[g + p] - t;
                x[g + p] += t;
            }
        }
    }
    return x;
}

#endif
