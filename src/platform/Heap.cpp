#include "platform/Heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ostrel::platform {

namespace {

// Address space taken in advance each time a heap grows. Untouched pages take no memory; the
// largest heap of a thread's own arena is 64 MiB anyway.
constexpr int kGrowthStep = 64 * 1024 * 1024;

// Blocks up to this size come from the heaps as well. Above its threshold the C library maps
// each block on its own and unmaps it when freed, so the large lists of a decryption came back
// as fresh pages each time, and first touching a fresh page can cost more than filling it. The
// library raises its threshold by itself only while no other setting was made (the growth step
// above is one). 32 MiB is the largest it accepts.
constexpr int kMapThreshold = 32 * 1024 * 1024;

// No block goes to the C library's "fast" lists when freed: those keep small freed blocks apart,
// unmerged with their neighbours, and merge them later without shrinking the heap they are in,
// so that a thread's heap kept the many megabytes of a freed vault's names and notes at its top,
// which release() cannot give back. Merging a freed block at once costs the decryption nothing
// measurable.
constexpr int kNoFastLists = 0;

// Every block freed is overwritten (and every block taken is filled) with this byte. What a
// freed block held stays readable in the process until the block is used again otherwise, which
// for the keys and texts of a locked vault could be never. The C library leaves the blocks that
// go to a thread's own cache of small blocks as they are, which is why the programs start
// without that cache (restartWithoutThreadCache()); the code that holds secrets still wipes its
// own buffers at once, and this covers the copies the libraries and Qt make.
constexpr int kPerturbByte = 0xa7;

// How many freeings are under way. The first sets the room a heap keeps at its top to nothing,
// the last sets the growth step back; in between a thread that grows a heap grows it in smaller
// steps.
std::atomic<int> g_freeing{0};

void keepAtTop(int bytes)
{
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, bytes);
#else
    (void)bytes;
#endif
}

} // namespace

void Heap::configure()
{
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, kGrowthStep);
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_MXFAST, kNoFastLists);
    mallopt(M_PERTURB, kPerturbByte);
#endif
}

void Heap::restartWithoutThreadCache(char** argv)
{
#if defined(__GLIBC__) && defined(__linux__)
    static constexpr const char* kVariable = "GLIBC_TUNABLES";
    static constexpr const char* kNoCache = "glibc.malloc.tcache_count=0";
    const char* const current = std::getenv(kVariable);
    if (argv == nullptr || argv[0] == nullptr ||
        (current != nullptr && std::strstr(current, kNoCache) != nullptr)) {
        return; // already started that way (or nothing to start again with)
    }
    std::string tunables = current != nullptr && *current != '\0' ? current : "";
    if (!tunables.empty()) {
        tunables += ':';
    }
    tunables += kNoCache;
    // The program's own file by its real name (through /proc/self/exe the process would be
    // named "exe" in the process list).
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || size_t(length) >= sizeof path - 1) {
        return;
    }
    path[length] = '\0';
    if (setenv(kVariable, tunables.c_str(), 1) != 0) {
        return;
    }
    execv(path, argv);
    // Still here: the program goes on with the cache, and says nothing of it to its children.
    if (current != nullptr) {
        setenv(kVariable, current, 1);
    } else {
        unsetenv(kVariable);
    }
#else
    (void)argv;
#endif
}

void Heap::discard(const void* data, qsizetype size)
{
#ifdef __linux__
    static const auto page = quintptr(sysconf(_SC_PAGESIZE));
    const auto start = quintptr(data);
    const quintptr first = (start + page - 1) & ~(page - 1);
    const quintptr end = (start + quintptr(size)) & ~(page - 1);
    if (size > 0 && first < end) {
        // Should it fail, the pages simply stay.
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
#else
    (void)data;
    (void)size;
#endif
}

void Heap::release()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace ostrel::platform

namespace ostrel::platform {

void Heap::beginFreeing()
{
    if (g_freeing.fetch_add(1) == 0) {
        keepAtTop(0);
    }
}

void Heap::endFreeing()
{
    release();
    if (g_freeing.fetch_sub(1) == 1) {
        keepAtTop(kGrowthStep);
    }
}

} // namespace ostrel::platform
