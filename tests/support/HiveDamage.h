#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

// Which pages of an SQLite file a damage overwrites.
enum class DamagedPages { AllButTheFirst, OnlyTheLast };

inline const char* describe(DamagedPages pages)
{
    return pages == DamagedPages::AllButTheFirst ? "every page but the first" : "only the last page";
}

// Overwrites pages of an SQLite file in place (the file keeps its inode and size) with
// bytes that no page holds, as a failing disk or a stray writer would. The page size is
// the one in the file's header. False when the file could not be written.
inline bool damageHive(const std::string& path, DamagedPages pages)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char header[18] = {};
    struct stat st;
    bool done = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                ::fstat(fd, &st) == 0;
    const std::size_t pageSize = header[16] == 0 && header[17] == 1 ? 65536 : header[16] << 8 | header[17];
    const std::size_t count = pageSize ? static_cast<std::size_t>(st.st_size) / pageSize : 0;
    done = done && count >= 2;
    const std::vector<unsigned char> garbage(pageSize, 0xA5);
    for (std::size_t page = pages == DamagedPages::AllButTheFirst ? 1 : count - 1; done && page < count; ++page)
        done = ::pwrite(fd, garbage.data(), pageSize, static_cast<off_t>(page * pageSize)) ==
               static_cast<ssize_t>(pageSize);
    return ::close(fd) == 0 && done;
}
