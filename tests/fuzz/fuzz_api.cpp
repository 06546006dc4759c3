// libFuzzer entry point: every input is a program of calls of the C
// interface (see fuzz_choices.h for its encoding and ApiSession for the
// checks).
#include <cstddef>
#include <cstdint>

#include "ApiSession.h"
#include "ByteReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteReader in(data, size);
    ApiSession session(in);
    session.Run();
    return 0;
}
