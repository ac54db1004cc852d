#include "platform/whole_file.h"

#include "file_open.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

using detail::openRetrying;

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A new file beside path under a name nobody else uses: created with O_EXCL, so
// neither a file nor a link planted under that name is ever opened.
int createBeside(const std::string& path, std::string& name)
{
    static thread_local std::mt19937_64 random{std::random_device()()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".tmp-%016llx", static_cast<unsigned long long>(random()));
        name = path + suffix;
        const int fd = openRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// The directory that holds path, for the sync that makes the rename last.
std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

DWORD readWholeFile(const char* path, std::string& content)
{
    const int fd = detail::openRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return lastWin32Error();
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const DWORD error = lastWin32Error();
            ::close(fd);
            return error;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    content.swap(bytes);
    return ERROR_SUCCESS;
}

DWORD replaceWholeFile(const char* path, const std::string& content)
{
    std::string name;
    const int fd = createBeside(path, name);
    if (fd < 0)
        return lastWin32Error();
    if (!writeAll(fd, content.data(), content.size()) || ::fsync(fd) != 0) {
        const DWORD error = lastWin32Error();
        ::close(fd);
        ::unlink(name.c_str());
        return error;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        const DWORD error = lastWin32Error();
        ::unlink(name.c_str());
        return error;
    }
    if (::rename(name.c_str(), path) != 0) {
        const DWORD error = lastWin32Error();
        ::unlink(name.c_str());
        return error;
    }
    // The content is in place; the sync only makes the new name survive a power loss,
    // so a directory that cannot be synced does not undo the replacement.
    const int directory = openRetrying(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return ERROR_SUCCESS;
}

}  // namespace platform
