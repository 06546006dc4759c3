/* Compiled as C: the public header must be valid C. */
#include "tralvo.h"

int tralvo_header_is_c(void);

int tralvo_header_is_c(void)
{
    TralvoPlanarInputCallback planar = 0;
    TralvoInterleavedInputCallback interleaved = 0;
    bool clear = true;
    (void)planar;
    (void)interleaved;
    (void)clear;
    return TralvoVersion() != 0 && TralvoModeFourBands == 203L && TralvoErrorOutOfMemory == -108L;
}
