#pragma once

namespace ostrel::platform {

// The running process as the system sees it.
class Process final
{
public:
    Process() = delete;

    // Call once, first thing in main. The process holds the unlocked vault in memory: it leaves
    // no core file when it crashes, and other processes of the same user cannot attach to it or
    // read its memory (its own reads of /proc/self stay allowed). Best effort: a refusal of the
    // system leaves the process as it was.
    static void protectMemory();

    // Whether protectMemory() is in force.
    static bool memoryProtected();
};

} // namespace ostrel::platform
