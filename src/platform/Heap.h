#pragma once

#include <QtGlobal>

namespace ostrel::platform {

// The process's memory allocator. An unlocked vault of many thousands of items is built on every
// core at once, and freed again when it is replaced or locked.
class Heap final
{
public:
    Heap() = delete;

    // Call once, first thing in main. Each thread's heap then grows in large steps: the C
    // library's default grows it a page at a time, and every step is a system call that stops
    // all the other cores for a moment, so that building a large vault spent most of its time
    // there instead of decrypting. Large blocks are taken from those heaps too, and their pages
    // are used again once freed. From then on every block freed is overwritten first (see
    // Heap.cpp).
    static void configure();

    // Turns that overwriting off and on again; for a test that must see whether the program
    // itself wiped a buffer before freeing it.
    static void overwriteFreed(bool on);

    // Gives the memory freed so far back to the system, such as after a large vault was freed.
    static void release();

    // Runs free (which frees something large, such as a vault's lists), letting the heaps it
    // empties shrink as it goes, then release()s. The heaps of the threads' own arenas keep the
    // growth step above at their top otherwise, which release() cannot give back.
    template <typename Free> static void freeing(Free free)
    {
        beginFreeing();
        free();
        endFreeing();
    }

    // The memory of the pages that lie wholly inside the bytes [data, data + size) of a block
    // taken from the heap goes back to the system; those bytes read as zero afterwards. For a
    // large block whose content is used up a piece at a time, before the block itself is freed.
    static void discard(const void* data, qsizetype size);

private:
    static void beginFreeing();
    static void endFreeing();
};

} // namespace ostrel::platform
