// The dialog while another client holds the registry locked, or keeps reading it, and on
// a registry file that fails to be read part of the way.
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include <gtest/gtest.h>

#include "DialogFixture.h"
#include "GuiTest.h"
#include "SampleLinesets.h"
#include "platform/registry.h"
#include "support/HiveDamage.h"
#include "support/HiveLock.h"

namespace {

using BusyHiveTest = DialogTest;
using Names = std::vector<std::string>;

// A dialog opened now shows the load message and nothing else.
void expectTheStartToEndAfterTheLoadMessage()
{
    std::unique_ptr<OpenDialog> open;
    wxTEST_DIALOG(open = std::make_unique<OpenDialog>(),
                  ExpectMessageBox("Can't load settings from registry.\nProgram will be terminated.",
                                   "Message", wxOK | wxICON_ERROR, wxOK));
    ASSERT_TRUE(open->dialog);
    EXPECT_TRUE(open->dialog->GetChildren().empty());
}

TEST_F(BusyHiveTest, StartingWhileTheRegistryStaysLockedEndsAfterTheLoadMessage)
{
    store(lettered(2));
    {
        HiveLock lock(hive);
        ASSERT_TRUE(lock.held());
        // Not an empty list, which a save would write over the stored linesets.
        expectTheStartToEndAfterTheLoadMessage();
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

std::string fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Not the part that could be read, which a save would write back as all there is.
TEST_F(BusyHiveTest, StartingOnADamagedRegistryEndsAfterTheLoadMessageAndLeavesTheFileAlone)
{
    for (const DamagedPages pages : {DamagedPages::AllButTheFirst, DamagedPages::OnlyTheLast}) {
        SCOPED_TRACE(describe(pages));
        store(lettered(40));
        ASSERT_TRUE(damageHive(hive, pages));
        const std::string damaged = fileBytes(hive);
        expectTheStartToEndAfterTheLoadMessage();
        EXPECT_TRUE(damaged == fileBytes(hive)) << "the damaged registry was written";
        std::remove(hive.c_str());
    }
}

TEST_F(BusyHiveTest, ARegistryDamagedWhileOpenIsNeitherReloadedNorSavedOver)
{
    store(lettered(40));
    OpenDialog open;
    click(open.add);
    ASSERT_TRUE(damageHive(hive, DamagedPages::OnlyTheLast));
    const std::string damaged = fileBytes(hive);
    wxTEST_DIALOG(click(open.reset),
                  ExpectMessageBox("Are you sure to reload everything?", "Quorvel configurator",
                                   wxYES_NO | wxICON_EXCLAMATION, wxYES),
                  ExpectMessageBox("Can't load settings from registry.", "Message", wxOK | wxICON_ERROR, wxOK));
    ASSERT_TRUE(open.isOpen());
    EXPECT_EQ(41u, open.names().size());
    EXPECT_TRUE(open.editorShows("New lineset"));
    wxTEST_DIALOG(click(open.save),
                  ExpectMessageBox("Can't save settings!", "Message", wxOK | wxICON_ERROR, wxOK));
    EXPECT_TRUE(damaged == fileBytes(hive)) << "the damaged registry was written";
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
