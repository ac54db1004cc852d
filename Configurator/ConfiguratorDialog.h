#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <wx/dialog.h>

#include "Settings/LinesetSettings.h"
#include "Settings/Settings.h"

class wxButton;
class wxCloseEvent;
class wxGridEvent;

namespace Quorvel {

class LinesetEditor;
class LinesetTable;

// Where the dialog's settings come from: the registry, or a stand-in in tests.
using SettingsLoader = std::function<std::shared_ptr<Settings>()>;

// The defaults of a lineset added with "+".
LinesetSettings makeNewLineset();

// The configurator's one window: the table of linesets with "+" and "-" under it, the
// editor of the selected lineset beside it, and "&Reset", "&Save" and "&Close" along the
// bottom. Edits stay in memory until they are saved to the registry.
class ConfiguratorDialog : public wxDialog {
public:
    // Reads the channel names from "wendrel.ini" and the settings; when either fails it
    // says so in a message box and destroys itself, which ends the program.
    explicit ConfiguratorDialog(SettingsLoader load = SettingsLoader());
    ~ConfiguratorDialog() override;

    void updateButtons();
    void selectLineset(std::optional<std::size_t> index);
    // Writes the editor's values into the selected lineset; a value the editor refuses
    // throws RefusedValue and changes nothing. Values that a save would write as they were
    // leave the settings unmodified.
    void applyEditor();
    // applyEditor, with a refused value's message shown; false when it was refused.
    bool tryApplyEditor();
    // Replaces the settings by the registry's; failures pass to the caller.
    void reload();
    // Applies pending edits and saves the whole settings; failures pass to the caller.
    void save();
    // Asks about unapplied edits in the editor; false when the user cancels, or when the
    // edits were to be applied and were refused.
    bool confirmSaveCurrentLineset();

private:
    // GTK's controls and fonts make the layout wider and taller than a small screen: the
    // table's view and the editor's list of lines, which both scroll, give up what the
    // dialog lacks, so that it stays on the screen with all its buttons.
    void fitOnScreen();
    // Binds every handler of the dialog, or unbinds them all.
    void connectHandlers(bool connect);
    void onGridSelectCell(wxGridEvent& event);
    void onLinesetReset(wxEvent& event);
    void onLinesetApply(wxEvent& event);
    void onLinesetModified(wxEvent& event);
    void onSave(wxEvent& event);
    void onReset(wxEvent& event);
    void onAddLineset(wxEvent& event);
    void onDeleteLineset(wxEvent& event);
    void onCloseButton(wxEvent& event);
    void onCloseWindow(wxCloseEvent& event);

    SettingsLoader load;
    std::shared_ptr<Settings> settings;
    wxButton* resetButton = nullptr;
    wxButton* saveButton = nullptr;
    wxButton* closeButton = nullptr;
    wxButton* addButton = nullptr;
    wxButton* deleteButton = nullptr;
    LinesetTable* table = nullptr;
    LinesetEditor* editor = nullptr;
    bool modified = false;
    std::optional<std::size_t> selection;
};

}  // namespace Quorvel
