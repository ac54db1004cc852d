#include "platform/debugger.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace platform {

BOOL isDebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    const std::string field = "TracerPid:";
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0)
            return std::atoi(line.c_str() + field.size()) != 0;
    }
    return 0;
}

void debugBreak()
{
    // A tracer learns of SIGTRAP even while it is ignored, so a debugger stops here;
    // a tracer that only hands the signal back (strace) then ends nothing. Unblocked
    // meanwhile, the signal arrives before its disposition is put back; one break at a
    // time, so that each puts back the disposition it found.
    static std::mutex breaking;
    std::lock_guard<std::mutex> lock(breaking);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    sigaction(SIGTRAP, &ignore, &previous);
    sigset_t trap;
    sigemptyset(&trap);
    sigaddset(&trap, SIGTRAP);
    sigset_t mask;
    pthread_sigmask(SIG_UNBLOCK, &trap, &mask);
    raise(SIGTRAP);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTRAP, &previous, nullptr);
}

}  // namespace platform
