#pragma once

#include <map>
#include <memory>
#include <string>

// A directory of its own under $TMPDIR (or /tmp), removed with what it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sends what the process writes to standard output into a file until finish().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string finish();

private:
    TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

// Sets an environment variable for as long as the object lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_;
    std::string old_;
};

// A journal socket of the test's own, named by QUORVEL_JOURNAL_SOCKET while it lives.
class TestJournal {
public:
    TestJournal();
    ~TestJournal();
    TestJournal(const TestJournal&) = delete;
    TestJournal& operator=(const TestJournal&) = delete;

    // The fields of the next entry, waiting for it up to a generous deadline; empty
    // (and a test failure) when none arrives or it breaks the native protocol.
    std::map<std::string, std::string> receive();
    // Whether an entry is waiting now.
    bool pending();

private:
    TempDir dir_;
    int socket_ = -1;
    std::unique_ptr<ScopedEnv> env_;
};
