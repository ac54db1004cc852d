#include "Configurator/ConfiguratorDialog.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/grid.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include "Configurator/LineNames.h"
#include "Configurator/LinesetEditor.h"
#include "Configurator/LinesetTable.h"
#include "Settings/SettingsRegistry.h"

namespace Quorvel {

namespace {

const char* const saveFailedText = "Can't save settings!";

void showError(const char* text)
{
    wxMessageBox(text, "Message", wxOK | wxICON_ERROR, nullptr);
}

// A save that failed on a value the editor refused says why; any other failure is the
// registry's.
void showSaveError(const std::exception& error)
{
    showError(dynamic_cast<const RefusedValue*>(&error) ? error.what() : saveFailedText);
}

// Yes, No or Cancel.
int askSaveChanges(const char* question)
{
    return wxMessageBox(question, "Message", wxYES_NO | wxCANCEL | wxICON_EXCLAMATION, nullptr);
}

wxButton* button(wxWindow* parent, const char* label, const wxSize& size = wxDefaultSize,
                 long style = 0)
{
    return new wxButton(parent, wxID_ANY, label, wxDefaultPosition, size, style,
                        wxDefaultValidator, "button");
}

// GTK's button padding leaves no room for the label of a 30-pixel button; exact fit
// keeps the width and shows the label.
const long narrowButtonStyle = wxBU_EXACTFIT;

// Room for the window manager's frame and title bar, whose size is known only once the
// dialog is on the screen.
const wxSize windowFrame(8, 44);
const int smallestTableWidth = 100;

}  // namespace

LinesetSettings makeNewLineset()
{
    LinesetSettings lineset;
    lineset.name = "New lineset";
    lineset.lineMode = "continuous";
    lineset.interval = boost::posix_time::seconds(10);
    ScheduleSettings& schedule = lineset.schedule;
    schedule.mode = ScheduleSettings::Periodic;
    schedule.dailyHour = 0;
    schedule.dailyMinute = 0;
    schedule.weeklyHour = 0;
    schedule.weeklyMinute = 0;
    schedule.weeklyWeekday = 1;
    schedule.periodicHours = 0;
    schedule.periodicMinutes = 10;
    schedule.periodicStartTime =
        boost::posix_time::ptime(boost::gregorian::date(2000, 1, 1));
    return lineset;
}

ConfiguratorDialog::ConfiguratorDialog(SettingsLoader loader)
    : wxDialog(nullptr, wxID_ANY, "Quorvel service configurator", wxDefaultPosition,
               wxSize(640, 480), wxDEFAULT_DIALOG_STYLE, "dialog"),
      load(loader ? std::move(loader) : SettingsLoader(loadWholeSettings))
{
    std::vector<std::string> lineNames;
    try {
        lineNames = readLineNames();
    } catch (const std::exception&) {
        showError("Can't retrieve lines from wendrel.ini\nProgram will be terminated.");
        Destroy();
        return;
    }
    try {
        settings = load();
    } catch (const std::exception&) {
        showError("Can't load settings from registry.\nProgram will be terminated.");
        Destroy();
        return;
    }

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* mainRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(mainRow, 1, wxEXPAND | wxALL, 7);
    wxBoxSizer* leftColumn = new wxBoxSizer(wxVERTICAL);
    mainRow->Add(leftColumn, 0, wxEXPAND, 0);
    table = new LinesetTable(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS,
                             "grid");
    leftColumn->Add(table, 1, wxEXPAND | wxALL, 7);
    wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    leftColumn->Add(buttonRow, 0, wxEXPAND, 0);
    buttonRow->AddStretchSpacer(1);
    addButton = button(this, "+", wxSize(30, -1), narrowButtonStyle);
    buttonRow->Add(addButton, 0, wxALL, 7);
    deleteButton = button(this, "-", wxSize(30, -1), narrowButtonStyle);
    buttonRow->Add(deleteButton, 0, wxALL, 7);
    editor = new LinesetEditor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS,
                               "grid");
    mainRow->Add(editor, 0, wxEXPAND | wxLEFT, 7);
    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL,
                              "staticLine"),
             0, wxEXPAND, 0);
    wxBoxSizer* bottomRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(bottomRow, 0, wxEXPAND | wxALL, 7);
    resetButton = button(this, "&Reset");
    bottomRow->Add(resetButton, 0, wxALL, 7);
    bottomRow->AddStretchSpacer(1);
    saveButton = button(this, "&Save");
    bottomRow->Add(saveButton, 0, wxALL, 7);
    closeButton = button(this, "&Close");
    bottomRow->Add(closeButton, 0, wxALL, 7);

    connectHandlers(true);

    SetSizerAndFit(top);
    fitOnScreen();
    editor->setLineNames(lineNames);
    reload();
}

