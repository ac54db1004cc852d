#pragma once

#include <sys/types.h>

// Opening files by path, shared by the handle layer (files.cpp) and whole files
// (whole_file.cpp).
namespace platform {
namespace detail {

// open(2) close-on-exec, tried again when a signal interrupts it. -1 with errno on failure.
int openRetrying(const char* path, int flags, mode_t mode = 0);

// open(2) close-on-exec of a regular file only. The open never blocks (a FIFO would
// block it until a writer comes); a directory, FIFO, device or socket is refused with
// EACCES once opened. The descriptor comes back in blocking mode. -1 with errno on failure.
int openRegularFile(const char* path, int flags, mode_t mode = 0);

}  // namespace detail
}  // namespace platform
