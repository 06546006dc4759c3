// A ring of samples addressed by absolute frame positions: the last
// `capacity` frames written stay readable, earlier ones read as silence
// until they are overwritten. Sized in Reserve (which allocates); Write and
// Read allocate nothing.
#ifndef TRALVO_LV2_SAMPLE_RING_H
#define TRALVO_LV2_SAMPLE_RING_H

#include <cstdint>
#include <vector>

class SampleRing {
public:
    // Room for at least `frames` frames, all silent; the write position
    // starts at 0.
    void Reserve(int64_t frames)
    {
        uint64_t size = 1;
        while (size < static_cast<uint64_t>(frames)) size <<= 1;
        samples.assign(size, 0.0f);
        mask = size - 1;
        written = 0;
    }

    void Release()
    {
        samples.clear();
        samples.shrink_to_fit();
        written = 0;
    }

    void Write(float sample) { samples[static_cast<uint64_t>(written++) & mask] = sample; }

    // The frame at absolute `position` (silence before the first write).
    float Read(int64_t position) const
    {
        return position < 0 ? 0.0f : samples[static_cast<uint64_t>(position) & mask];
    }

    // The frame written `delay` frames before the next write position;
    // `delay` 1 is the last one written.
    float Delayed(int64_t delay) const { return Read(written - delay); }

    int64_t WritePosition() const { return written; }
    int64_t Capacity() const { return static_cast<int64_t>(samples.size()); }

private:
    std::vector<float> samples;
    uint64_t mask = 0;
    int64_t written = 0;
};

#endif