ConfiguratorDialog::~ConfiguratorDialog()
{
    // The toolkit's part of the destruction still moves the focus, which commits text
    // typed into a spin control; the change it reports must not reach this dialog once
    // its own part is gone.
    if (editor)
        connectHandlers(false);
    selection.reset();
    settings.reset();
}

void ConfiguratorDialog::fitOnScreen()
{
    // The toolkit clips a window larger than the screen; the layout's own minimum is
    // what the dialog would need.
    const wxSize needed = ClientToWindowSize(GetSizer()->GetMinSize());
    const wxSize excess = needed + windowFrame - wxDisplay(this).GetClientArea().GetSize();
    if (excess.x <= 0 && excess.y <= 0)
        return;
    if (excess.x > 0) {
        const wxSize view = table->GetMinSize();
        table->SetMinSize(wxSize(std::max(smallestTableWidth, view.x - excess.x), view.y));
    }
    if (excess.y > 0)
        editor->shortenLinesList(excess.y);
    GetSizer()->SetSizeHints(this);
}

void ConfiguratorDialog::connectHandlers(bool connect)
{
    const auto link = [this, connect](wxEvtHandler* source, const auto& type, auto handler) {
        if (connect)
            source->Bind(type, handler, this);
        else
            source->Unbind(type, handler, this);
    };
    link(table, wxEVT_GRID_SELECT_CELL, &ConfiguratorDialog::onGridSelectCell);
    link(editor, EVT_LINESET_RESET, &ConfiguratorDialog::onLinesetReset);
    link(editor, EVT_LINESET_APPLY, &ConfiguratorDialog::onLinesetApply);
    link(editor, EVT_LINESET_MODIFIED, &ConfiguratorDialog::onLinesetModified);
    link(saveButton, wxEVT_BUTTON, &ConfiguratorDialog::onSave);
    link(resetButton, wxEVT_BUTTON, &ConfiguratorDialog::onReset);
    link(addButton, wxEVT_BUTTON, &ConfiguratorDialog::onAddLineset);
    link(deleteButton, wxEVT_BUTTON, &ConfiguratorDialog::onDeleteLineset);
    link(closeButton, wxEVT_BUTTON, &ConfiguratorDialog::onCloseButton);
    link(this, wxEVT_CLOSE_WINDOW, &ConfiguratorDialog::onCloseWindow);
}

void ConfiguratorDialog::updateButtons()
{
    const bool changed = modified || editor->isModified();
    saveButton->Enable(changed);
    resetButton->Enable(changed);
    deleteButton->Enable(!settings->linesets.empty());
}

void ConfiguratorDialog::selectLineset(std::optional<std::size_t> index)
{
    if (index) {
        editor->setLineset(settings->linesets[*index]);
        selection = index;
    } else {
        editor->clear();
        selection.reset();
    }
    // The edits of the lineset shown before are gone: Save and the closing question
    // follow what is left.
    updateButtons();
}

void ConfiguratorDialog::applyEditor()
{
    if (!selection)
        return;
    LinesetSettings& lineset = settings->linesets[*selection];
    const LinesetSettings before = lineset;
    editor->getLineset(lineset);
    // The editor writes every field, those of the schedule modes not chosen too, and a
    // save writes them all: only a lineset that would be saved as it was leaves nothing
    // to save.
    if (sameStoredValues(lineset, before))
        return;
    modified = true;
    table->setSettings(*settings);
}

void ConfiguratorDialog::reload()
{
    settings = load();
    table->setSettings(*settings);
    if (!settings->linesets.empty()) {
        table->selectRow(0);
        selectLineset(0);
    } else {
        selectLineset(std::nullopt);
    }
    modified = false;
    updateButtons();
}

