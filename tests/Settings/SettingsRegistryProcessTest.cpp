#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SampleSettings.h"
#include "Settings/SettingsRegistry.h"
#include "TempHive.h"

using namespace platform;

namespace {

// The helper program run as a child process; killed and reaped when the object ends
// unless it has ended by itself. Its standard output is kept in a pipe.
class RegistryClient {
public:
    explicit RegistryClient(std::vector<std::string> args)
    {
        args.insert(args.begin(), REGISTRY_CLIENT);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        output_ = fds[0];
    }

    ~RegistryClient()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            close(output_);
    }

    RegistryClient(const RegistryClient&) = delete;
    RegistryClient& operator=(const RegistryClient&) = delete;

    bool started() const { return pid_ > 0; }

    // Whether the child has ended; its exit status is then in status().
    bool exited()
    {
        if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }

    // Waits until the child ends or the deadline passes.
    bool waitFor(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exited() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return exited_;
    }

    int status() const { return status_; }

    // Everything the child wrote; call once it has ended.
    std::string output()
    {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(output_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

const auto generousLimit = std::chrono::seconds(120);

class SettingsRegistryProcessTest : public TempHive {};

}  // namespace

TEST_F(SettingsRegistryProcessTest, ReaderSeesTheLastSettingsOnceAnotherProcessStopsSaving)
{
    const int rounds = 40;
    RegistryClient saver({"save-rounds", std::to_string(rounds)});
    ASSERT_TRUE(saver.started());

    // Partly saved states may show; a load must never fail or throw.
    int loads = 0;
    const auto deadline = std::chrono::steady_clock::now() + generousLimit;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        done = saver.exited();
        ASSERT_NO_THROW(Quorvel::loadSettings()) << "after " << loads << " loads";
        ++loads;
    }
    ASSERT_TRUE(done) << "the saving process did not end";
    ASSERT_TRUE(WIFEXITED(saver.status()) && WEXITSTATUS(saver.status()) == 0)
        << "status " << saver.status();

    EXPECT_EQ(*sampleSettings(rounds - 1), *Quorvel::loadSettings()) << loads << " loads";
}

TEST_F(SettingsRegistryProcessTest, SavingWithoutWriteAccessFailsAndLoadingStillWorks)
{
    // Root may write anything: the client then drops to the unprivileged user.
    const uid_t uid = geteuid() == 0 ? 65534 : geteuid();
    const gid_t gid = geteuid() == 0 ? 65534 : getegid();
    Quorvel::saveSettings(sampleSettings(2));  // three linesets
    const std::size_t stored = sampleSettings(2)->linesets.size();

    struct Case {
        const char* what;
        mode_t fileMode, dirMode;
        std::string expected;
    } cases[] = {
        {"hive file not writable", 0444, 0755, "runtime_error: Can't open registry key\n"},
        {"directory not writable", 0666, 0555, "exception: Can't set the key\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, chmod(hivePath.c_str(), c.fileMode));
        ASSERT_EQ(0, chmod(dir.c_str(), c.dirMode));
        RegistryClient client({"as-user", std::to_string(uid), std::to_string(gid)});
        ASSERT_TRUE(client.started());
        ASSERT_TRUE(client.waitFor(generousLimit));
        EXPECT_EQ(0, client.status());
        EXPECT_EQ(c.expected + "loaded " + std::to_string(stored) + "\n", client.output());

        ASSERT_EQ(0, chmod(dir.c_str(), 0755));
        EXPECT_EQ(*sampleSettings(2), *Quorvel::loadSettings());
    }
}

// Another client's commits move the file's size and times; they are seen through SQLite's
// own locking and never taken for a hive written over behind the connection's back.
TEST_F(SettingsRegistryProcessTest, SavesBesideAnotherClientsCommitsAreNotRefused)
{
    Quorvel::saveSettings(sampleSettings(1));
    RegistryClient other({"commit-beside"});
    ASSERT_TRUE(other.started());
    auto otherRows = [&] {
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        int rows = 0;
        if (sqlite3_open_v2(hivePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT max(n) + 1 FROM other_client", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    };
    const auto deadline = std::chrono::steady_clock::now() + generousLimit;
    while (otherRows() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(otherRows(), 0) << "the other client does not commit";

    // Paced at staggered moments against the other client's commits, which a run of
    // writes back to back would keep out.
    auto pause = [](int i) { std::this_thread::sleep_for(std::chrono::milliseconds(i % 13 * 2)); };
    int refusedScopes = 0, refusedSaves = 0;
    for (int i = 0; i < 200; ++i) {
        pause(i);
        RegistryWriteScope scope;
        try {
            Reg key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quennix, Inc.\\Quorvel", KEY_ALL_ACCESS);
            key.writeDword(u"Written", static_cast<DWORD>(i));
            refusedScopes += scope.commit() != ERROR_SUCCESS;
        } catch (const std::exception&) {
            ++refusedScopes;
        }
    }
    for (int i = 0; i < 40; ++i) {
        pause(i);
        try {
            Quorvel::saveSettings(sampleSettings(i));
        } catch (const std::exception&) {
            ++refusedSaves;
        }
    }
    const int committed = otherRows();
    EXPECT_EQ(0, refusedScopes);
    EXPECT_EQ(0, refusedSaves);
    EXPECT_EQ(*sampleSettings(39), *Quorvel::loadSettings());
    EXPECT_GT(committed, 10) << "the other client stood still";
    EXPECT_FALSE(other.exited()) << "the other client ended";
}
