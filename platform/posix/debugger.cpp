#include "platform/debugger.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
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
    std::raise(SIGTRAP);
}

}  // namespace platform