void ConfiguratorDialog::save()
{
    if (editor->isModified())
        applyEditor();
    saveSettings(settings);
    modified = false;
}

bool ConfiguratorDialog::tryApplyEditor()
{
    try {
        applyEditor();
        return true;
    } catch (const RefusedValue& refused) {
        showError(refused.what());
        return false;
    }
}

bool ConfiguratorDialog::confirmSaveCurrentLineset()
{
    if (!editor->isModified())
        return true;
    switch (askSaveChanges("Do you want to save changes in the current lineset?")) {
    case wxYES:
        return tryApplyEditor();
    case wxCANCEL:
        return false;
    default:
        return true;  // No: the edits go when the next lineset is shown
    }
}

void ConfiguratorDialog::onGridSelectCell(wxGridEvent& event)
{
    // The toolkit highlights a clicked row before it reports the cursor change.
    const std::optional<std::size_t> row = table->getSelectedRow();
    if (row == selection)
        return;
    if (confirmSaveCurrentLineset()) {
        selectLineset(row);
        return;
    }
    // Cancelled: highlight and cursor stay with the lineset in the editor, so that "-"
    // deletes what the editor shows and another click on that row asks again.
    event.Veto();
    if (selection)
        table->selectRow(static_cast<int>(*selection));
}

void ConfiguratorDialog::onLinesetReset(wxEvent&)
{
    if (selection)
        editor->setLineset(settings->linesets[*selection]);
    updateButtons();
}

void ConfiguratorDialog::onLinesetApply(wxEvent&)
{
    tryApplyEditor();
    updateButtons();
}

void ConfiguratorDialog::onLinesetModified(wxEvent&)
{
    updateButtons();
}

void ConfiguratorDialog::onSave(wxEvent&)
{
    try {
        save();
        updateButtons();
    } catch (const std::exception& error) {
        showSaveError(error);
    }
}

void ConfiguratorDialog::onReset(wxEvent&)
{
    if (wxMessageBox("Are you sure to reload everything?", "Quorvel configurator",
                     wxYES_NO | wxICON_EXCLAMATION, nullptr) != wxYES)
        return;
    // The registry may be held locked by another client longer than the load waits; a
    // failed reload changes nothing, so the edits stay for a later save or reset.
    try {
        reload();
    } catch (const std::exception&) {
        wxMessageBox("Can't load settings from registry.", "Message", wxOK | wxICON_ERROR, nullptr);
    }
}

void ConfiguratorDialog::onAddLineset(wxEvent&)
{
    if (!confirmSaveCurrentLineset())
        return;
    settings->linesets.push_back(makeNewLineset());
    modified = true;
    table->setSettings(*settings);
    const std::size_t last = settings->linesets.size() - 1;
    table->selectRow(static_cast<int>(last));
    selectLineset(last);
    updateButtons();
}

void ConfiguratorDialog::onDeleteLineset(wxEvent&)
{
    const std::optional<std::size_t> row = table->getSelectedRow();
    if (!row)
        return;
    settings->linesets.erase(settings->linesets.begin() +
                             static_cast<std::ptrdiff_t>(*row));
    modified = true;
    table->setSettings(*settings);
    if (!settings->linesets.empty()) {
        const std::size_t next = std::min(*row, settings->linesets.size() - 1);
        table->selectRow(static_cast<int>(next));
        selectLineset(next);
    } else {
        selectLineset(std::nullopt);
    }
    updateButtons();
}

void ConfiguratorDialog::onCloseButton(wxEvent&)
{
    Close(false);
}

void ConfiguratorDialog::onCloseWindow(wxCloseEvent& event)
{
    if (modified || editor->isModified()) {
        switch (askSaveChanges("Do you want to save changes before exiting?")) {
        case wxYES:
            try {
                save();
            } catch (const std::exception& error) {
                showSaveError(error);
                event.Veto();
                return;
            }
            break;
        case wxCANCEL:
            event.Veto();
            return;
        default:
            break;
        }
    }
    Destroy();
}

}  // namespace Quorvel
