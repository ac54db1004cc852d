// The dialog while another client holds the registry locked, or keeps reading it.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include <gtest/gtest.h>

#include "DialogFixture.h"
#include "GuiTest.h"
#include "SampleLinesets.h"
#include "platform/registry.h"
#include "support/HiveLock.h"

namespace {

using BusyHiveTest = DialogTest;
using Names = std::vector<std::string>;

TEST_F(BusyHiveTest, StartingWhileTheRegistryStaysLockedEndsAfterTheLoadMessage)
{
    store(lettered(2));
    {
        HiveLock lock(hive);
        ASSERT_TRUE(lock.held());
        // Not an empty list, which a save would write over the stored linesets.
        std::unique_ptr<OpenDialog> open;
        wxTEST_DIALOG(open = std::make_unique<OpenDialog>(),
                      ExpectMessageBox("Can't load settings from registry.\nProgram will be terminated.",
                                       "Message", wxOK | wxICON_ERROR, wxOK));
        ASSERT_TRUE(open->dialog);
        EXPECT_TRUE(open->dialog->GetChildren().empty());
    }
    EXPECT_EQ(lettered(2), stored());
}

TEST_F(BusyHiveTest, ResetWhileTheRegistryStaysLockedKeepsTheEdits)
{
    store(lettered(2));
    OpenDialog open;
    click(open.add);
    {
        HiveLock lock(hive);
        ASSERT_TRUE(lock.held());
        wxTEST_DIALOG(click(open.reset),
                      ExpectMessageBox("Are you sure to reload everything?", "Quorvel configurator",
                                       wxYES_NO | wxICON_EXCLAMATION, wxYES),
                      ExpectMessageBox("Can't load settings from registry.", "Message", wxOK | wxICON_ERROR, wxOK));
    }
    ASSERT_TRUE(open.isOpen());
    EXPECT_EQ((Names{"A", "B", "New lineset"}), open.names());
    EXPECT_TRUE(open.editorShows("New lineset"));
    EXPECT_EQ((std::vector<std::string>{"+", "-", "Reset", "Save", "Close"}), open.enabledButtons());
    EXPECT_EQ(lettered(2), stored());
}

// Linesets whose registry form outgrows SQLite's page cache (a few megabytes), so that a
// save has more pages to write than the cache keeps.
Quorvel::Settings bulky(std::size_t count)
{
    Quorvel::Settings settings;
    for (std::size_t i = 0; i < count; ++i) {
        Quorvel::LinesetSettings lineset = periodicLineset("Lineset " + std::to_string(i));
        lineset.lineMode = std::string(4000, static_cast<char>('a' + i % 26));
        settings.linesets.push_back(lineset);
    }
    return settings;
}

TEST_F(BusyHiveTest, SavingWhileAnotherProgramKeepsReadingGivesUpAtTheDeadlineAndKeepsEverything)
{
    const Quorvel::Settings before = bulky(300);
    store(before);
    OpenDialog open;
    click(open.remove);
    const Names edited = open.names();
    ASSERT_EQ(299u, edited.size());

    HiveLock reader(hive, HiveLock::Reading);
    ASSERT_TRUE(reader.held());
    reader.releaseAfter(std::chrono::seconds(60));
    {
        const platform::RegistryWaitLimit deadline(std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        wxTEST_DIALOG(click(open.save),
                      ExpectMessageBox("Can't save settings!", "Message", wxOK | wxICON_ERROR, wxOK));
        // A second to wait, and the time to write; not as long as the reader stays.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    }
    reader.release();

    ASSERT_TRUE(open.isOpen());
    EXPECT_EQ(edited, open.names());
    EXPECT_EQ((std::vector<std::string>{"+", "-", "Reset", "Save", "Close"}), open.enabledButtons());
    EXPECT_EQ(before, stored());
}

}  // namespace
