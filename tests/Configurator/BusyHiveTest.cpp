// The dialog started while another client holds the registry locked.
#include <memory>
#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include <gtest/gtest.h>

#include "DialogFixture.h"
#include "GuiTest.h"
#include "SampleLinesets.h"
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

}  // namespace
