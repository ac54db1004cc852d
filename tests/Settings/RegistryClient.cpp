// Helper program for the tests that need a second process on the hive named by
// $QUORVEL_REGISTRY:
//   RegistryClient save-rounds N        saves the sample settings of rounds 0 … N-1
//   RegistryClient as-user UID GID      drops to that user (when running as root), tries to
//                                       save the sample settings of round 7, then loads;
//                                       prints what happened, one line each
//   RegistryClient commit-beside        another SQLite client: commits a row of its own
//                                       table about 50 times a second until it is killed
#include <grp.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "SampleSettings.h"
#include "Settings/SettingsRegistry.h"

namespace {

int saveRounds(int rounds)
{
    for (int round = 0; round < rounds; ++round)
        Quorvel::saveSettings(sampleSettings(round));
    return 0;
}

int asUser(uid_t uid, gid_t gid)
{
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            std::perror("dropping privileges");
            return 2;
        }
        prctl(PR_SET_DUMPABLE, 1);  // lets the leak checker inspect the process
    }
    try {
        Quorvel::saveSettings(sampleSettings(7));
        std::printf("saved\n");
    } catch (const std::runtime_error& e) {
        std::printf("runtime_error: %s\n", e.what());
    } catch (const std::exception& e) {
        std::printf("exception: %s\n", e.what());
    }
    std::printf("loaded %zu\n", Quorvel::loadSettings()->linesets.size());
    return 0;
}

int commitBeside()
{
    const char* path = std::getenv("QUORVEL_REGISTRY");
    sqlite3* db = nullptr;
    if (!path || sqlite3_open(path, &db) != SQLITE_OK)
        return 2;
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS other_client (id INTEGER PRIMARY KEY, n INTEGER, data BLOB)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return 2;
    // Each commit rewrites rows of many pages through a small cache, so that the file
    // changes for a while under the client's lock before the commit ends.
    sqlite3_exec(db, "PRAGMA cache_size = 4", nullptr, nullptr, nullptr);
    for (long n = 0;; ++n) {
        const std::string insert = "INSERT OR REPLACE INTO other_client VALUES (1, " + std::to_string(n) +
                                   ", randomblob(65536)), (2, 0, randomblob(65536)), (3, 0, randomblob(65536))";
        if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "commit %ld: %s\n", n, sqlite3_errmsg(db));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::strcmp(argv[1], "save-rounds") == 0)
            return saveRounds(std::atoi(argv[2]));
        if (argc == 2 && std::strcmp(argv[1], "commit-beside") == 0)
            return commitBeside();
        if (argc == 4 && std::strcmp(argv[1], "as-user") == 0)
            return asUser(static_cast<uid_t>(std::atol(argv[2])), static_cast<gid_t>(std::atol(argv[3])));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s save-rounds N | as-user UID GID | commit-beside\n", argv[0]);
    return 2;
}
