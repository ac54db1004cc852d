#pragma once

#include <cstdint>

#include "platform/win32_error.h"

// Files as Win32 handles: open(2) with the access, share and disposition translated,
// read-only as permission bits, whole-file locks as open file description locks.
// Failing calls leave their Win32 error for lastFileError().
namespace platform {

// A file handle is a descriptor that the layer opened close-on-exec.
using HANDLE = int;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;

constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 2;

// The Win32 error of the calling thread's last failed call of this header.
DWORD lastFileError();

// CreateFileA: read → O_RDONLY, write → O_WRONLY, both → O_RDWR, no access → O_PATH.
// Linux has no share modes, so share is accepted and ignored. OPEN_EXISTING, OPEN_ALWAYS
// and CREATE_NEW are supported (new files get mode 0644 before the umask); any other
// disposition, 0 included, fails with 87. Only regular files open: a directory, FIFO or
// device is refused with 5 without being opened, so the open never blocks, takes no
// terminal and releases no FIFO's writer. A missing file is never created through a
// symbolic link at its name (5), though an existing file may be opened through one.
// INVALID_HANDLE_VALUE on failure.
HANDLE createFile(const char* path, DWORD access, DWORD share, DWORD disposition);

// The NtCreateFile reopen relative to an open handle with an empty name: a new handle
// of the very same file with other access, through /proc/self/fd. The old handle stays
// open. INVALID_HANDLE_VALUE on failure.
HANDLE reopenFile(HANDLE handle, DWORD access, DWORD share);

BOOL closeHandle(HANDLE handle);

// A file's attributes together with the permission bits they were read from, so that
// setting them back restores the bits exactly, and the file they were read from (device
// and inode; 0 when not known).
struct FileAttributes {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    std::uint32_t permissions = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// GetFileAttributesA: read-only when the file has no write permission bit; hidden and
// system always read as clear; device for what is neither a regular file nor a
// directory (a FIFO, device or socket). attributes is INVALID_FILE_ATTRIBUTES on failure.
FileAttributes getFileAttributes(const char* path);

// SetFileAttributesA: with read-only set, the permissions without their write bits;
// with it clear, the permissions, plus the owner's write bit when they have none. Only a
// regular file takes them, and only the one they were read from where that is known:
// anything else at the path (a directory, FIFO or device, also behind a link) is refused
// with 5 and another file put there with 2, both left as they are.
BOOL setFileAttributes(const char* path, const FileAttributes& attributes);

// LockFileEx over the whole file, also past its end (offset 0, length 0): shared, or
// exclusive with LOCKFILE_EXCLUSIVE_LOCK; a conflicting lock fails with 33 at once with
// LOCKFILE_FAIL_IMMEDIATELY, else it is waited for. The lock belongs to the handle, so
// two handles of one process exclude each other.
BOOL lockFile(HANDLE handle, DWORD flags);

// UnlockFileEx over the whole file.
BOOL unlockFile(HANDLE handle);

// SetEndOfFile: the file ends at the handle's current position.
BOOL setEndOfFile(HANDLE handle);

// SetFileInformationByHandle with FILE_ALLOCATION_INFO: the file gets the room on the
// disk for size bytes while its length and bytes stay as they are, so that writes that
// make it up to that long cannot run out of space part way. Where there is no room (a
// full disk or quota, or size past the process's file size limit, which a write ending
// there meets even within the file) it fails with 112 and the file is as it was, with
// the room it took given back. A file system that keeps no room past the end of a file gets
// the file made that long at once, with zero bytes (cut back again on failure).
BOOL setFileAllocationSize(HANDLE handle, std::uint64_t size);

// SetFilePointerEx from the start of the file: the handle's position becomes offset.
BOOL setFilePointer(HANDLE handle, std::uint64_t offset);

// WriteFile at the handle's position, unbuffered. Writes every byte or fails; written
// tells how many reached the file either way, and the position has moved past them.
BOOL writeFile(HANDLE handle, const void* data, DWORD size, DWORD& written);

// Which file a handle or a path stands for, whatever the path's spelling (links,
// "./", letter case on a file system that ignores it): GetFileInformationByHandle's
// volume serial number and file index, here the device and the inode.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

inline bool operator==(const FileId& a, const FileId& b)
{
    return a.volume == b.volume && a.index == b.index;
}

BOOL getFileId(HANDLE handle, FileId& id);
// The file the path names now, following symbolic links as an open does.
BOOL getFileIdOfPath(const char* path, FileId& id);

// GetFileTime of the last write, in 100-ns units since 1601-01-01 UTC.
BOOL getFileTime(HANDLE handle, std::uint64_t& lastWriteTime);

// GetSystemTimeAsFileTime: now, in 100-ns units since 1601-01-01 UTC.
std::uint64_t getSystemTimeAsFileTime();

// Sleep(0): gives the processor to another thread.
void yieldProcessor();

// A write past the process's file size limit (RLIMIT_FSIZE) fails with 112, as on a full
// disk, instead of ending the process with SIGXFSZ. Each program calls it first.
void keepRunningPastFileSizeLimit();

}  // namespace platform
