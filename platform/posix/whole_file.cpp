#include "platform/whole_file.h"

#include "file_open.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// The new file of replaceWholeFile is named path + temporaryTag + randomDigits hex digits.
const char temporaryTag[] = ".tmp-";
const char refusedTag[] = ".refused-";
const std::size_t randomDigits = 16;

// A name beside path that nobody else uses: path, the tag and a random number.
std::string besideName(const std::string& path, const char* tag)
{
    static thread_local std::mt19937_64 random{std::random_device()()};
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "%s%016llx", tag, static_cast<unsigned long long>(random()));
    return path + suffix;
}

// Whether a name in the directory is one that besideName gives for the base name and tag.
bool isBesideName(const char* name, const std::string& base, const char* tag)
{
    const std::size_t tagLength = std::strlen(tag);
    if (std::strlen(name) != base.size() + tagLength + randomDigits || base.compare(0, base.size(), name, base.size()) != 0 ||
        std::strncmp(name + base.size(), tag, tagLength) != 0)
        return false;
    for (const char* digit = name + base.size() + tagLength; *digit; ++digit) {
        if (!std::isdigit(static_cast<unsigned char>(*digit)) && (*digit < 'a' || *digit > 'f'))
            return false;
    }
    return true;
}

// A new file beside path under a name nobody else uses: created with O_EXCL, so
// neither a file nor a link planted under that name is ever opened.
int createBeside(const std::string& path, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = besideName(path, temporaryTag);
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

std::string baseNameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

DWORD readWholeFile(const char* path, std::string& content, std::size_t limit)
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
        if (bytes.size() > limit) {
            ::close(fd);
            return ERROR_INSUFFICIENT_BUFFER;
        }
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

DWORD removeStaleTemporaries(const char* path)
{
    const int directory = openRetrying(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (directory < 0)
        return lastWin32Error();
    DIR* entries = ::fdopendir(directory);
    if (!entries) {
        const DWORD error = lastWin32Error();
        ::close(directory);
        return error;
    }
    const std::string base = baseNameOf(path);
    DWORD result = ERROR_SUCCESS;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (!entry) {
            if (errno != 0 && result == ERROR_SUCCESS)
                result = lastWin32Error();
            break;
        }
        // The name's own status: a link is looked at, never followed.
        struct stat status;
        if (!isBesideName(entry->d_name, base, temporaryTag) ||
            ::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (::unlinkat(directory, entry->d_name, 0) != 0 && errno != ENOENT && result == ERROR_SUCCESS)
            result = lastWin32Error();
    }
    ::closedir(entries);
    return result;
}

DWORD moveAside(const char* path, std::string& keptAs)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = besideName(path, refusedTag);
        int moved = ::renameat2(AT_FDCWD, path, AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system that cannot refuse to replace: the name is checked first.
            struct stat status;
            if (::lstat(name.c_str(), &status) == 0)
                errno = EEXIST;
            else if (errno == ENOENT)
                moved = ::rename(path, name.c_str());
        }
        if (moved == 0) {
            keptAs = name;
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST)
            return lastWin32Error();
    }
    return ERROR_FILE_EXISTS;
}

}  // namespace platform
