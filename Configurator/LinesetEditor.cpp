#include "Configurator/LinesetEditor.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>
#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/checklst.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>
#include <wx/uilocale.h>

#include "Configurator/CalendarDays.h"
#include "Configurator/WindowTree.h"

namespace Quorvel {

wxDEFINE_EVENT(EVT_LINESET_APPLY, wxCommandEvent);
wxDEFINE_EVENT(EVT_LINESET_RESET, wxCommandEvent);
wxDEFINE_EVENT(EVT_LINESET_MODIFIED, wxCommandEvent);

namespace {

const long labelAlign = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
const int smallestListHeight = 100;

wxStaticText* label(wxWindow* parent, const char* text, long style = 0)
{
    return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, style,
                            "staticText");
}

wxSpinCtrl* spin(wxWindow* parent, int width)
{
    return new wxSpinCtrl(parent, wxID_ANY, "0", wxDefaultPosition, wxSize(width, -1),
                          wxSP_ARROW_KEYS | wxALIGN_RIGHT, 0, 100, 0, "wxSpinCtrl");
}

// GTK draws its controls wider than the layout's pixel sizes allow for their text (a spin
// control as a text field with two wide buttons); such a control gets the width the
// toolkit needs instead.
void growToBestWidth(wxWindow* control)
{
    control->InvalidateBestSize();
    const wxSize needed = control->GetBestSize();
    if (needed.x > control->GetSize().x)
        control->SetInitialSize(wxSize(needed.x, -1));
}

void setRange(wxSpinCtrl* spin, int maximum)
{
    spin->SetRange(0, maximum);
    growToBestWidth(spin);
}

wxRadioButton* radio(wxWindow* parent, const wxString& text)
{
    return new wxRadioButton(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "radioButton");
}

wxButton* button(wxWindow* parent, const char* text)
{
    return new wxButton(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                        wxDefaultValidator, "button");
}

// The settings' date-times hold the dates from 1400-01-01 to 9999-12-31. The date picker
// is given no range: with one, its calendar turns a click on a day past an end into
// another day, and a typed date it refuses leaves no trace once the date it holds is
// typed again. It takes any date; applying refuses one outside these.
const boost::gregorian::date firstDate(boost::date_time::min_date_time);
const boost::gregorian::date lastDate(boost::date_time::max_date_time);
const boost::gregorian::date epochDate(1970, 1, 1);
const std::int64_t secondsPerDay = 86400;

// The toolkit breaks its date-times down into the calendar fields its pickers show with
// the C runtime's local time, summer time included, only between 1970 and 2038, and with
// the zone's standard offset alone outside them; its mktime-based setters draw the line
// by the year instead. A wall-clock time passed to a picker through local time can
// therefore come back shifted by the summer time, or by a day. Values for the pickers are
// made and read here through the fields the toolkit itself shows, in plain calendar
// arithmetic.

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, for any year.
std::int64_t dayNumber(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t dayNumber(const boost::gregorian::date& date)
{
    return (date - epochDate).days();
}

// The fields the toolkit shows for a value, as seconds from 1970-01-01 00:00:00.
std::int64_t shownSeconds(const wxDateTime& value)
{
    const wxDateTime::Tm fields = value.GetTm();
    return dayNumber(fields.year, fields.mon + 1, fields.mday) * secondsPerDay +
           fields.hour * 3600 + fields.min * 60 + fields.sec;
}

// The value the toolkit shows as the given fields, found by moving a first guess by what
// it shows too much or too little. A time skipped by a change of the clocks is never
// shown; it ends near it.
wxDateTime showing(std::int64_t fields)
{
    wxDateTime value(wxLongLong(fields) * 1000);
    for (int step = 0; step < 3; ++step) {
        const std::int64_t miss = fields - shownSeconds(value);
        if (miss == 0)
            break;
        value = wxDateTime(value.GetValue() + wxLongLong(miss) * 1000);
    }
    return value;
}

// Noon of the date: no change of the clocks moves it to another day.
wxDateTime datePickerValue(const boost::gregorian::date& date)
{
    return showing(dayNumber(date) * secondsPerDay + secondsPerDay / 2);
}

// The time of day on a day before 1970, for which the toolkit uses the standard offset
// alone: every time of day exists there, the hour the clocks skip on the start's own date
// too, and the picker's arrows and typed digits keep to that day.
wxDateTime timePickerValue(const boost::posix_time::time_duration& time)
{
    static const std::int64_t day = dayNumber(boost::gregorian::date(1900, 1, 1));
    return showing(day * secondsPerDay + time.total_seconds());
}

// The date the picker shows. The picker holds the midnight that begins it, made by the
// toolkit's setter, which its breakdown near 1970 and 2038 shows up to a summer time
// earlier or later: the nearest midnight is the date's. None for a date the settings
// cannot hold.
std::optional<boost::gregorian::date> datePickerDate(const wxDateTime& value)
{
    const std::int64_t seconds = shownSeconds(value) + secondsPerDay / 2;
    const std::int64_t day = seconds / secondsPerDay - (seconds % secondsPerDay < 0 ? 1 : 0);
    if (day < dayNumber(firstDate) || day > dayNumber(lastDate))
        return std::nullopt;
    return epochDate + boost::gregorian::days(day);
}

boost::posix_time::time_duration timePickerTime(const wxDateTime& value)
{
    const wxDateTime::Tm fields = value.GetTm();
    return boost::posix_time::time_duration(fields.hour, fields.min, fields.sec);
}

// What the pickers show for a start time: a special value, which has no fields, shows
// as the epoch in local time.
boost::posix_time::ptime shownFields(const boost::posix_time::ptime& start)
{
    if (!start.is_special())
        return start;
    return boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(
        boost::posix_time::ptime(epochDate));
}

// The format in which the date picker shows and reads its date: the locale's short date
// with the century, as the picker makes it.
wxString pickerFormat()
{
    wxString format = wxUILocale::GetCurrent().GetInfo(wxLOCALE_SHORT_DATE_FMT);
    format.Replace("%y", "%Y");
    return format;
}

// A date as the date picker shows it in the program's "C" locale.
std::string pickerText(const boost::gregorian::date& date)
{
    return boost::str(boost::format("%02d/%02d/%04d") % date.month().as_number() % date.day() %
                      date.year());
}

std::string refusedDateText()
{
    return "Can't apply the start date: choose a date from " + pickerText(firstDate) + " to " +
           pickerText(lastDate) + ".";
}

// Windows-1252's characters for the bytes 0x80 to 0x9F. The five bytes it leaves
// undefined keep their Latin-1 meaning, a C1 control, as every byte outside this range
// does.
const wchar_t windows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Well-formed UTF-8 only: no overlong forms, no encoded surrogates (U+D800 to U+DFFF),
// nothing above U+10FFFF. The toolkit's own conversion lets such sequences through, and
// the text then shows as nothing or as boxes.
bool isUtf8(const std::string& bytes)
{
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    const auto at = [&](std::size_t index) {
        return index < size ? static_cast<unsigned char>(bytes[index]) : 0u;
    };
    const auto continuation = [](unsigned byte) { return byte >= 0x80 && byte <= 0xBF; };
    while (i < size) {
        const unsigned lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;  // overlong below U+0800
            else if (lead == 0xED)
                high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;  // overlong below U+10000
            else if (lead == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            return false;  // a continuation byte, C0, C1 or F5 to FF
        }
        if (at(i + 1) < low || at(i + 1) > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!continuation(at(i + k)))
                return false;
        i += length;
    }
    return true;
}

// A channel name as the recording application wrote it: UTF-8, or where it is not valid
// UTF-8 the Windows code page of Western Europe, in which a Windows program writes
// quotes, dashes and the euro sign. The program runs in the "C" locale, so the C
// library's conversion would turn every byte from 0x80 up into an empty name.
wxString channelName(const std::string& bytes)
{
    if (isUtf8(bytes))
        return wxString::FromUTF8(bytes.data(), bytes.size());
    wxString name;
    name.reserve(bytes.size());
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        name += wxUniChar(byte >= 0x80 && byte < 0xA0 ? windows1252[byte - 0x80] : byte);
    }
    return name;
}

}  // namespace

