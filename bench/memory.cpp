// tralvo_memory: the heap memory of one engine per mode and quality, as the
// allocator reports it before and after creation (mono, 44100 Hz).
#include <malloc.h>

#include <cstdio>

#include "tralvo.h"

namespace {

long NoInput(float **, long, void *)
{
    return 0;
}

size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main()
{
    const long modes[] = {200, 201, 202, 203, 204, 205};
    const long qualities[] = {300, 301, 302, 303};
    std::printf("Heap memory of one mono engine at 44100 Hz, in kB (command: tralvo_memory)\n\n");
    std::printf("| mode | q300 | q301 | q302 | q303 |\n|---|---:|---:|---:|---:|\n");
    for (long mode : modes) {
        std::printf("| %ld |", mode);
        for (long quality : qualities) {
            const size_t before = HeapInUse();
            TralvoHandle engine = TralvoCreate(mode, quality, 1, 44100.0f, NoInput);
            const size_t after = HeapInUse();
            std::printf(" %.0f |", (double)(after - before) / 1024.0);
            TralvoDestroy(engine);
        }
        std::printf("\n");
    }
    return 0;
}
