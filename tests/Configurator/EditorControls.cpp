/*
 * Finds every control of a lineset editor panel once, at construction, and keeps raw pointers to
 * them for the tests. Combo boxes and spin controls are taken by their place in creation order,
 * while radio buttons and buttons are found by their labels. The mode helpers group those pointers
 * by schedule mode, and the other helpers read back the checked lines and the periodic start that
 * the pickers show.
 */
#include "EditorControls.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

#include "GuiTest.h"

EditorControls::EditorControls(wxWindow* editor)
{
    name = onlyControlOf<wxTextCtrl>(editor);
    // The fields below take combos and spins by index, so the indices must follow the panel's
    // creation order; for example, spins 3 and 4 are the daily hour and minute.
    const std::vector<wxComboBox*> combos = controlsOf<wxComboBox>(editor);
    const std::vector<wxSpinCtrl*> spins = controlsOf<wxSpinCtrl>(editor);
    // The counts are checked with EXPECT, not ASSERT, so the test goes on; with fewer controls
    // found, the at() calls below throw std::out_of_range.
    EXPECT_EQ(2u, combos.size());
    EXPECT_EQ(9u, spins.size());
    mode = combos.at(0);
    weekday = combos.at(1);
    hours = spins.at(0);
    minutes = spins.at(1);
    seconds = spins.at(2);
    dailyHour = spins.at(3);
    dailyMinute = spins.at(4);
    weeklyHour = spins.at(5);
    weeklyMinute = spins.at(6);
    periodicHours = spins.at(7);
    periodicMinutes = spins.at(8);
    daily = radioLabelled(editor, "Daily");
    weekly = radioLabelled(editor, "Weekly");
    periodic = radioLabelled(editor, "Periodic");
    startDate = onlyControlOf<wxDatePickerCtrl>(editor);
    startTime = onlyControlOf<wxTimePickerCtrl>(editor);
    lines = onlyControlOf<wxCheckListBox>(editor);
    // The labels are compared with their mnemonic marker included.
    apply = buttonLabelled(editor, "&Apply");
    reset = buttonLabelled(editor, "&Reset");
}

std::vector<wxWindow*> EditorControls::dailyControls() const
{
    return {dailyHour, dailyMinute};
}

std::vector<wxWindow*> EditorControls::weeklyControls() const
{
    return {weeklyHour, weeklyMinute, weekday};
}

std::vector<wxWindow*> EditorControls::periodicControls() const
{
    return {periodicHours, periodicMinutes, startDate, startTime};
}

std::vector<unsigned int> EditorControls::checkedLines() const
{
    std::vector<unsigned int> checked;
    // Indices come out in ascending order, and a list with nothing checked gives an empty vector.
    for (unsigned int item = 0; item < lines->GetCount(); ++item)
        if (lines->IsChecked(item))
            checked.push_back(item);
    return checked;
}

std::string EditorControls::shownStart() const
{
    // Reads the pickers' text fields rather than their values, so the result is the text a user
    // sees, joined with one space.
    return (textFieldOf(startDate)->GetValue() + " " + textFieldOf(startTime)->GetValue())
        .utf8_string();
}
