#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// The change counter in an SQLite file's header (four big-endian bytes at offset 24),
// which SQLite compares to tell whether another client has written the file.
inline std::uint32_t hiveChangeCounter(const std::string& path)
{
    unsigned char bytes[4] = {};
    std::ifstream file(path, std::ios::binary);
    file.seekg(24);
    file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// Writes one hive over another in place, as "cp from to" does: the target keeps its
// inode. A copy made within the same tick of the file system's clock as the target's last
// change could keep its times on a kernel with coarse file times, which no real copy by
// hand does; the copy waits until a file written now gets a later time. False when the
// clock did not move on within a generous limit or the copy failed.
inline bool copyHiveOver(const std::string& from, const std::string& to)
{
    struct stat target, probe;
    if (::stat(to.c_str(), &target) != 0)
        return false;
    const std::string probePath = to + ".clock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::ofstream(probePath) << "now";
        const bool stamped = ::stat(probePath.c_str(), &probe) == 0;
        std::remove(probePath.c_str());
        if (stamped && (probe.st_ctim.tv_sec > target.st_ctim.tv_sec ||
                        (probe.st_ctim.tv_sec == target.st_ctim.tv_sec &&
                         probe.st_ctim.tv_nsec > target.st_ctim.tv_nsec)))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    struct stat copied;
    return !error && ::stat(to.c_str(), &copied) == 0 && copied.st_ino == target.st_ino;
}
