#pragma once

#include <sys/types.h>

// Opening files by path, shared by the handle layer (files.cpp) and whole files
// (whole_file.cpp).
namespace platform {
namespace detail {

// open(2) close-on-exec and without taking a terminal as the controlling terminal,
// tried again when a signal interrupts it. -1 with errno on failure.
int openRetrying(const char* path, int flags, mode_t mode = 0);

// open(2) of a regular file only, as openRetrying. What stands at the path is looked at
// before it is opened, so anything else (a directory, FIFO, device or socket) is refused
// with EACCES without ever being opened: no terminal is taken, no FIFO's writer released,
// nothing blocks. With O_NOFOLLOW a symbolic link at the path is refused with ELOOP.
// O_CREAT goes with O_EXCL only: such a file is new, so regular. The inode judged is
// opened through /proc/self/fd; where /proc is not mounted, the path is opened again
// with O_NONBLOCK and must give that same regular file (when another file was put at the
// path in between, it is judged anew). -1 with errno on failure.
int openRegularFile(const char* path, int flags, mode_t mode = 0);

}  // namespace detail
}  // namespace platform
