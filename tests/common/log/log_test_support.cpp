/*
 * Gives tests a private temporary directory, redirects standard output into a file, points the log
 * at a datagram socket of the test's own, and sets an environment variable for a scope.
 * StdoutCapture and TestJournal each own a TempDir, so their file or socket sits in a directory
 * that is removed when the helper is destroyed. TestJournal binds its socket before it creates the
 * ScopedEnv, so the variable only ever names a path that already accepts datagrams. receive() then
 * splits each datagram into fields by the native protocol.
 */
#include "log_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the six X's in place, which is
    // why the pattern is a mutable string passed through data().
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quorvel-log-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

StdoutCapture::StdoutCapture() : file_(dir_.path() + "/stdout")
{
    // Both the C++ and the C buffers are flushed first, so text written before the capture still
    // goes to the old output and not into the file.
    std::cout.flush();
    std::fflush(stdout);
    // The duplicate keeps the original output open so finish() can restore it; a non-negative
    // saved_ marks the capture as active.
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

std::string StdoutCapture::finish()
{
    // A second call, such as the destructor's after an explicit finish(), returns empty and leaves
    // the descriptors alone.
    if (saved_ < 0)
        return {};
    // Flushing before dup2 makes buffered output land in the file and not in the restored stream.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TestJournal::TestJournal()
{
    const std::string path = dir_.path() + "/journal.socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold a terminating zero, which the zero-initialized address supplies;
    // this is why the test is >= and not >.
    if (path.size() >= sizeof(address.sun_path))
        throw std::runtime_error("temporary path too long for a socket: " + path);
    path.copy(address.sun_path, path.size());
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("cannot bind " + path);
    env_ = std::make_unique<ScopedEnv>("QUORVEL_JOURNAL_SOCKET", path);
}

TestJournal::~TestJournal()
{
    ::close(socket_);
}

bool TestJournal::pending()
{
    // A zero timeout turns poll into a check that never blocks.
    pollfd p{socket_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

std::map<std::string, std::string> TestJournal::receive()
{
    std::map<std::string, std::string> fields;
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) {
        ADD_FAILURE() << "no journal entry arrived";
        return fields;
    }
    // recv fills this 64 KiB buffer with one datagram, and the string is then cut to the received
    // size.
    std::string data(1 << 16, '\0');
    const ssize_t n = ::recv(socket_, data.data(), data.size(), 0);
    if (n < 0) {
        ADD_FAILURE() << "recv failed";
        return fields;
    }
    data.resize(static_cast<std::size_t>(n));

    // Native protocol: "KEY=value\n", or "KEY\n", a 64-bit little-endian length, the
    // value and "\n".
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::size_t lineEnd = data.find('\n', pos);
        // The '=' search runs past this line, so the field counts as text only when the '=' comes
        // before this line's end.
        const std::size_t equals = data.find('=', pos);
        if (lineEnd == std::string::npos) {
            ADD_FAILURE() << "field without line end";
            return {};
        }
        // For "MESSAGE=hi\n" the key is MESSAGE, the value is hi, and pos moves past the newline.
        if (equals < lineEnd) {
            fields[data.substr(pos, equals - pos)] = data.substr(equals + 1, lineEnd - equals - 1);
            pos = lineEnd + 1;
            continue;
        }
        const std::string key = data.substr(pos, lineEnd - pos);
        if (data.size() - (lineEnd + 1) < 8) {
            ADD_FAILURE() << "binary field " << key << " without length";
            return {};
        }
        std::uint64_t length = 0;
        // Bytes are read from the last down to the first, so the first byte ends up least
        // significant: 05 followed by seven zero bytes gives 5.
        for (int i = 7; i >= 0; --i)
            length = length << 8 | static_cast<unsigned char>(data[lineEnd + 1 + i]);
        const std::size_t start = lineEnd + 9;
        // The length check above ensures start <= size, so this subtraction cannot wrap; length <
        // size - start keeps data[start + length], the closing newline, in range.
        if (length >= data.size() - start || data[start + length] != '\n') {
            ADD_FAILURE() << "binary field " << key << " of a wrong length";
            return {};
        }
        fields[key] = data.substr(start, length);
        pos = start + length + 1;
    }
    return fields;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    // Remembers whether the variable existed, and its text, so the destructor can either restore
    // the old value or remove the variable.
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_)
        old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}
