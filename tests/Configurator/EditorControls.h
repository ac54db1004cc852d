#pragma once

#include <string>
#include <vector>

class wxButton;
class wxCheckListBox;
class wxComboBox;
class wxDatePickerCtrl;
class wxRadioButton;
class wxSpinCtrl;
class wxTextCtrl;
class wxTimePickerCtrl;
class wxWindow;

// The controls of a lineset editor, found by type and creation order as a user finds
// them by their place in the panel.
struct EditorControls {
    explicit EditorControls(wxWindow* editor);

    wxTextCtrl* name;
    wxComboBox* mode;
    wxSpinCtrl* hours;
    wxSpinCtrl* minutes;
    wxSpinCtrl* seconds;
    wxRadioButton* daily;
    wxSpinCtrl* dailyHour;
    wxSpinCtrl* dailyMinute;
    wxRadioButton* weekly;
    wxSpinCtrl* weeklyHour;
    wxSpinCtrl* weeklyMinute;
    wxComboBox* weekday;
    wxRadioButton* periodic;
    wxSpinCtrl* periodicHours;
    wxSpinCtrl* periodicMinutes;
    wxDatePickerCtrl* startDate;
    wxTimePickerCtrl* startTime;
    wxCheckListBox* lines;
    wxButton* apply;
    wxButton* reset;

    // The controls of each schedule mode.
    std::vector<wxWindow*> dailyControls() const;
    std::vector<wxWindow*> weeklyControls() const;
    std::vector<wxWindow*> periodicControls() const;
    std::vector<unsigned int> checkedLines() const;
    // The periodic start as the pickers show it, e.g. "06/15/1965 12:00:00".
    std::string shownStart() const;
};
