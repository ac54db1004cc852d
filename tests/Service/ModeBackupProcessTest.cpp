// The service program started as systemd starts it, over a Windows directory in which
// someone else put something odd at the backup file's name.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModeBackupTestSupport.h"
#include "NotifySocket.h"
#include "SpawnedProgram.h"

namespace fs = std::filesystem;

namespace {

// A FIFO blocked the start-up's open (and the stop waited for it for ever); a file
// nested 100,000 levels deep overflowed the stack of the XML reader at every start.
// Each is refused with its reason and kept aside; the service runs and stops as usual.
TEST(ModeBackupProcess, ServiceRefusesWhatStandsAtTheBackupNameRunsAndStops)
{
    std::string deep;
    for (int level = 0; level < 100000; ++level)
        deep += "<a>";
    const struct {
        const char* name;
        std::function<void(const std::string&)> plant;
        std::string reason;
        std::function<bool(const fs::path&)> keptIntact;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, "Access is denied.",
         [](const fs::path& kept) { return fs::is_fifo(fs::symlink_status(kept)); }},
        {"a directory", [](const std::string& path) { fs::create_directory(path); }, "Access is denied.",
         [](const fs::path& kept) { return fs::is_directory(fs::symlink_status(kept)); }},
        {"a file nested 100,000 levels deep", [&deep](const std::string& path) { writeFile(path, deep); },
         "its elements nest deeper than a record's",
         [&deep](const fs::path& kept) { return readFile(kept.string()) == deep; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory temporary;
        const std::string windows = temporary.path() + "/windows";
        fs::create_directory(windows);
        const std::string backup = windows + "/kvx_quorvel_saved_modes.bak";
        c.plant(backup);
        const std::string output = temporary.path() + "/out";
        NotifySocket notify;
        SpawnedProgram service(SERVICE_PROGRAM, {},
                               {{"WINDIR", windows},
                                {"QUORVEL_REGISTRY", temporary.path() + "/registry.db"},
                                {"QUORVEL_JOURNAL_SOCKET", temporary.path() + "/no-journal"},
                                {"NOTIFY_SOCKET", notify.path()}},
                               output);
        ASSERT_TRUE(service.started());

        EXPECT_EQ((std::vector<std::string>{report::startPending("QuorvelService", 1), report::running("QuorvelService")}),
                  notify.take(2));
        EXPECT_TRUE(waitFor([&] { return fileText(output).find("No linesets\n") != std::string::npos; }))
            << fileText(output);
        const std::string refused = "ERROR: [Quorvel::ModeBackup::load] : Can't read backup file " + backup + ": " +
                                    c.reason + (c.reason.back() == '.' ? " " : ". ") + "Kept as " + backup +
                                    ".refused-";
        EXPECT_NE(fileText(output).find(refused), std::string::npos) << fileText(output);

        service.signal(SIGTERM);
        EXPECT_EQ(service.exitStatus(), 0);
        EXPECT_NE(fileText(output).find("Quorvel stopped\n"), std::string::npos) << fileText(output);
        EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(windows))
            kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].filename().string().rfind("kvx_quorvel_saved_modes.bak.refused-", 0), 0u) << kept[0];
        EXPECT_TRUE(c.keptIntact(kept[0]));
    }
}

}  // namespace
