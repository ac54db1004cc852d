#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_open.h"
#include "platform/file_call_seam.h"

namespace platform {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

std::atomic<file_call_seam::observer*> seamObserver{nullptr};

// The refusal a test's observer asks for, or 0.
DWORD refusalOf(file_call_seam::call which)
{
    file_call_seam::observer* observer = seamObserver.load();
    return observer != nullptr ? observer->before(which) : ERROR_SUCCESS;
}

HANDLE invalidHandle(DWORD error)
{
    lastError = error;
    return INVALID_HANDLE_VALUE;
}

BOOL failure(DWORD error)
{
    lastError = error;
    return 0;
}

int accessFlags(DWORD access)
{
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    if (write)
        return read ? O_RDWR : O_WRONLY;
    return read ? O_RDONLY : O_PATH;
}

const mode_t newFileMode = 0644;

// Is there a symbolic link at path itself?
bool isLink(const char* path)
{
    struct stat status;
    return ::lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

// Opens path as a regular file with flags. With create, a missing file is made first,
// exclusively and never through a symbolic link at its name (a dangling link there is
// refused with EACCES), while an existing file may still be reached through one. With
// exclusive, the file must not exist. O_PATH ignores O_CREAT, so a handle without
// access has its file made with a read open beforehand.
int openOrCreate(const char* path, int flags, bool create, bool exclusive)
{
    const bool withoutAccess = flags == O_PATH;
    const int createFlags = (withoutAccess ? O_RDONLY : flags) | O_CREAT | O_EXCL | O_NOFOLLOW;
    auto made = [&](int fd) {
        if (fd < 0 || !withoutAccess)
            return fd;
        ::close(fd);
        return detail::openRegularFile(path, flags);
    };
    if (exclusive)
        return made(detail::openRegularFile(path, createFlags, newFileMode));
    // Another process may create or remove the file between the opens; try a few times.
    for (int attempt = 0;; ++attempt) {
        const int fd = detail::openRegularFile(path, flags);
        if (fd >= 0 || errno != ENOENT || !create || attempt == 8)
            return fd;
        const int createdFd = detail::openRegularFile(path, createFlags, newFileMode);
        if (createdFd >= 0 || errno != EEXIST)
            return made(createdFd);
        if (isLink(path)) {
            errno = EACCES;
            return -1;
        }
    }
}

const std::int64_t secondsFrom1601To1970 = 11644473600LL;

std::uint64_t fileTimeOf(const timespec& t)
{
    return static_cast<std::uint64_t>((static_cast<std::int64_t>(t.tv_sec) + secondsFrom1601To1970) * 10000000LL +
                                      t.tv_nsec / 100);
}

}  // namespace

DWORD lastFileError()
{
    return lastError;
}

HANDLE createFile(const char* path, DWORD access, DWORD /*share*/, DWORD disposition)
{
    if (const DWORD refused = refusalOf(file_call_seam::call::createFile))
        return invalidHandle(refused);

    bool create = false;
    bool exclusive = false;
    switch (disposition) {
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        create = true;
        break;
    case CREATE_NEW:
        create = exclusive = true;
        break;
    default:
        return invalidHandle(ERROR_INVALID_PARAMETER);
    }

    const int fd = openOrCreate(path, accessFlags(access), create, exclusive);
    return fd >= 0 ? fd : invalidHandle(lastWin32Error());
}

HANDLE reopenFile(HANDLE handle, DWORD access, DWORD /*share*/)
{
    if (const DWORD refused = refusalOf(file_call_seam::call::reopenFile))
        return invalidHandle(refused);
    if (::fcntl(handle, F_GETFD) < 0)
        return invalidHandle(ERROR_INVALID_HANDLE);
    char name[40];
    std::snprintf(name, sizeof(name), "/proc/self/fd/%d", handle);
    const int fd = detail::openRetrying(name, accessFlags(access));
    return fd >= 0 ? fd : invalidHandle(lastWin32Error());
}

BOOL closeHandle(HANDLE handle)
{
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (::close(handle) != 0 && errno != EINTR)
        return failure(lastWin32Error());
    return 1;
}

FileAttributes getFileAttributes(const char* path)
{
    FileAttributes result;
    struct stat status;
    if (::stat(path, &status) != 0) {
        lastError = lastWin32Error();
        return result;
    }
    result.permissions = status.st_mode & 07777;
    result.device = status.st_dev;
    result.inode = status.st_ino;
    result.attributes = 0;
    if ((status.st_mode & 0222) == 0)
        result.attributes |= FILE_ATTRIBUTE_READONLY;
    if (S_ISDIR(status.st_mode))
        result.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!S_ISREG(status.st_mode))
        result.attributes |= FILE_ATTRIBUTE_DEVICE;
    if (result.attributes == 0)
        result.attributes = FILE_ATTRIBUTE_NORMAL;
    return result;
}

BOOL setFileAttributes(const char* path, const FileAttributes& attributes)
{
    if (const DWORD refused = refusalOf(file_call_seam::call::setFileAttributes))
        return failure(refused);
    if (attributes.attributes == INVALID_FILE_ATTRIBUTES)
        return failure(ERROR_INVALID_PARAMETER);
    mode_t mode = attributes.permissions & 07777;
    if ((attributes.attributes & FILE_ATTRIBUTE_READONLY) != 0)
        mode &= ~mode_t(0222);
    else if ((mode & 0222) == 0)
        mode |= S_IWUSR;
    // The mode goes to the inode that was judged a regular file and opened, never through
    // the path again: what stands at the name may have changed since it was looked at.
    const int fd = detail::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return failure(lastWin32Error());
    struct stat status;
    DWORD error = ERROR_SUCCESS;
    if (::fstat(fd, &status) != 0)
        error = lastWin32Error();
    else if (attributes.inode != 0 && (status.st_dev != attributes.device || status.st_ino != attributes.inode))
        error = ERROR_FILE_NOT_FOUND;
    else if (::fchmod(fd, mode) != 0)
        error = lastWin32Error();
    ::close(fd);
    return error == ERROR_SUCCESS ? 1 : failure(error);
}

