/*
 * Drives the lineset editor panel through the controls a user sees: showing settings with
 * setLineset, reading them back with getLineset, clearing, and the events sent for user changes,
 * Apply and Reset. Each test gets a fresh dialog holding the editor, which is given four line
 * names, and the fixture counts the three custom events the editor sends. Expectations are mostly
 * table-driven. Most changes are made by sending a control's own event, while a few use real
 * keyboard and mouse input, which needs the dialog shown and focused first. The summer-time test
 * expects the process to start with a fixed TZ.
 */
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>
#include <wx/weakref.h>

#include "Configurator/LinesetEditor.h"
#include "EditorControls.h"
#include "GuiTest.h"
#include "SampleLinesets.h"

using namespace Quorvel;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

// The epoch in local time, as the pickers show it.
std::string localEpoch()
{
    // Formats the zero time_t in local time, in the pickers' month/day/year format, so the
    // expectation holds in any zone; one hour ahead of UTC it gives "01/01/1970 01:00:00".
    const std::time_t epoch = 0;
    std::tm fields{};
    localtime_r(&epoch, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &fields);
    return text;
}

class LinesetEditorTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, frame then editor then controls, so controls
    // searches the editor only after all its children exist.
    LinesetEditorTest()
        : frame(new wxDialog(nullptr, wxID_ANY, "editor")),
          editor(new LinesetEditor(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxWANTS_CHARS, "grid")),
          controls(editor)
    {
        // Four names give the lines list four items, which the line tests rely on.
        editor->setLineNames({"Studio A", "Studio B", "Phone-in", "Newsroom"});
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(editor, 1, wxEXPAND);
        frame->SetSizerAndFit(sizer);
        // Each handler checks where its event came from and counts it; the tests compare the
        // counters.
        editor->Bind(EVT_LINESET_MODIFIED, [this](wxCommandEvent& event) {
            EXPECT_EQ(editor, event.GetEventObject());
            EXPECT_EQ(editor->GetId(), event.GetId());
            ++modifiedEvents;
        });
        editor->Bind(EVT_LINESET_APPLY, [this](wxCommandEvent& event) {
            EXPECT_EQ(editor, event.GetEventObject());
            ++applyEvents;
        });
        editor->Bind(EVT_LINESET_RESET, [this](wxCommandEvent& event) {
            EXPECT_EQ(editor, event.GetEventObject());
            ++resetEvents;
        });
    }
    ~LinesetEditorTest() override
    {
        // Destroy only schedules the deletion of a top-level window; the weak reference turns null
        // once the dialog is really deleted, so the next test never sees this one's windows.
        wxWeakRef<wxDialog> gone(frame);
        frame->Destroy();
        EXPECT_TRUE(waitUntil([&] { return !gone; }));
    }

    // Reads the settings as the editor would apply them; as the tests show, this also clears the
    // modified flag.
    LinesetSettings applied()
    {
        LinesetSettings lineset;
        editor->getLineset(lineset);
        return lineset;
    }

    // Each radio is checked on its own, so an empty result means none of the three is checked.
    std::vector<wxRadioButton*> checkedRadios() const
    {
        std::vector<wxRadioButton*> checked;
        for (wxRadioButton* radio : {controls.daily, controls.weekly, controls.periodic})
            if (radio->GetValue())
                checked.push_back(radio);
        return checked;
    }

    // Exactly the controls of the checked mode are enabled among the schedule's.
    void expectEnabledSchedule(const std::vector<wxWindow*>& enabled, const char* what) const
    {
        // Every control of the three mode groups must be enabled exactly when it appears in
        // enabled, so an empty list expects all of them disabled.
        for (const auto& group :
             {controls.dailyControls(), controls.weeklyControls(), controls.periodicControls()})
            for (wxWindow* control : group) {
                const bool expected =
                    std::find(enabled.begin(), enabled.end(), control) != enabled.end();
                EXPECT_EQ(expected, control->IsEnabled())
                    << what << ": " << control->GetName().utf8_string();
            }
        // The name, the mode, the duration hours and the lines list must stay enabled whatever the
        // schedule mode.
        for (wxWindow* always :
             {static_cast<wxWindow*>(controls.name), static_cast<wxWindow*>(controls.mode),
              static_cast<wxWindow*>(controls.hours), static_cast<wxWindow*>(controls.lines)})
            EXPECT_TRUE(always->IsEnabled()) << what;
    }

    wxDialog* frame;
    LinesetEditor* editor;
    EditorControls controls;
    int modifiedEvents = 0;
    int applyEvents = 0;
    int resetEvents = 0;
};

