#ifndef TRALVO_FUZZ_BYTE_READER_H
#define TRALVO_FUZZ_BYTE_READER_H

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Reads the fuzz input from the front, little-endian; every read past the
// end gives zeros, so that any input is a whole program.
class ByteReader {
public:
    ByteReader(const uint8_t *data, size_t size) : data(data), size(size) {}

    bool Empty() const { return position >= size; }

    uint8_t Byte() { return position < size ? data[position++] : 0; }

    uint16_t Uint16() { return static_cast<uint16_t>(Unsigned(2)); }
    uint32_t Uint32() { return static_cast<uint32_t>(Unsigned(4)); }
    uint64_t Uint64() { return Unsigned(8); }

    float Float()
    {
        const uint32_t bits = Uint32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    double Double()
    {
        const uint64_t bits = Uint64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Ten bytes as an x87 extended value whose explicit integer bit agrees
    // with its exponent: every value a program can compute, none of the
    // encodings the processor rejects.
    long double LongDouble()
    {
        uint64_t mantissa = Uint64();
        const uint16_t signAndExponent = Uint16();
#if LDBL_MANT_DIG == 64
        constexpr uint64_t kIntegerBit = static_cast<uint64_t>(1) << 63;
        mantissa = (signAndExponent & 0x7fff) != 0 ? (mantissa | kIntegerBit) : (mantissa & ~kIntegerBit);
        unsigned char bytes[sizeof(long double)] = {};
        std::memcpy(bytes, &mantissa, sizeof mantissa);
        std::memcpy(bytes + sizeof mantissa, &signAndExponent, sizeof signAndExponent);
        long double value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
#else
        double value;
        std::memcpy(&value, &mantissa, sizeof value);
        return static_cast<long double>(value) * (signAndExponent & 1 ? -1.0L : 1.0L);
#endif
    }

private:
    uint64_t Unsigned(int bytes)
    {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(Byte()) << (8 * i);
        return value;
    }

    const uint8_t *data;
    size_t size;
    size_t position = 0;
};

#endif
