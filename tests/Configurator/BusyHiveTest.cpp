// The dialog started while another client holds the registry locked.
#include <memory>

#include <gtest/gtest.h>

#include "DialogFixture.h"
#include "GuiTest.h"
#include "SampleLinesets.h"
#include "support/HiveLock.h"

namespace {

using BusyHiveTest = DialogTest;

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

}  // namespace
