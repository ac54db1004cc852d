// The two programs together: a save in the dialog reaches a service that runs on the same
// registry, which reloads and prints the new settings on its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include "DialogFixture.h"
#include "GuiTest.h"

extern char** environ;

namespace {

// QuorvelService in a console, its output in a file; ended when the test ends.
class ConsoleService {
public:
    explicit ConsoleService(const std::string& output) : output_(output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(SERVICE_PROGRAM), const_cast<char*>("/console"), nullptr};
        if (::posix_spawn(&pid_, SERVICE_PROGRAM, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ConsoleService()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    std::string output() const
    {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool printed(const std::string& text) const { return output().find(text) != std::string::npos; }

private:
    std::string output_;
    pid_t pid_ = -1;
};

using ServicePicksUpSaveTest = DialogTest;

TEST_F(ServicePicksUpSaveTest, ARunningServiceReloadsWhatTheDialogSaved)
{
    // No event of this test reaches the real journal.
    ::setenv("QUORVEL_JOURNAL_SOCKET", (dir + "/no-journal").c_str(), 1);
    ConsoleService service(dir + "/service.log");
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(waitUntil([&] { return service.printed("No linesets"); })) << service.output();

    OpenDialog open;
    click(open.add);
    open.controls->name->SetValue("Evening");
    click(open.save);

    ASSERT_TRUE(waitUntil([&] { return service.printed("name: Evening"); })) << service.output();
    const std::string log = service.output();
    EXPECT_NE(log.find("Settings changed, restart required..."), std::string::npos) << log;
    EXPECT_NE(log.find("-- Lineset #0:\nname: Evening\nmode: continuous\ninterval: 00:00:10\n"
                       "schedule: Every 0h 10m from 2000-Jan-01 00:00:00\nlines: \n"),
              std::string::npos)
        << log;
    click(open.close);
}

}  // namespace
