// Helper for the tests of the file handle layer, run as a process of its own:
//   file_lock_holder hold <path> shared|exclusive
//     takes the lock on the existing file, writes "locked", then on each input line
//     "release" lets it go and writes "released"; ends at the end of its input.
//   file_lock_holder write-readonly <directory>
//     as a user without root's rights (it gives them up when it has them), makes a
//     read-only file there and opens it for writing; writes one line with the number
//     of open attempts, the file's permissions at each attempt and afterwards.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/io_lock.h"
#include "platform/file_call_seam.h"

namespace {

std::string modeText(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return "missing";
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

int hold(const std::string& path, bool exclusive)
{
    win32_file::handle_lock handle(win32_file::id(path), true, false, true, exclusive, win32_file::time_out());
    std::unique_ptr<win32_file::io_lock> lock;
    if (exclusive)
        lock = std::make_unique<win32_file::write_lock>(handle, win32_file::time_out());
    else
        lock = std::make_unique<win32_file::read_lock>(handle, win32_file::time_out());
    std::cout << "locked" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "release") {
            lock.reset();
            std::cout << "released" << std::endl;
        }
    }
    return 0;
}

// Sees each open attempt and the file's permissions at that moment.
class attempt_log : public platform::file_call_seam::observer {
public:
    explicit attempt_log(std::string path) : path(std::move(path)) {}

    platform::DWORD before(platform::file_call_seam::call which) override
    {
        if (which == platform::file_call_seam::call::createFile)
            modes.push_back(modeText(path));
        return 0;
    }

    std::string path;
    std::vector<std::string> modes;
};

int writeReadOnly(const std::string& directory)
{
    if (::geteuid() == 0) {
        const gid_t nobodyGroup = 65534;
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobody) != 0) {
            std::cout << "cannot give up root's rights" << std::endl;
            return 2;
        }
    }
    const std::string path = directory + "/readonly.ini";
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made < 0 || ::write(made, "[A]\r\n", 5) != 5 || ::close(made) != 0 || ::chmod(path.c_str(), 0444) != 0) {
        std::cout << "cannot make " << path << std::endl;
        return 2;
    }

    attempt_log attempts(path);
    std::string written = "no";
    {
        platform::file_call_seam::installation seen(attempts);
        try {
            win32_file::handle_lock handle(win32_file::id(path), true, false, true, true, win32_file::time_out());
            if (::write(handle.get(), "[B]", 3) == 3)
                written = "yes";
        } catch (const std::exception& e) {
            written = e.what();
        }
    }
    std::cout << "attempts=" << attempts.modes.size() << " modes=";
    for (std::size_t i = 0; i < attempts.modes.size(); ++i)
        std::cout << (i > 0 ? "," : "") << attempts.modes[i];
    std::cout << " written=" << written << " after=" << modeText(path) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "hold")
            return hold(args[1], args[2] == "exclusive");
        if (args.size() == 2 && args[0] == "write-readonly")
            return writeReadOnly(args[1]);
    } catch (const std::exception& e) {
        std::cout << "failed: " << e.what() << std::endl;
        return 1;
    }
    std::cerr << "usage: file_lock_holder hold <path> shared|exclusive | write-readonly <directory>\n";
    return 2;
}
