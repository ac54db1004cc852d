#include "common/log/module_path.h"

#include "platform/module_path.h"

namespace {

char moduleCache[platform::maxPath];
char executableCache[platform::maxPath];

// Fills both caches before the program's entry point, so its threads only read them.
struct FillPathCaches {
    FillPathCaches()
    {
        modulePath();
        executablePath();
    }
} fillPathCaches;

}  // namespace

const char* modulePath()
{
    if (moduleCache[0] == '\0')
        platform::moduleFileName(reinterpret_cast<const void*>(&modulePath), moduleCache,
                                 sizeof(moduleCache));
    return moduleCache;
}

const char* executablePath()
{
    if (executableCache[0] == '\0')
        platform::executableFileName(executableCache, sizeof(executableCache));
    return executableCache;
}
