#include "file_open.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace detail {

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openRegularFile(const char* path, int flags, mode_t mode)
{
    const int fd = openRetrying(path, flags | O_NONBLOCK, mode);
    if (fd < 0) {
        // A FIFO without a reader opened for writing, or a socket.
        if (errno == ENXIO)
            errno = EACCES;
        return fd;
    }
    struct stat status;
    int error = 0;
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EACCES;
    // A descriptor opened with O_PATH has no file status flags to clear.
    else if ((flags & O_PATH) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace detail
}  // namespace platform