TEST_F(LinesetEditorTest, ClearShowsEmptyValuesAndDisablesThePanel)
{
    auto expectCleared = [&](const char* when) {
        EXPECT_EQ("<none>", controls.name->GetValue()) << when;
        EXPECT_EQ("<none>", controls.mode->GetValue()) << when;
        for (wxSpinCtrl* spin : {controls.hours, controls.minutes, controls.seconds,
                                 controls.dailyHour, controls.dailyMinute, controls.weeklyHour,
                                 controls.weeklyMinute, controls.periodicHours,
                                 controls.periodicMinutes})
            EXPECT_EQ(0, spin->GetValue()) << when;
        EXPECT_TRUE(checkedRadios().empty()) << when;
        EXPECT_EQ(wxNOT_FOUND, controls.weekday->GetSelection()) << when;
        EXPECT_EQ("", controls.weekday->GetValue()) << when << ": the weekday shown";
        EXPECT_EQ(localEpoch(), controls.shownStart()) << when;
        EXPECT_TRUE(controls.checkedLines().empty()) << when;
        EXPECT_FALSE(editor->IsEnabled()) << when;
        EXPECT_FALSE(editor->isModified()) << when;
    };
    expectCleared("after construction");

    editor->setLineset(weeklyLineset("Shown"));
    EXPECT_TRUE(editor->IsEnabled());
    EXPECT_FALSE(editor->isModified());
    // A user change before clear checks that clear also drops the modified flag.
    changeSpin(controls.hours, 5);
    editor->clear();
    expectCleared("after clear");
    // The single event comes from the spin change, so setLineset and clear send none.
    EXPECT_EQ(1, modifiedEvents) << "only the user's change sends an event";
}

TEST_F(LinesetEditorTest, DurationInHoursMinutesAndSeconds)
{
    struct Shown {
        long long seconds;
        int h, m, s;
    };
    // Hours are not capped at a day: 90061 s is 25 h 1 min 1 s, and 360000000 s is 100000 h, the
    // hours spin's maximum.
    const std::vector<Shown> shown = {
        {90061, 25, 1, 1}, {59, 0, 0, 59}, {86400, 24, 0, 0}, {360000000, 100000, 0, 0}};
    for (const Shown& c : shown) {
        LinesetSettings lineset = dailyLineset("D");
        lineset.interval = seconds(c.seconds);
        editor->setLineset(lineset);
        EXPECT_EQ(c.h, controls.hours->GetValue()) << c.seconds;
        EXPECT_EQ(c.m, controls.minutes->GetValue()) << c.seconds;
        EXPECT_EQ(c.s, controls.seconds->GetValue()) << c.seconds;
    }

    struct Entered {
        int h, m, s;
        long long seconds;
    };
    // Entered parts are summed without normalising: 0 h 90 min 30 s is 5400 + 30 = 5430 s, and
    // 100000 s alone stays 100000.
    const std::vector<Entered> entered = {
        {0, 90, 30, 5430}, {1, 0, 0, 3600}, {0, 0, 100000, 100000}, {100000, 59, 59, 360003599}};
    for (const Entered& c : entered) {
        // A fresh lineset for each case keeps the spins from carrying values over from the
        // previous one.
        editor->setLineset(dailyLineset("D"));
        changeSpin(controls.hours, c.h);
        changeSpin(controls.minutes, c.m);
        changeSpin(controls.seconds, c.s);
        EXPECT_EQ(seconds(c.seconds), applied().interval) << c.h << " h " << c.m << " min "
                                                          << c.s << " s";
    }
}

