#include "platform/Heap.h"

#include <atomic>
#include <cstring>
#include <malloc.h>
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

// Whether free() overwrites the block it frees (configure() turns it on).
std::atomic<bool> g_overwriteFreed{false};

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
#endif
    g_overwriteFreed.store(true, std::memory_order_relaxed);
}

void Heap::overwriteFreed(bool on)
{
    g_overwriteFreed.store(on, std::memory_order_relaxed);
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

// Freed memory is overwritten before the C library gets it back. What a freed block held stays
// readable in the process until the block happens to be used again, which for the keys and the
// texts of a locked vault could be never; the code that holds secrets wipes its own buffers at
// once, and this covers the copies the libraries and Qt make. The C library's own way
// (M_PERTURB) also fills every block it hands out, a whole large block at once, which doubled
// the longest stalls of the window while a large vault opened; it also skips the blocks that go
// to a thread's cache of small blocks, where a password or a key lives. Blocks the library maps
// on their own are left out: they go back to the system whole when freed.
//
// These replace the C library's free and realloc for the whole program (the libraries' calls
// too) and hand on to it. Not under a sanitizer, which brings an allocator of its own.
#if defined(__GLIBC__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) &&                  \
    !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define OSTREL_NO_FREE_OVERWRITE
#endif
#endif
#ifndef OSTREL_NO_FREE_OVERWRITE

extern "C" {
void __libc_free(void* block);
void* __libc_malloc(size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

void overwrite(void* data, size_t size) noexcept
{
    if (size > 0) {
        explicit_bzero(data, size);
    }
}

bool overwriting() noexcept
{
    return ostrel::platform::g_overwriteFreed.load(std::memory_order_relaxed);
}

} // namespace

extern "C" void free(void* block) noexcept
{
    if (block != nullptr && overwriting()) {
        const size_t size = malloc_usable_size(block);
        if (size < size_t(ostrel::platform::kMapThreshold)) {
            overwrite(block, size);
        }
    }
    __libc_free(block);
}

extern "C" void* realloc(void* block, size_t size) noexcept
{
    if (block == nullptr || !overwriting()) {
        return __libc_realloc(block, size);
    }
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const size_t held = malloc_usable_size(block);
    if (size <= held) {
        // Shrunk in place; the tail it gives back is overwritten first.
        overwrite(static_cast<char*>(block) + size, held - size);
        return __libc_realloc(block, size);
    }
    if (held >= size_t(ostrel::platform::kMapThreshold)) {
        // A block mapped on its own is moved by remapping its pages: nothing stays behind.
        return __libc_realloc(block, size);
    }
    // The library would copy the block and free the old one itself, unseen: done here instead.
    void* const moved = __libc_malloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, block, held);
    free(block);
    return moved;
}

#endif
#endif
