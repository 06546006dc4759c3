/* Prints the library's version and the range of stretch factors it takes. */
#include <stdio.h>

#include "tralvo.h"

int main(void)
{
    printf("Tralvo %s\n", TralvoVersion());
    printf("stretch factors from %.1f to %.1f\n", (double)TralvoValidateStretchFactor(0.0L),
           (double)TralvoValidateStretchFactor(1e9L));
    return 0;
}
