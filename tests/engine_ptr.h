#ifndef TRALVO_TEST_ENGINE_PTR_H
#define TRALVO_TEST_ENGINE_PTR_H

#include <memory>

#include "engine/StretchEngine.h"
#include "tralvo.h"

// An input callback that reports the end of input at once.
inline long NoInput(float **, long, void *)
{
    return 0;
}

struct EngineDeleter {
    void operator()(StretchEngine *e) const { TralvoDestroy(e); }
};
// An engine made through the public create functions, destroyed with TralvoDestroy.
using EnginePtr = std::unique_ptr<StretchEngine, EngineDeleter>;

#endif