TEST_F(LinesetEditorTest, LinesAreShownByTheirNamesAndAppliedInOrder)
{
    struct Case {
        std::vector<std::int32_t> lines;
        std::vector<unsigned int> checked;
        std::vector<std::int32_t> applied;
    };
    // Numbers without an item are kept after the checked ones.
    const std::vector<Case> cases = {
        {{3, 1, 3, 9}, {0, 2}, {1, 3, 9}},
        {{0, -1, 4}, {3}, {4, 0, -1}},
        {{}, {}, {}},
    };
    // The fixture's four names make four items, and item 2 shows the third name.
    ASSERT_EQ(4u, controls.lines->GetCount());
    EXPECT_EQ("Phone-in", controls.lines->GetString(2));
    for (const Case& c : cases) {
        LinesetSettings lineset = periodicLineset("P");
        lineset.lines = c.lines;
        editor->setLineset(lineset);
        EXPECT_EQ(c.checked, controls.checkedLines());
        EXPECT_EQ(c.applied, applied().lines);
    }
}

TEST_F(LinesetEditorTest, ChannelNamesInAnyEncoding)
{
    // Each case pairs raw name bytes with the text the list must show; the what field names the
    // kind of input each case covers.
    struct Case {
        const char* what;
        std::string bytes;
        wxString shown;
    };
    const std::vector<Case> cases = {
        {"UTF-8", "\xC3\x9C" "bertragung K\xC3\xB6ln", wxString::FromUTF8("Übertragung Köln")},
        {"Latin-1", "Caf\xE9", wxString::FromUTF8("Café")},
        {"ASCII", "Studio A", "Studio A"},
        {"Latin-1 that starts like UTF-8", "\xC3 la carte", wxString::FromUTF8("Ã la carte")},
        {"Windows-1252 quotes, dash and euro sign", "\x93Morning\x94 \x96 5 \x80",
         wxString::FromUTF8("“Morning” – 5 €")},
        {"every Windows-1252 character from 0x80 to 0x9F",
         "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E"
         "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F",
         wxString::FromUTF8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ")},
        // Undefined in Windows-1252: C1 controls, as in Latin-1.
        {"the five bytes Windows-1252 leaves undefined", "A\x81\x8D\x8F\x90\x9D",
         wxString(L"A\u0081\u008D\u008F\u0090\u009D")},
        // The edges of well-formed UTF-8, and the sequences that only look like it.
        {"UTF-8 up to U+10FFFF", "\xF0\x9F\x8E\x99 \xF4\x8F\xBF\xBF \xED\x9F\xBF \xE0\xA0\x80",
         wxString(L"\U0001F399 \U0010FFFF \uD7FF \u0800")},
        {"above U+10FFFF", "Line \xF4\x90\x80\x80", wxString(L"Line \u00F4\u0090\u20AC\u20AC")},
        {"an encoded surrogate", "Line \xED\xA0\x80", wxString(L"Line \u00ED\u00A0\u20AC")},
        {"an overlong slash", "A\xC0\xAF", wxString(L"A\u00C0\u00AF")},
        {"an overlong three-byte form", "A\xE0\x80\xAF", wxString(L"A\u00E0\u20AC\u00AF")},
        {"an overlong four-byte form", "A\xF0\x80\x80\xAF",
         wxString(L"A\u00F0\u20AC\u20AC\u00AF")},
        {"lead bytes F5 to FF", "A\xF5\x80\x80\x80\xFF", wxString(L"A\u00F5\u20AC\u20AC\u20AC\u00FF")},
        {"a sequence cut short", "A\xE2\x82", wxString(L"A\u00E2\u201A")},
    };
    // The names are passed to the editor as raw bytes, with no conversion in the test.
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(c.bytes);
    editor->setLineNames(names);
    // The count is asserted first so that the indexing below stays within the list.
    ASSERT_EQ(cases.size(), controls.lines->GetCount());
    for (unsigned int item = 0; item < cases.size(); ++item)
        EXPECT_EQ(cases[item].shown, controls.lines->GetString(item)) << cases[item].what;
}

TEST_F(LinesetEditorTest, SpinControlsStopAtTheirUpperLimits)
{
    struct Case {
        const char* what;
        wxSpinCtrl* spin;
        int maximum;
    };
    const std::vector<Case> cases = {
        {"duration hours", controls.hours, 100000},
        {"duration minutes", controls.minutes, 100000},
        {"duration seconds", controls.seconds, 100000},
        {"daily hour", controls.dailyHour, 23},
        {"daily minute", controls.dailyMinute, 59},
        {"weekly hour", controls.weeklyHour, 23},
        {"weekly minute", controls.weeklyMinute, 59},
        {"periodic hours", controls.periodicHours, 100},
        {"periodic minutes", controls.periodicMinutes, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(0, c.spin->GetMin()) << c.what;
        EXPECT_EQ(c.maximum, c.spin->GetMax()) << c.what;
        // A value above the maximum is clamped, so 24 given to the daily hour shows 23.
        c.spin->SetValue(c.maximum + 1);
        EXPECT_EQ(c.maximum, c.spin->GetValue()) << c.what;
    }
}

TEST_F(LinesetEditorTest, ScheduleModesRoundTrip)
{
    // A schedule in the Invalid mode must show no checked radio and leave every mode's controls
    // disabled, yet still read back unchanged.
    LinesetSettings invalid = dailyLineset("Broken");
    invalid.schedule.mode = ScheduleSettings::Invalid;
    LinesetSettings anyMode = periodicLineset("Studio Zürich");
    anyMode.lineMode = "CNT";  // not among the combo's choices
    struct Case {
        const char* what;
        LinesetSettings lineset;
        wxRadioButton* checked;
        std::vector<wxWindow*> enabled;
    };
    // Invalid comes after a checked mode: showing it must uncheck that mode.
    const std::vector<Case> cases = {
        {"daily", dailyLineset("Morning"), controls.daily, controls.dailyControls()},
        {"weekly on Friday", weeklyLineset("Friday"), controls.weekly, controls.weeklyControls()},
        {"periodic", periodicLineset("Hourly"), controls.periodic, controls.periodicControls()},
        {"invalid", invalid, nullptr, {}},
        {"any mode text", anyMode, controls.periodic, controls.periodicControls()},
    };
    // Each case shows the settings and checks the radio, the enabled group and that reading back
    // gives equal settings.
    for (const Case& c : cases) {
        editor->setLineset(c.lineset);
        EXPECT_EQ(c.checked ? std::vector<wxRadioButton*>{c.checked}
                            : std::vector<wxRadioButton*>{},
                  checkedRadios())
            << c.what;
        expectEnabledSchedule(c.enabled, c.what);
        EXPECT_EQ(c.lineset, applied()) << c.what;
    }
    editor->setLineset(weeklyLineset("Friday"));
    // The weekday combo shows the day's name for the sample weekly lineset.
    EXPECT_EQ("Friday", controls.weekday->GetValue());
    // Showing settings with setLineset never counts as a user change.
    EXPECT_EQ(0, modifiedEvents);
}

TEST_F(LinesetEditorTest, StartTimeInThePickers)
{
    LinesetSettings lineset = periodicLineset("P");
    editor->setLineset(lineset);
    // The pickers show month/day/year and a 24-hour time of the sample's start.
    EXPECT_EQ("07/01/2024 06:30:00", controls.shownStart());

    // Not-a-date-time shows the epoch in local time, and applying keeps it.
    lineset.schedule.periodicStartTime = ptime();
    editor->setLineset(lineset);
    EXPECT_EQ(localEpoch(), controls.shownStart());
    EXPECT_EQ(ptime(), applied().schedule.periodicStartTime);

    // Date and time come from their own pickers; the date picker's time of day and the
    // time picker's date do not count.
    changeDate(controls.startDate, wxDateTime(29, wxDateTime::Feb, 2028, 23, 59, 59));
    changeTime(controls.startTime, wxDateTime(1, wxDateTime::Jan, 2001, 8, 9, 10));
    // 2028 is a leap year, so February 29 is a valid date; the time of day is taken from the time
    // picker.
    EXPECT_EQ(boost::posix_time::time_from_string("2028-02-29 08:09:10"),
              applied().schedule.periodicStartTime);
}

// Run in a process whose time zone is that of central Europe, with summer time from the
// last Sunday of March, 02:00, to the last Sunday of October, 03:00: in 2024 from March 31
// to October 27. The toolkit reads the zone once, so the process starts in it.
using LinesetEditorSummerTimeTest = LinesetEditorTest;

TEST_F(LinesetEditorSummerTimeTest, StartTimeInAZoneWithDaylightSavingTime)
{
    const char* const zone = std::getenv("TZ");
    // The zone must match exactly. An unset TZ compares as an empty string, so the test fails
    // instead of reading a null pointer.
    ASSERT_STREQ("CET-1CEST,M3.5.0,M10.5.0/3", zone ? zone : "");
    struct Case {
        const char* what;
        const char* start;
        const char* shown;
    };
    // Even 02:30 on March 31, which local clocks skip, and 02:30 on October 27, which occurs
    // twice, must show and read back unchanged.
    const std::vector<Case> cases = {
        {"winter", "2024-01-05 22:00:00", "01/05/2024 22:00:00"},
        {"summer", "2024-07-01 06:30:00", "07/01/2024 06:30:00"},
        {"the day summer time starts", "2024-03-31 12:00:00", "03/31/2024 12:00:00"},
        {"the hour the clocks skip", "2024-03-31 02:30:00", "03/31/2024 02:30:00"},
        {"the hour that comes twice", "2024-10-27 02:30:00", "10/27/2024 02:30:00"},
        {"the day summer time ends", "2024-10-27 23:59:59", "10/27/2024 23:59:59"},
    };
    for (const Case& c : cases) {
        LinesetSettings lineset = periodicLineset("P");
        lineset.schedule.periodicStartTime = boost::posix_time::time_from_string(c.start);
        editor->setLineset(lineset);
        EXPECT_EQ(c.shown, controls.shownStart()) << c.what;
        EXPECT_EQ(lineset.schedule.periodicStartTime, applied().schedule.periodicStartTime)
            << c.what;
    }

    // The cleared editor shows the epoch in local time, winter time in 1970.
    editor->clear();
    // In winter 1970, this zone is one hour ahead of UTC, so the epoch shows as 01:00.
    EXPECT_EQ("01/01/1970 01:00:00", controls.shownStart());
}

TEST_F(LinesetEditorTest, EveryUserChangeMarksTheEditorAndSendsOneEvent)
{
    // Cases with typed text and mouse clicks need the dialog on the screen with the input focus.
    showForInput(frame);
    struct Case {
        const char* what;
        LinesetSettings shown;
        std::function<void()> change;
    };
    const LinesetSettings daily = dailyLineset("D");
    const LinesetSettings weekly = weeklyLineset("W");
    const LinesetSettings periodic = periodicLineset("P");
    // A short alias keeps the case lambdas readable; they capture it by reference.
    const EditorControls& c = controls;
    const std::vector<Case> cases = {
        {"typing a name", daily, [&] { typeInto(c.name, "x"); }},
        {"editing the mode", daily, [&] { c.mode->SetValue("vox2"); }},
        {"duration hours", daily, [&] { changeSpin(c.hours, 3); }},
        {"duration minutes", daily, [&] { changeSpin(c.minutes, 3); }},
        {"duration seconds", daily, [&] { changeSpin(c.seconds, 3); }},
        {"daily hour", daily, [&] { changeSpin(c.dailyHour, 3); }},
        {"daily minute", daily, [&] { changeSpin(c.dailyMinute, 3); }},
        {"weekly hour", weekly, [&] { changeSpin(c.weeklyHour, 3); }},
        {"weekly minute", weekly, [&] { changeSpin(c.weeklyMinute, 3); }},
        {"weekday", weekly, [&] { chooseItem(c.weekday, 1); }},
        {"periodic hours", periodic, [&] { changeSpin(c.periodicHours, 3); }},
        {"periodic minutes", periodic, [&] { changeSpin(c.periodicMinutes, 3); }},
        {"start date", periodic,
         [&] { changeDate(c.startDate, wxDateTime(2, wxDateTime::Mar, 2030)); }},
        {"start time", periodic,
         [&] { changeTime(c.startTime, wxDateTime(1, wxDateTime::Jan, 2000, 1, 2, 3)); }},
        {"a line's check box", periodic, [&] { toggleItem(c.lines, 0); }},
        // Typed text counts before the control commits it, as a click on an arrow does.
        {"typing duration hours", daily, [&] { typeIntoSpin(c.hours, "3"); }},
        {"typing duration minutes", daily, [&] { typeIntoSpin(c.minutes, "3"); }},
        {"typing duration seconds", daily, [&] { typeIntoSpin(c.seconds, "3"); }},
        {"typing the daily hour", daily, [&] { typeIntoSpin(c.dailyHour, "1"); }},
        {"typing the daily minute", daily, [&] { typeIntoSpin(c.dailyMinute, "1"); }},
        {"typing the weekly hour", weekly, [&] { typeIntoSpin(c.weeklyHour, "1"); }},
        {"typing the weekly minute", weekly, [&] { typeIntoSpin(c.weeklyMinute, "1"); }},
        {"typing periodic hours", periodic, [&] { typeIntoSpin(c.periodicHours, "1"); }},
        {"typing periodic minutes", periodic, [&] { typeIntoSpin(c.periodicMinutes, "1"); }},
        {"a spin arrow, clicked", daily,
         [&] {
             // The arrow that counts up is at the right end of the control.
             const int before = c.minutes->GetValue();
             // Eight pixels from the right edge, at half the height, lands on the arrow; the click
             // arrives asynchronously, so the test waits until the value rises by one.
             clickAt(c.minutes, wxPoint(c.minutes->GetSize().x - 8, c.minutes->GetSize().y / 2));
             ASSERT_TRUE(waitUntil([&] { return c.minutes->GetValue() == before + 1; }));
         }},
        {"the weekly radio button, clicked", daily,
         [&] {
             // Eight pixels from the left edge lands on the radio's indicator; the test waits
             // until the radio reports it is checked.
             clickAt(c.weekly, wxPoint(8, c.weekly->GetSize().y / 2));
             ASSERT_TRUE(waitUntil([&] { return c.weekly->GetValue(); }));
         }},
    };
    // Each case starts from fresh settings and a zeroed counter, expects exactly one event for the
    // change, and then checks that reading the settings back clears the flag without sending
    // another event.
    for (const Case& test : cases) {
        editor->setLineset(test.shown);
        modifiedEvents = 0;
        test.change();
        EXPECT_TRUE(editor->isModified()) << test.what;
        EXPECT_EQ(1, modifiedEvents) << test.what;
        applied();
        EXPECT_FALSE(editor->isModified()) << test.what << ", once applied";
        EXPECT_EQ(1, modifiedEvents) << test.what << ": applying sends no event";
    }
    // The clicked mode's controls are enabled at once, and only they.
    expectEnabledSchedule(controls.weeklyControls(), "after the click on weekly");
}

TEST_F(LinesetEditorTest, ApplyAndResetSendTheirEventsAndLeaveTheFlag)
{
    editor->setLineset(dailyLineset("D"));
    // Apply sends its own event and leaves an unmodified editor unmodified.
    click(controls.apply);
    EXPECT_EQ(1, applyEvents);
    EXPECT_FALSE(editor->isModified());

    changeSpin(controls.dailyMinute, 9);
    // Reset only sends its event: the editor keeps the user's change and its flag, and the one
    // modified event comes from the spin.
    click(controls.reset);
    EXPECT_EQ(1, resetEvents);
    EXPECT_TRUE(editor->isModified());
    EXPECT_EQ(1, modifiedEvents);
}

}  // namespace
