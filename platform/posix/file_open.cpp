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

namespace {

// Where /proc/self/fd cannot be used (no /proc mounted): the path is opened again, with
// O_NONBLOCK so that an open of a FIFO or device put there since cannot wait, and what
// opened must be the regular file judged. 0 with the descriptor, or the errno; ESTALE
// when the path names something else by now (another file, none, a link, a directory,
// a FIFO without a reader).
int reopenByPath(const char* path, int flags, const struct stat& judged, int& fd)
{
    fd = openRetrying(path, flags | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO ? ESTALE : errno;
    struct stat opened;
    int error = 0;
    if (::fstat(fd, &opened) != 0)
        error = errno;
    else if (opened.st_dev != judged.st_dev || opened.st_ino != judged.st_ino)
        error = ESTALE;
    else if (!S_ISREG(opened.st_mode))
        error = EACCES;
    else if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        fd = -1;
    }
    return error;
}

}  // namespace

int openRegularFile(const char* path, int flags, mode_t mode)
{
    if ((flags & O_CREAT) != 0) {
        if ((flags & O_EXCL) == 0) {
            errno = EINVAL;
            return -1;
        }
        return openRetrying(path, flags, mode);
    }
    // Without /proc the path is opened a second time; a file put at the path between the
    // two opens is judged anew, a few times.
    for (int attempt = 0;; ++attempt) {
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
            // names by now; it is a link to be followed. The entry of an open descriptor
            // is missing only where /proc is not mounted.
            char name[40];
            std::snprintf(name, sizeof(name), "/proc/self/fd/%d", named);
            fd = openRetrying(name, flags & ~O_NOFOLLOW);
            if (fd < 0)
                error = errno == ENOENT ? reopenByPath(path, flags, status, fd) : errno;
        }
        ::close(named);
        if (error == ESTALE && attempt < 8)
            continue;
        errno = error == ESTALE ? EAGAIN : error;
        return fd;
    }
}

}  // namespace detail
}  // namespace platform
