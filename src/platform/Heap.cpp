#include "platform/Heap.h"

#include <malloc.h>

namespace ostrel::platform {

namespace {

// Address space taken in advance each time a heap grows. Untouched pages take no memory; the
// largest heap of a thread's own arena is 64 MiB anyway.
constexpr int kGrowthStep = 64 * 1024 * 1024;

} // namespace

void Heap::configure()
{
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, kGrowthStep);
#endif
}

void Heap::release()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace ostrel::platform