LinesetEditor::LinesetEditor(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style, const wxString& name)
    : wxPanel(parent, id, pos, size, style, name), modified(false)
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticBox* box1 = new wxStaticBox(this, wxID_ANY, "Lineset", wxDefaultPosition,
                                        wxDefaultSize, 0, "groupBox");
    wxStaticBoxSizer* boxSizer1 = new wxStaticBoxSizer(box1, wxVERTICAL);
    top->Add(boxSizer1, 0, wxEXPAND, 0);
    wxBoxSizer* inner = new wxBoxSizer(wxVERTICAL);
    boxSizer1->Add(inner, 0, wxEXPAND | wxALL, 10);
    wxFlexGridSizer* grid1 = new wxFlexGridSizer(2, 10, 10);
    grid1->AddGrowableCol(1, 3);
    inner->Add(grid1, 1, wxEXPAND, 0);

    grid1->Add(label(box1, "Name:"), 0, labelAlign, 0);
    nameText = new wxTextCtrl(box1, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              0, wxDefaultValidator, "text");
    grid1->Add(nameText, 1, wxEXPAND, 0);

    grid1->Add(label(box1, "Mode:"), 0, labelAlign, 0);
    const wxString modes[] = {"disable", "continuous", "vox"};
    modeCombo = new wxComboBox(box1, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               WXSIZEOF(modes), modes, 0, wxDefaultValidator, "comboBox");
    grid1->Add(modeCombo, 1, wxEXPAND, 0);

    grid1->Add(label(box1, "Duration:"), 0, labelAlign, 0);
    wxBoxSizer* durationRow = new wxBoxSizer(wxHORIZONTAL);
    grid1->Add(durationRow, 1, wxALIGN_CENTER_VERTICAL, 0);
    intervalHoursSpin = spin(box1, 60);
    durationRow->Add(intervalHoursSpin, 0, wxALIGN_CENTER_VERTICAL, 0);
    durationRow->Add(label(box1, "hr, "), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    intervalMinutesSpin = spin(box1, 60);
    durationRow->Add(intervalMinutesSpin, 0, wxALIGN_CENTER_VERTICAL, 0);
    durationRow->Add(label(box1, "min, "), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    intervalSecondsSpin = spin(box1, 60);
    durationRow->Add(intervalSecondsSpin, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    durationRow->Add(label(box1, "sec."), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    durationRow->AddStretchSpacer(1);

    wxStaticBox* box2 = new wxStaticBox(box1, wxID_ANY, "Schedule", wxDefaultPosition,
                                        wxDefaultSize, 0, "groupBox");
    wxStaticBoxSizer* boxSizer2 = new wxStaticBoxSizer(box2, wxHORIZONTAL);
    inner->Add(boxSizer2, 0, wxEXPAND | wxTOP, 15);
    wxFlexGridSizer* grid2 = new wxFlexGridSizer(2, 3, 10);
    boxSizer2->Add(grid2, 0, wxALL, 7);

    dailyRadio = radio(box2, "Daily");
    grid2->Add(dailyRadio, 0, wxALIGN_CENTER_VERTICAL, 0);
    wxFlexGridSizer* dailyGrid = new wxFlexGridSizer(4, 1, 7);
    grid2->Add(dailyGrid, 0, wxALIGN_CENTER_VERTICAL, 0);
    dailyGrid->Add(label(box2, "Hour:"), 0, wxALIGN_CENTER_VERTICAL, 0);
    dailyHourSpin = spin(box2, 70);
    dailyGrid->Add(dailyHourSpin, 0, wxALIGN_CENTER_VERTICAL, 0);
    dailyGrid->Add(label(box2, "Minute:"), 0, wxALIGN_CENTER_VERTICAL, 0);
    dailyMinuteSpin = spin(box2, 70);
    dailyGrid->Add(dailyMinuteSpin, 0, wxALIGN_CENTER_VERTICAL, 0);

    weeklyRadio = radio(box2, "Weekly");
    grid2->Add(weeklyRadio, 0, wxALIGN_CENTER_VERTICAL, 0);
    wxFlexGridSizer* weeklyGrid = new wxFlexGridSizer(4, 2, 7);
    grid2->Add(weeklyGrid, 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
    weeklyGrid->Add(label(box2, "Hour:"), 0, labelAlign, 0);
    weeklyHourSpin = spin(box2, 70);
    weeklyGrid->Add(weeklyHourSpin, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL, 0);
    weeklyGrid->Add(label(box2, "Minute:"), 0, labelAlign, 0);
    weeklyMinuteSpin = spin(box2, 70);
    weeklyGrid->Add(weeklyMinuteSpin, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL, 0);
    weeklyGrid->Add(label(box2, "Weekday:"), 0, labelAlign | wxTOP, 5);
    const wxString weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
    weekdayCombo = new wxComboBox(box2, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                  wxSize(100, -1), WXSIZEOF(weekdays), weekdays, wxCB_READONLY,
                                  wxDefaultValidator, "comboBox");
    growToBestWidth(weekdayCombo);  // room for "Wednesday"
    weeklyGrid->Add(weekdayCombo, 0, wxALIGN_CENTER_VERTICAL | wxTOP, 5);
    weeklyGrid->AddSpacer(0);
    weeklyGrid->AddSpacer(0);

    periodicRadio = radio(box2, "Periodic");
    grid2->Add(periodicRadio, 0, wxALIGN_CENTER_VERTICAL, 0);
    wxFlexGridSizer* periodicGrid = new wxFlexGridSizer(4, 2, 7);
    grid2->Add(periodicGrid, 0, wxALIGN_CENTER_VERTICAL, 0);
    periodicGrid->Add(label(box2, "Hours:"), 0, labelAlign, 0);
    periodicHoursSpin = spin(box2, 70);
    periodicGrid->Add(periodicHoursSpin, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL, 0);
    periodicGrid->Add(label(box2, "Minutes:", wxALIGN_RIGHT), 0, labelAlign, 0);
    periodicMinutesSpin = spin(box2, 70);
    periodicGrid->Add(periodicMinutesSpin, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL, 0);
    periodicGrid->Add(label(box2, "From date:"), 0, labelAlign | wxTOP, 5);
    startDatePicker = new wxDatePickerCtrl(box2, wxID_ANY, wxDefaultDateTime, wxDefaultPosition,
                                           wxDefaultSize, wxDP_SHOWCENTURY, wxDefaultValidator,
                                           "datectrl");
    periodicGrid->Add(startDatePicker, 0, wxALIGN_CENTER_VERTICAL | wxTOP, 5);
    periodicGrid->Add(label(box2, "and time:"), 0, labelAlign | wxTOP, 5);
    startTimePicker = new wxTimePickerCtrl(box2, wxID_ANY, wxDefaultDateTime, wxDefaultPosition,
                                           wxDefaultSize, 0, wxDefaultValidator, "timectrl");
    periodicGrid->Add(startTimePicker, 0, wxALIGN_CENTER_VERTICAL | wxTOP, 5);

    // Joins the group of the three buttons above; never shown and in no sizer.
    noModeRadio = radio(box2, wxEmptyString);
    noModeRadio->Hide();

    wxStaticBox* box3 = new wxStaticBox(box1, wxID_ANY, "Lines", wxDefaultPosition,
                                        wxDefaultSize, 0, "groupBox");
    wxStaticBoxSizer* boxSizer3 = new wxStaticBoxSizer(box3, wxVERTICAL);
    inner->Add(boxSizer3, 0, wxEXPAND | wxTOP, 7);
    linesList = new wxCheckListBox(box3, wxID_ANY, wxDefaultPosition, wxSize(200, 200), 0,
                                   nullptr, 0, wxDefaultValidator, "listBox");
    boxSizer3->Add(linesList, 1, wxEXPAND | wxALL, 7);

    wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    inner->Add(buttonRow, 0, wxEXPAND | wxTOP, 7);
    buttonRow->AddStretchSpacer(1);
    applyButton = button(box1, "&Apply");
    buttonRow->Add(applyButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 7);
    resetButton = button(box1, "&Reset");
    buttonRow->Add(resetButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 7);

    setRange(intervalHoursSpin, 100000);
    setRange(intervalMinutesSpin, 100000);
    setRange(intervalSecondsSpin, 100000);
    setRange(dailyHourSpin, 23);
    setRange(weeklyHourSpin, 23);
    setRange(dailyMinuteSpin, 59);
    setRange(weeklyMinuteSpin, 59);
    setRange(periodicHoursSpin, 100);
    setRange(periodicMinutesSpin, 100);

    applyButton->Bind(wxEVT_BUTTON, &LinesetEditor::onApplyButton, this);
    resetButton->Bind(wxEVT_BUTTON, &LinesetEditor::onResetButton, this);
    nameText->Bind(wxEVT_TEXT, &LinesetEditor::onChange, this);
    modeCombo->Bind(wxEVT_TEXT, &LinesetEditor::onChange, this);
    // GTK reports a spin control's value only once the control loses the focus, but its
    // text at every key and arrow click, and the value is read from that text: the text
    // event is the one change event of a spin control, typed or by the arrows.
    for (wxSpinCtrl* control : {intervalHoursSpin, intervalMinutesSpin, intervalSecondsSpin})
        control->Bind(wxEVT_TEXT, &LinesetEditor::onChange, this);
    for (wxRadioButton* control : {dailyRadio, weeklyRadio, periodicRadio})
        control->Bind(wxEVT_RADIOBUTTON, &LinesetEditor::onChange, this);
    for (wxSpinCtrl* control : {dailyHourSpin, dailyMinuteSpin, weeklyHourSpin, weeklyMinuteSpin})
        control->Bind(wxEVT_TEXT, &LinesetEditor::onChange, this);
    weekdayCombo->Bind(wxEVT_COMBOBOX, &LinesetEditor::onChange, this);
    for (wxSpinCtrl* control : {periodicHoursSpin, periodicMinutesSpin})
        control->Bind(wxEVT_TEXT, &LinesetEditor::onChange, this);
    // The picker reports a date it reads from typed text also when it read only a part of
    // the text, and a day of its calendar only when it differs from the last: the editor
    // reads the typed text itself, and takes the calendar's days from the calendar.
    startDatePicker->Bind(wxEVT_TEXT, &LinesetEditor::onStartDateText, this);
    // The picker's calendar drops down from a combo control of its own.
    startDateCombo = descendantOf<wxComboCtrl>(startDatePicker);
    if (wxCalendarCtrl* calendar = descendantOf<wxCalendarCtrl>(startDatePicker))
        calendarDays = std::make_unique<CalendarDays>(
            calendar, [this](const wxDateTime& day) { onCalendarDay(day); });
    startTimePicker->Bind(wxEVT_TIME_CHANGED, &LinesetEditor::onStartTimeChange, this);
    linesList->Bind(wxEVT_CHECKLISTBOX, &LinesetEditor::onChange, this);

    clear();
}

LinesetEditor::~LinesetEditor() = default;

void LinesetEditor::setLineNames(const std::vector<std::string>& names)
{
    linesList->Clear();
    for (const std::string& name : names)
        linesList->Append(channelName(name));
}

void LinesetEditor::setLineset(const LinesetSettings& lineset)
{
    wxEventBlocker blocker(this);

    nameText->SetValue(wxString::FromUTF8(lineset.name));
    modeCombo->SetValue(wxString::FromUTF8(lineset.lineMode));

    const std::int64_t d = lineset.interval.total_microseconds();
    intervalHoursSpin->SetValue(static_cast<int>(d / 3600000000LL));
    intervalMinutesSpin->SetValue(static_cast<int>(d / 60000000LL % 60));
    intervalSecondsSpin->SetValue(static_cast<int>(d / 1000000LL % 60));

    const ScheduleSettings& schedule = lineset.schedule;
    switch (schedule.mode) {
    case ScheduleSettings::Daily:
        dailyRadio->SetValue(true);
        break;
    case ScheduleSettings::Weekly:
        weeklyRadio->SetValue(true);
        break;
    case ScheduleSettings::Periodic:
        periodicRadio->SetValue(true);
        break;
    default:
        noModeRadio->SetValue(true);
        break;
    }
    dailyHourSpin->SetValue(schedule.dailyHour);
    dailyMinuteSpin->SetValue(schedule.dailyMinute);
    weeklyHourSpin->SetValue(schedule.weeklyHour);
    weeklyMinuteSpin->SetValue(schedule.weeklyMinute);
    if (schedule.weeklyWeekday >= 0 && schedule.weeklyWeekday <= 6)
        weekdayCombo->SetSelection(schedule.weeklyWeekday);
    periodicHoursSpin->SetValue(schedule.periodicHours);
    periodicMinutesSpin->SetValue(schedule.periodicMinutes);

    showStart(schedule.periodicStartTime);

    const unsigned int count = linesList->GetCount();
    for (unsigned int item = 0; item < count; ++item)
        linesList->Check(item, false);
    unlistedLines.clear();
    for (const std::int32_t line : lineset.lines) {
        if (line >= 1 && static_cast<std::uint32_t>(line) <= count)
            linesList->Check(static_cast<unsigned int>(line - 1), true);
        else
            unlistedLines.push_back(line);
    }

    setModified(false);
    Enable();
}

void LinesetEditor::getLineset(LinesetSettings& lineset)
{
    const boost::posix_time::ptime start = startToApply();

    lineset.name = nameText->GetValue().utf8_string();
    lineset.lineMode = modeCombo->GetValue().utf8_string();
    lineset.interval = boost::posix_time::hours(intervalHoursSpin->GetValue()) +
                       boost::posix_time::minutes(intervalMinutesSpin->GetValue()) +
                       boost::posix_time::seconds(intervalSecondsSpin->GetValue());

    ScheduleSettings& schedule = lineset.schedule;
    if (dailyRadio->GetValue())
        schedule.mode = ScheduleSettings::Daily;
    else if (weeklyRadio->GetValue())
        schedule.mode = ScheduleSettings::Weekly;
    else if (periodicRadio->GetValue())
        schedule.mode = ScheduleSettings::Periodic;
    else
        schedule.mode = ScheduleSettings::Invalid;
    schedule.dailyHour = dailyHourSpin->GetValue();
    schedule.dailyMinute = dailyMinuteSpin->GetValue();
    schedule.weeklyHour = weeklyHourSpin->GetValue();
    schedule.weeklyMinute = weeklyMinuteSpin->GetValue();
    const int weekday = weekdayCombo->GetSelection();
    if (weekday >= 0 && weekday <= 6)
        schedule.weeklyWeekday = weekday;
    schedule.periodicHours = periodicHoursSpin->GetValue();
    schedule.periodicMinutes = periodicMinutesSpin->GetValue();

    schedule.periodicStartTime = start;
    shownStart = start;
    startDateChanged = false;
    startTimeChanged = false;

    lineset.lines.clear();
    const unsigned int count = linesList->GetCount();
    for (unsigned int item = 0; item < count; ++item)
        if (linesList->IsChecked(item))
            lineset.lines.push_back(static_cast<std::int32_t>(item + 1));
    lineset.lines.insert(lineset.lines.end(), unlistedLines.begin(), unlistedLines.end());

    setModified(false);
}

boost::posix_time::ptime LinesetEditor::startToApply()
{
    if (startDateRefused) {
        // The picker shows again the last date the settings can hold, for the user to keep
        // or change. Only a periodic schedule has a start date to refuse.
        startDateRefused = false;
        showStartDate(datePickerValue(startDate));
        if (periodicRadio->GetValue())
            throw RefusedValue(refusedDateText());
    } else if (typedDate) {
        startDate = *typedDate;
        startDateChanged = true;
    }
    typedDate.reset();
    if (!startDateChanged && !startTimeChanged)
        return shownStart;
    const boost::posix_time::ptime shown = shownFields(shownStart);
    return boost::posix_time::ptime(startDateChanged ? startDate : shown.date(),
                                    startTimeChanged ? timePickerTime(startTimePicker->GetValue())
                                                     : shown.time_of_day());
}

void LinesetEditor::showStartDate(const wxDateTime& value)
{
    // The picker reports its own text changes; none of them is the user's.
    wxEventBlocker blocker(startDatePicker);
    if (calendarDays)
        calendarDays->setDate(value);
    startDatePicker->SetValue(value);
    pickerDate = startDatePicker->GetValue();
}

void LinesetEditor::showStart(const boost::posix_time::ptime& start)
{
    const boost::posix_time::ptime shown = shownFields(start);
    startDate = shown.date();
    showStartDate(datePickerValue(startDate));
    startTimePicker->SetValue(timePickerValue(shown.time_of_day()));
    shownStart = start;
    startDateChanged = false;
    startTimeChanged = false;
    startDateRefused = false;
    typedDate.reset();
}

void LinesetEditor::clear()
{
    wxEventBlocker blocker(this);

    nameText->SetValue("<none>");
    modeCombo->SetValue("<none>");
    intervalHoursSpin->SetValue(0);
    intervalMinutesSpin->SetValue(0);
    intervalSecondsSpin->SetValue(0);
    noModeRadio->SetValue(true);
    dailyHourSpin->SetValue(0);
    dailyMinuteSpin->SetValue(0);
    weeklyHourSpin->SetValue(0);
    weeklyMinuteSpin->SetValue(0);
    // GTK keeps showing the last weekday when only the selection goes.
    weekdayCombo->SetSelection(wxNOT_FOUND);
    weekdayCombo->ChangeValue(wxEmptyString);
    periodicHoursSpin->SetValue(0);
    periodicMinutesSpin->SetValue(0);
    showStart(boost::posix_time::not_a_date_time);
    unlistedLines.clear();
    const unsigned int count = linesList->GetCount();
    for (unsigned int item = 0; item < count; ++item)
        linesList->Check(item, false);
    setModified(false);
    Disable();
}

bool LinesetEditor::isModified() const
{
    return modified;
}

void LinesetEditor::setModified(bool value)
{
    modified = value;
    updateControls();
}

void LinesetEditor::updateControls()
{
    applyButton->Enable();
    resetButton->Enable();
    const bool daily = dailyRadio->GetValue();
    dailyHourSpin->Enable(daily);
    dailyMinuteSpin->Enable(daily);
    const bool weekly = weeklyRadio->GetValue();
    weeklyHourSpin->Enable(weekly);
    weeklyMinuteSpin->Enable(weekly);
    weekdayCombo->Enable(weekly);
    const bool periodic = periodicRadio->GetValue();
    periodicHoursSpin->Enable(periodic);
    periodicMinutesSpin->Enable(periodic);
    startDatePicker->Enable(periodic);
    startTimePicker->Enable(periodic);
}

void LinesetEditor::shortenLinesList(int pixels)
{
    const wxSize size = linesList->GetMinSize();
    linesList->SetMinSize(wxSize(size.x, std::max(smallestListHeight, size.y - pixels)));
}

void LinesetEditor::requestApply()
{
    sendEvent(EVT_LINESET_APPLY);
}

void LinesetEditor::requestReset()
{
    sendEvent(EVT_LINESET_RESET);
}

void LinesetEditor::onChange(wxEvent&)
{
    setModified(true);
    sendEvent(EVT_LINESET_MODIFIED);
}

void LinesetEditor::onStartDateText(wxCommandEvent& event)
{
    event.Skip();  // the picker reads the text too
    // A closing calendar writes the date it holds into the field: no typing.
    if (!startDateCombo || startDateCombo->IsPopupWindowState(wxComboCtrl::Closing))
        return;
    // Text that is no date leaves the picker's date as it was; the picker shows that date
    // again when the field is left.
    const wxString text = startDateCombo->GetValue();
    wxDateTime typed;
    wxString::const_iterator end;
    if (typed.ParseFormat(text, pickerFormat(), &end)) {
        pickerDate = typed;
        if (calendarDays)
            calendarDays->setDate(typed);
        // Every key makes another date of it: the last one is the user's, once applied.
        typedDate = end == text.end() ? datePickerDate(typed) : std::nullopt;
        startDateRefused = !typedDate;
    }
    onChange(event);
}

void LinesetEditor::onCalendarDay(const wxDateTime& day)
{
    // A day the settings cannot hold chooses nothing: the calendar holds the picker's date
    // again, which the toolkit writes into the field as the calendar closes.
    if (const std::optional<boost::gregorian::date> date = datePickerDate(day)) {
        showStartDate(day);
        startDate = *date;
        startDateChanged = true;
        typedDate.reset();
        startDateRefused = false;
        wxCommandEvent chosen;
        onChange(chosen);
    } else {
        showStartDate(pickerDate);
    }
    // Either closes the calendar, so that the next click goes where it is aimed instead
    // of closing it.
    CallAfter([this] {
        if (startDateCombo && startDateCombo->IsPopupShown())
            startDateCombo->Dismiss();
    });
}

void LinesetEditor::onStartTimeChange(wxDateEvent& event)
{
    startTimeChanged = true;
    onChange(event);
}

void LinesetEditor::onApplyButton(wxCommandEvent&)
{
    requestApply();
}

void LinesetEditor::onResetButton(wxCommandEvent&)
{
    requestReset();
}

void LinesetEditor::sendEvent(wxEventType type)
{
    wxCommandEvent event(type, GetId());
    event.SetEventObject(this);
    GetEventHandler()->ProcessEvent(event);
}

}  // namespace Quorvel