BOOL lockFile(HANDLE handle, DWORD flags)
{
    if (const DWORD refused = refusalOf(file_call_seam::call::lockFile))
        return failure(refused);
    struct flock range {};
    range.l_type = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;  // the whole file, also past its end
    const int command = (flags & LOCKFILE_FAIL_IMMEDIATELY) != 0 ? F_OFD_SETLK : F_OFD_SETLKW;
    int result;
    do
        result = ::fcntl(handle, command, &range);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return 1;
    return failure(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : lastWin32Error());
}

BOOL unlockFile(HANDLE handle)
{
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    if (::fcntl(handle, F_OFD_SETLK, &range) != 0)
        return failure(lastWin32Error());
    return 1;
}

BOOL setEndOfFile(HANDLE handle)
{
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(handle, position) != 0)
        return failure(lastWin32Error());
    return 1;
}

BOOL setFileAllocationSize(HANDLE handle, std::uint64_t size)
{
    struct stat status;
    if (::fstat(handle, &status) != 0)
        return failure(lastWin32Error());
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return failure(ERROR_INVALID_PARAMETER);
    const off_t end = static_cast<off_t>(size);
    // A write that ends past the limit stops part way at it, also within the file.
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        return failure(ERROR_DISK_FULL);
    if (end <= status.st_size)
        return 1;
    int result;
    do
        result = ::fallocate(handle, FALLOC_FL_KEEP_SIZE, status.st_size, end - status.st_size);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return 1;
    if (errno != EOPNOTSUPP) {
        // Room taken before the failure stays past the end of the file (ext4): cutting
        // the file at the length it has gives it back. The attempt and the cut may count
        // as changes of the file; its time of last change is put back (where the owner may).
        const DWORD error = lastWin32Error();
        struct stat now;
        if (::fstat(handle, &now) == 0) {
            const bool cut = now.st_blocks > status.st_blocks && ::ftruncate(handle, now.st_size) == 0;
            if (cut || now.st_mtim.tv_sec != status.st_mtim.tv_sec || now.st_mtim.tv_nsec != status.st_mtim.tv_nsec) {
                const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
                ::futimens(handle, times);
            }
        }
        return failure(error);
    }
    // A file system that keeps no room past the end: the file is made that long at once,
    // with zero bytes, and cut back where there is no room.
    int error;
    do
        error = ::posix_fallocate(handle, status.st_size, end - status.st_size);
    while (error == EINTR);
    if (error == 0)
        return 1;
    struct stat now;
    if (::fstat(handle, &now) == 0 && now.st_size != status.st_size && ::ftruncate(handle, status.st_size) != 0)
        return failure(lastWin32Error());
    return failure(win32ErrorFromErrno(error));
}

BOOL setFilePointer(HANDLE handle, std::uint64_t offset)
{
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return failure(ERROR_INVALID_PARAMETER);
    if (::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0)
        return failure(lastWin32Error());
    return 1;
}

BOOL writeFile(HANDLE handle, const void* data, DWORD size, DWORD& written)
{
    // A write may take fewer bytes than asked (a signal, a size limit reached part
    // way); the next one then goes on or reports why it cannot.
    written = 0;
    if (const DWORD refused = refusalOf(file_call_seam::call::writeFile))
        return failure(refused);
    const char* bytes = static_cast<const char*>(data);
    while (written < size) {
        const ssize_t n = ::write(handle, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(lastWin32Error());
        if (n == 0)
            return failure(ERROR_WRITE_FAULT);
        written += static_cast<DWORD>(n);
    }
    return 1;
}

namespace {

FileId fileIdOf(const struct stat& status)
{
    FileId id;
    id.volume = static_cast<std::uint64_t>(status.st_dev);
    id.index = static_cast<std::uint64_t>(status.st_ino);
    return id;
}

}  // namespace

BOOL getFileId(HANDLE handle, FileId& id)
{
    struct stat status;
    if (::fstat(handle, &status) != 0)
        return failure(lastWin32Error());
    id = fileIdOf(status);
    return 1;
}

BOOL getFileIdOfPath(const char* path, FileId& id)
{
    struct stat status;
    if (::stat(path, &status) != 0)
        return failure(lastWin32Error());
    id = fileIdOf(status);
    return 1;
}

BOOL getFileTime(HANDLE handle, std::uint64_t& lastWriteTime)
{
    struct stat status;
    if (::fstat(handle, &status) != 0)
        return failure(lastWin32Error());
    lastWriteTime = fileTimeOf(status.st_mtim);
    return 1;
}

std::uint64_t getSystemTimeAsFileTime()
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return fileTimeOf(now);
}

void yieldProcessor()
{
    ::sched_yield();
}

void keepRunningPastFileSizeLimit()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

namespace file_call_seam {

observer::~observer() = default;

installation::installation(observer& seen)
{
    seamObserver.store(&seen);
}

installation::~installation()
{
    seamObserver.store(nullptr);
}

}  // namespace file_call_seam

}  // namespace platform
