#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <wx/datetime.h>
#include <wx/panel.h>

#include "Settings/LinesetSettings.h"

class wxButton;
class wxCheckListBox;
class wxComboBox;
class wxComboCtrl;
class wxDateEvent;
class wxDatePickerCtrl;
class wxRadioButton;
class wxSpinCtrl;
class wxTextCtrl;
class wxTimePickerCtrl;

namespace Quorvel {

class CalendarDays;

// Sent by the editor to itself, synchronously, with itself as the event object:
// "&Apply" and "&Reset" were clicked, or the user changed a control.
wxDECLARE_EVENT(EVT_LINESET_APPLY, wxCommandEvent);
wxDECLARE_EVENT(EVT_LINESET_RESET, wxCommandEvent);
wxDECLARE_EVENT(EVT_LINESET_MODIFIED, wxCommandEvent);

// A value in the editor that the settings cannot take; what() is the message for the user.
class RefusedValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The panel in which one lineset is edited. It turns a lineset into the states of its
// controls and back, and keeps a flag telling whether the user changed anything since.
// It never touches the settings itself: its owner decides when a lineset is loaded into
// it and when its values are written back.
class LinesetEditor : public wxPanel {
public:
    LinesetEditor(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                  long style, const wxString& name);
    ~LinesetEditor() override;

    // One item per channel name, in order: item i stands for line i + 1.
    void setLineNames(const std::vector<std::string>& names);
    // Shows the lineset, clears the modified flag and enables the panel.
    void setLineset(const LinesetSettings& lineset);
    // Copies the controls into the lineset and clears the modified flag. A start time the
    // user did not change stays as it was shown, and line numbers without an item in the
    // list follow the checked ones. A value the settings cannot take throws RefusedValue
    // before anything is copied; the edits stay in the editor. A start date counts only
    // for a periodic schedule: for another, one the settings cannot take is dropped.
    void getLineset(LinesetSettings& lineset);
    // Resets every control, clears the modified flag and disables the panel.
    void clear();
    bool isModified() const;
    void setModified(bool value);
    // Enables the controls of the checked schedule mode and disables the others.
    void updateControls();
    // Makes the list of lines shorter by that many pixels, down to a few lines: it scrolls.
    void shortenLinesList(int pixels);

    virtual void requestApply();
    virtual void requestReset();

private:
    void onChange(wxEvent& event);
    void onStartDateText(wxCommandEvent& event);
    void onStartTimeChange(wxDateEvent& event);
    void onCalendarDay(const wxDateTime& day);
    void onApplyButton(wxCommandEvent& event);
    void onResetButton(wxCommandEvent& event);

    wxTextCtrl* nameText;
    wxComboBox* modeCombo;
    wxSpinCtrl* intervalHoursSpin;
    wxSpinCtrl* intervalMinutesSpin;
    wxSpinCtrl* intervalSecondsSpin;
    wxRadioButton* dailyRadio;
    wxSpinCtrl* dailyHourSpin;
    wxSpinCtrl* dailyMinuteSpin;
    wxRadioButton* weeklyRadio;
    wxSpinCtrl* weeklyHourSpin;
    wxSpinCtrl* weeklyMinuteSpin;
    wxComboBox* weekdayCombo;
    wxRadioButton* periodicRadio;
    wxSpinCtrl* periodicHoursSpin;
    wxSpinCtrl* periodicMinutesSpin;
    wxDatePickerCtrl* startDatePicker;
    wxTimePickerCtrl* startTimePicker;
    wxCheckListBox* linesList;
    wxButton* resetButton;
    wxButton* applyButton;
    bool modified;
    // GTK keeps one button of a radio group checked; checking this hidden one shows
    // "no schedule mode" for an invalid schedule and a cleared panel.
    wxRadioButton* noModeRadio;

    // The periodic start shown by setLineset (a special value included), and whether the
    // user changed its date or time since: an untouched start is applied as it was.
    boost::posix_time::ptime shownStart;
    bool startDateChanged = false;
    bool startTimeChanged = false;
    // The last date in the date picker that the settings can hold: the one shown by
    // setLineset, or chosen in the calendar, or typed and applied.
    boost::gregorian::date startDate;
    // The date typed last, read whole, if the settings can hold it; taken when applied.
    std::optional<boost::gregorian::date> typedDate;
    // The user's last date in the date picker is one the settings cannot hold, or typed
    // text that the picker reads only in part.
    bool startDateRefused = false;
    // The date the picker was given, or read from the user's text, or the day chosen in
    // its calendar.
    wxDateTime pickerDate;
    wxComboCtrl* startDateCombo = nullptr;
    // The days chosen in the picker's calendar.
    std::unique_ptr<CalendarDays> calendarDays;
    // Line numbers of the lineset shown that have no item in the list, in their order.
    std::vector<std::int32_t> unlistedLines;

    void sendEvent(wxEventType type);
    // Shows the start time in the pickers and takes it as the one to keep.
    void showStart(const boost::posix_time::ptime& start);
    // Puts the value in the date picker, which reports nothing of it.
    void showStartDate(const wxDateTime& value);
    // The start time to apply; throws RefusedValue for a periodic schedule's date the
    // settings cannot hold.
    boost::posix_time::ptime startToApply();
};

}  // namespace Quorvel
