#include "file_open.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace detail {

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openRegularFile(const char* path, int flags, mode_t mode)
{
    if ((flags & O_CREAT) != 0) {
        if ((flags & O_EXCL) == 0) {
            errno = EINVAL;
            return -1;
        }
        return openRetrying(path, flags, mode);
    }
    // An O_PATH descriptor reaches no driver: it names the inode without opening it.
    const int named = openRetrying(path, O_PATH | (flags & O_NOFOLLOW));
    if (named < 0)
        return -1;
    struct stat status;
    int error = 0;
    if (::fstat(named, &status) != 0)
        error = errno;
    else if (S_ISLNK(status.st_mode))
        error = ELOOP;  // the link itself, named with O_NOFOLLOW
    else if (!S_ISREG(status.st_mode))
        error = EACCES;
    if (error == 0 && (flags & O_PATH) != 0)
        return named;
    int fd = -1;
    if (error == 0) {
        // The descriptor's entry in /proc names that very inode, whatever the path
        // names by now; it is a link to be followed.
        char name[40];
        std::snprintf(name, sizeof(name), "/proc/self/fd/%d", named);
        fd = openRetrying(name, flags & ~O_NOFOLLOW);
        if (fd < 0)
            error = errno;
    }
    ::close(named);
    errno = error;
    return fd;
}

}  // namespace detail
}  // namespace platform
