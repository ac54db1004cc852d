/*
 * Finds the file name of the running program, or of the loaded image that holds an address, and
 * copies it into the caller's buffer, cut to fit and always ending in a NUL.
 */
#include "platform/module_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace platform {

namespace {

DWORD copyCut(const char* path, DWORD pathLength, char* buffer, DWORD size)
{
    if (size == 0)
        return 0;
    // Keeps one byte for the NUL: a 10-byte path into a buffer of size 4 copies 3 bytes and
    // returns 3.
    const DWORD length = pathLength < size ? pathLength : size - 1;
    std::memcpy(buffer, path, length);
    buffer[length] = '\0';
    return length;
}

}  // namespace

DWORD executableFileName(char* buffer, DWORD size)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path));
    // readlink adds no NUL, and a length that fills the buffer may be a cut path, so it is
    // refused.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(path))
        return 0;
    return copyCut(path, static_cast<DWORD>(length), buffer, size);
}

DWORD moduleFileName(const void* address, char* buffer, DWORD size)
{
    Dl_info info;
    link_map* module = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
        module == nullptr)
        return 0;
    // The loader names the program itself by no name (dladdr answers argv[0]).
    if (module->l_name == nullptr || module->l_name[0] == '\0')
        return executableFileName(buffer, size);
    char path[PATH_MAX];
    // Resolves links to the full path; if that fails, the loader's own name is used as it stands.
    const char* full = ::realpath(module->l_name, path) != nullptr ? path : module->l_name;
    return copyCut(full, static_cast<DWORD>(std::strlen(full)), buffer, size);
}

}  // namespace platform
