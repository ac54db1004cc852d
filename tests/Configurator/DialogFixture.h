#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include "Configurator/ConfiguratorDialog.h"
#include "EditorControls.h"
#include "support/TemporaryDirectory.h"

class wxButton;
namespace Quorvel {
class LinesetEditor;
class LinesetTable;
}  // namespace Quorvel

// A configurator dialog as the program shows it, with its controls found as a user
// finds them.
class OpenDialog {
public:
    explicit OpenDialog(Quorvel::SettingsLoader load = {});
    // Destroys the dialog if it is still there, without the closing questions.
    ~OpenDialog();

    // Not destroyed: the dialog decides at once, the toolkit deletes it later.
    bool isOpen() const;
    // Waits until the toolkit has deleted the destroyed dialog.
    bool waitUntilGone();

    // The "Name" column of every row.
    std::vector<std::string> names() const;
    std::optional<std::size_t> highlighted() const;
    // The labels of the dialog's enabled buttons, mnemonics left out, in the order
    // "+", "-", "Reset", "Save", "Close".
    std::vector<std::string> enabledButtons() const;
    // A user's click on a cell of the row (two quick clicks on one place would make a
    // double click), and the arrow key that moves the cursor.
    void clickRow(int row, int column = 1);
    void pressKey(int key);
    // Whether the editor shows the named lineset and is usable.
    bool editorShows(const std::string& name) const;
    bool editorCleared() const;

    wxWeakRef<Quorvel::ConfiguratorDialog> dialog;
    Quorvel::LinesetTable* table = nullptr;
    Quorvel::LinesetEditor* editor = nullptr;
    std::unique_ptr<EditorControls> controls;
    wxButton* add = nullptr;
    wxButton* remove = nullptr;
    wxButton* reset = nullptr;
    wxButton* save = nullptr;
    wxButton* close = nullptr;
};

// Each test has a Windows directory and a registry of its own, with a "wendrel.ini" of
// four named lines.
class DialogTest : public ::testing::Test {
protected:
    DialogTest();

    void writeIni(const std::string& text) const;
    static void store(const Quorvel::Settings& settings);
    static Quorvel::Settings stored();

    TemporaryDirectory temporary;
    const std::string& dir = temporary.path();
    const std::string hive = dir + "/registry.db";
};

// "wendrel.ini" text of the given lines: a section each with a "ChannelName" (or none
// when the name is empty) and a "Mode".
std::string iniText(const std::vector<std::pair<int, std::string>>& lines);
