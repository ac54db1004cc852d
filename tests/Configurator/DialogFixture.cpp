/*
 * Drives a ConfiguratorDialog in tests the way a user would. OpenDialog builds the dialog, finds
 * its table, editor and five buttons by type and label, and shows it. On destruction it destroys
 * the dialog and waits for the toolkit to delete it. DialogTest points WINDIR and QUORVEL_REGISTRY
 * at the test's temporary directory and writes a four-line wendrel.ini before each test, and store
 * and stored go through the settings registry.
 */
#include "DialogFixture.h"

#include <cstdlib>
#include <fstream>

#include <boost/format.hpp>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "Configurator/LinesetEditor.h"
#include "Configurator/LinesetTable.h"
#include "GuiTest.h"
#include "Settings/SettingsRegistry.h"

using namespace Quorvel;

OpenDialog::OpenDialog(SettingsLoader load) : dialog(new ConfiguratorDialog(std::move(load)))
{
    // With no children the lookups are skipped, so every control member stays null.
    if (dialog->GetChildren().empty())
        return;  // it failed to start and destroyed itself
    table = onlyControlOf<LinesetTable>(dialog);
    editor = onlyControlOf<LinesetEditor>(dialog);
    controls = std::make_unique<EditorControls>(editor);
    add = buttonLabelled(dialog, "+");
    remove = buttonLabelled(dialog, "-");
    reset = buttonLabelled(dialog, "&Reset");
    save = buttonLabelled(dialog, "&Save");
    close = buttonLabelled(dialog, "&Close");
    showForInput(dialog);
}

OpenDialog::~OpenDialog()
{
    if (dialog)
        dialog->Destroy();
    EXPECT_TRUE(waitUntilGone());
}

bool OpenDialog::isOpen() const
{
    // After Destroy the window lives on until the toolkit deletes it, so this reports closed as
    // soon as deletion is scheduled, while dialog is still non-null.
    return dialog && !wxTheApp->IsScheduledForDestruction(dialog.get());
}

bool OpenDialog::waitUntilGone()
{
    // dialog is a weak reference, so it turns null only when the window is really deleted.
    return waitUntil([&] { return !dialog; });
}

std::vector<std::string> OpenDialog::names() const
{
    std::vector<std::string> names;
    for (int row = 0; row < table->GetNumberRows(); ++row)
        names.push_back(table->GetCellValue(row, 0).utf8_string());
    return names;
}

std::vector<std::string> OpenDialog::enabledButtons() const
{
    std::vector<std::string> enabled;
    for (wxButton* button : {add, remove, reset, save, close})
        if (button->IsEnabled())
            enabled.push_back(button->GetLabelText().utf8_string());
    return enabled;
}

std::optional<std::size_t> OpenDialog::highlighted() const
{
    return table->getSelectedRow();
}

void OpenDialog::clickRow(int row, int column)
{
    // The button's release comes after the press and all that the dialog made of it.
    wxWindow* grid = table->GetGridWindow();
    bool released = false;
    // Skip lets the grid handle the release as usual after the flag is set.
    auto onRelease = [&](wxMouseEvent& event) {
        released = true;
        event.Skip();
    };
    grid->Bind(wxEVT_LEFT_UP, onRelease);
    const wxRect cell = table->CellToRect(row, column);
    // Aims 5 pixels inside the cell's left edge at half its height, in scrolled coordinates: a
    // cell at (100,40), 20 high and unscrolled, is clicked at (105,50).
    clickAt(grid, table->CalcScrolledPosition(cell.GetPosition()) + wxPoint(5, cell.height / 2));
    const bool arrived = waitUntil([&] { return released; });
    grid->Unbind(wxEVT_LEFT_UP, onRelease);
    ASSERT_TRUE(arrived) << "the click on row " << row << " did not arrive";
}

void OpenDialog::pressKey(int key)
{
    table->SetFocus();
    // The simulated key goes to the focused window, which may be the grid's own child window.
    ASSERT_TRUE(waitUntil([&] {
        const wxWindow* focus = wxWindow::FindFocus();
        return focus && (focus == table || focus->GetParent() == table);
    }));
    // A key that cannot move the cursor, such as up on the first row, fails the assertion below.
    const int before = table->GetGridCursorRow();
    wxUIActionSimulator().Char(key);
    ASSERT_TRUE(waitUntil([&] { return table->GetGridCursorRow() != before; }))
        << "the key did not move the cursor";
}

bool OpenDialog::editorShows(const std::string& name) const
{
    return editor->IsEnabled() && controls->name->GetValue().utf8_string() == name;
}

bool OpenDialog::editorCleared() const
{
    return !editor->IsEnabled() && controls->name->GetValue() == "<none>";
}

DialogTest::DialogTest()
{
    ::setenv("WINDIR", dir.c_str(), 1);
    ::setenv("QUORVEL_REGISTRY", hive.c_str(), 1);
    writeIni(iniText({{1, "Studio A"}, {2, "Studio B"}, {3, "Phone-in"}, {4, "Newsroom"}}));
}

void DialogTest::writeIni(const std::string& text) const
{
    std::ofstream(dir + "/wendrel.ini", std::ios::binary) << text;
}

void DialogTest::store(const Settings& settings)
{
    saveSettings(std::make_shared<Settings>(settings));
}

Settings DialogTest::stored()
{
    return *loadSettings();
}

std::string iniText(const std::vector<std::pair<int, std::string>>& lines)
{
    std::string text = "; recording lines\r\n";
    for (const auto& [line, name] : lines) {
        text += boost::str(boost::format("[Line%02d]\r\n") % line);
        if (!name.empty())
            text += "ChannelName=" + name + "\r\n";
        text += "Mode=vox\r\n\r\n";
    }
    return text;
}
