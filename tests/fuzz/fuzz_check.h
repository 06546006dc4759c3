#ifndef TRALVO_FUZZ_CHECK_H
#define TRALVO_FUZZ_CHECK_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#if defined(__GNUC__)
#define TRALVO_FUZZ_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define TRALVO_FUZZ_PRINTF(formatIndex, firstArgument)
#endif

// An oracle of the harness: a broken promise of the interface is reported
// and ends the process, which the fuzzer records as a finding.
TRALVO_FUZZ_PRINTF(2, 3) inline void require(bool holds, const char *format, ...)
{
    if (holds) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("tralvo fuzz: broken promise: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
    std::abort();
}

// With TRALVO_FUZZ_TRACE set in the environment, the harness lists every
// call it makes and its result on standard error, to read a reproducer by.
TRALVO_FUZZ_PRINTF(1, 2) inline void trace(const char *format, ...)
{
    static const bool enabled = std::getenv("TRALVO_FUZZ_TRACE") != nullptr;
    if (!enabled) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
}

#endif
