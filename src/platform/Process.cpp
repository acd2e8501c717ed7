#include "platform/Process.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace ostrel::platform {

void Process::protectMemory()
{
    // No core file: it would hold whatever was decrypted at the moment of the crash.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Not dumpable: no core file either way, and no debugger or /proc/<pid>/mem reader of the
    // same user gets in.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool Process::memoryProtected()
{
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) != 0) {
        return false;
    }
    return core.rlim_cur == 0 && core.rlim_max == 0 && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace ostrel::platform
