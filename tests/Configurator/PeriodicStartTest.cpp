// The periodic start in the dialog: shown as stored in any zone and year, kept through
// unrelated edits, and a date the settings cannot hold refused without losing the edits.
// Besides the main run, these tests run in processes whose time zones have summer time
// (see CMakeLists.txt): central Europe, eastern North America, Britain and south-eastern
// Australia, each as a POSIX rule, which needs no zone files; the stored starts also in
// four zones of the zone files, whose summer time before 1970 no POSIX rule expresses.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/datectrl.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "Configurator/LinesetEditor.h"
#include "Configurator/WindowTree.h"
#include "DialogFixture.h"
#include "GuiTest.h"
#include "SampleLinesets.h"

using namespace Quorvel;
using Names = std::vector<std::string>;
using boost::posix_time::time_from_string;

namespace {

using PeriodicStartTest = DialogTest;

// The keyboard's way to a button from the date picker's field: the pickers keep Alt and
// a letter to themselves, so Shift+Tab back to the minutes, then the button's mnemonic.
void pressFromTheDate(wxButton* button, char mnemonic)
{
    clickThrough(button, [mnemonic] {
        wxUIActionSimulator().Char(WXK_TAB, wxMOD_SHIFT);
        pressAlt(mnemonic);
    });
}

ExpectMessageBox refused()
{
    return ExpectMessageBox(
        "Can't apply the start date: choose a date from 01/01/1400 to 12/31/9999.", "Message",
        wxOK | wxICON_ERROR, wxOK);
}

Settings startingAt(const std::string& start)
{
    LinesetSettings lineset = periodicLineset("P");
    lineset.schedule.periodicStartTime = time_from_string(start);
    return settingsOf({lineset});
}

TEST_F(PeriodicStartTest, StoredStartsAreShownAndKeptThroughARename)
{
    struct Case {
        const char* start;
        const char* shown;
    };
    // Years for which the toolkit uses the C runtime's local time and years it does not,
    // the hour the clocks skip in each zone of the runs. The C runtime takes a rule's
    // state on 1 January 1970 for every earlier time: before 1970 only the southern zone
    // has summer time.
    const std::vector<Case> cases = {
        {"1965-06-15 12:00:00", "06/15/1965 12:00:00"},  // summer time before 1970
        {"2040-07-01 00:30:00", "07/01/2040 00:30:00"},  // northern summer after 2038
        {"2040-01-01 00:00:00", "01/01/2040 00:00:00"},  // southern summer after 2038
        {"2024-03-31 02:30:00", "03/31/2024 02:30:00"},  // skipped in central Europe
        {"2024-03-10 02:30:00", "03/10/2024 02:30:00"},  // skipped in North America
        {"2024-03-31 01:30:00", "03/31/2024 01:30:00"},  // skipped in Britain
        {"2024-10-06 02:30:00", "10/06/2024 02:30:00"},  // skipped in Australia
        {"1400-01-01 00:01:00", "01/01/1400 00:01:00"},  // the first day the settings hold
        {"9999-12-31 23:59:59", "12/31/9999 23:59:59"},  // and the last
        {"1970-01-01 00:00:00", "01/01/1970 00:00:00"},
        {"2024-07-01 06:30:00.25", "07/01/2024 06:30:00"},  // a fraction of a second
    };
    for (const Case& c : cases) {
        const Settings settings = startingAt(c.start);
        store(settings);
        OpenDialog open;
        EXPECT_EQ(c.shown, open.controls->shownStart()) << c.start;
        typeInto(open.controls->name, "x");
        click(open.controls->apply);
        click(open.save);
        const Settings saved = stored();
        ASSERT_EQ(1u, saved.linesets.size()) << c.start;
        EXPECT_EQ(settings.linesets[0].schedule.periodicStartTime,
                  saved.linesets[0].schedule.periodicStartTime)
            << c.start;
        EXPECT_EQ("Px", saved.linesets[0].name) << c.start;
    }
}

// Run also in Pacific/Apia, which skipped 2011-12-30: the picker cannot show that day, and
// a start stored on it is kept.
TEST_F(PeriodicStartTest, ADayTheZoneSkippedIsKeptUnlessTheDateIsChanged)
{
    struct Case {
        const char* what;
        std::function<void(const EditorControls&)> edit;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"a rename", [](const EditorControls& c) { typeInto(c.name, "x"); },
         "2011-12-30 12:00:00"},
        {"another time",
         [](const EditorControls& c) {
             changeTime(c.startTime, wxDateTime(1, wxDateTime::Jan, 1900, 13, 15, 0));
         },
         "2011-12-30 13:15:00"},
    };
    for (const Case& c : cases) {
        store(startingAt("2011-12-30 12:00:00"));
        OpenDialog open;
        c.edit(*open.controls);
        click(open.controls->apply);
        click(open.save);
        EXPECT_EQ(time_from_string(c.stored), stored().linesets[0].schedule.periodicStartTime)
            << c.what;
    }
}

TEST_F(PeriodicStartTest, EditedDateOrTimeIsTakenAsShown)
{
    struct Case {
        const char* what;
        const char* start;
        std::function<void(const EditorControls&)> edit;
        bool applyByKey;  // Shift+Tab and Alt+A, instead of a click
        const char* applied;
    };
    const auto typeDate = [](const char* typed) {
        return [typed](const EditorControls& c) { typeOver(textFieldOf(c.startDate), typed); };
    };
    // The part not edited stays as stored, to the fraction of a second.
    const std::vector<Case> cases = {
        {"a typed date", "2024-01-05 02:30:00.5", typeDate("03/31/2024"), false,
         "2024-03-31 02:30:00.5"},
        {"a date in the summer of 2040", "2024-01-05 00:30:00", typeDate("07/01/2040"), true,
         "2040-07-01 00:30:00"},
        {"the first date the settings hold", "2021-03-04 05:06:07", typeDate("01/01/1400"),
         false, "1400-01-01 05:06:07"},
        {"the last date the settings hold", "2021-03-04 05:06:07", typeDate("12/31/9999"),
         true, "9999-12-31 05:06:07"},
        {"a date typed without leading zeros", "2021-03-04 05:06:07", typeDate("6/5/2030"),
         false, "2030-06-05 05:06:07"},
        {"a date typed after a refused one", "2021-03-04 05:06:07",
         [](const EditorControls& c) {
             typeOver(textFieldOf(c.startDate), "01/01/0001");
             wxTEST_DIALOG(clickWithMouse(c.apply), refused());
             typeOver(textFieldOf(c.startDate), "06/15/2030");
         },
         false, "2030-06-15 05:06:07"},
        {"a time in the hour the clocks skip", "2024-03-31 12:00:00.5",
         [](const EditorControls& c) {
             changeTime(c.startTime, wxDateTime(1, wxDateTime::Jan, 1900, 2, 30, 0));
         },
         false, "2024-03-31 02:30:00"},
    };
    for (const Case& c : cases) {
        store(startingAt(c.start));
        OpenDialog open;
        c.edit(*open.controls);
        if (c.applyByKey)
            pressFromTheDate(open.controls->apply, 'a');
        else
            clickWithMouse(open.controls->apply);
        EXPECT_FALSE(open.editor->isModified()) << c.what;
        click(open.save);
        EXPECT_EQ(time_from_string(c.applied), stored().linesets[0].schedule.periodicStartTime)
            << c.what;
    }
}

TEST_F(PeriodicStartTest, ADateTheSettingsCannotHoldIsRefusedAndTheEditsKept)
{
    const long question = wxYES_NO | wxCANCEL | wxICON_EXCLAMATION;
    struct Case {
        const char* typed;
        const char* how;
        std::function<void(OpenDialog&)> apply;
    };
    const std::vector<Case> cases = {
        {"01/01/0001", "Apply clicked",
         [](OpenDialog& open) {
             wxTEST_DIALOG(clickWithMouse(open.controls->apply), refused());
         }},
        {"01/01/1300", "Shift+Tab, Alt+A",
         [](OpenDialog& open) {
             wxTEST_DIALOG(pressFromTheDate(open.controls->apply, 'a'), refused());
         }},
        {"12/31/1399", "Save clicked",
         [](OpenDialog& open) { wxTEST_DIALOG(clickWithMouse(open.save), refused()); }},
        {"12/31/1399", "Shift+Tab, Alt+S",
         [](OpenDialog& open) { wxTEST_DIALOG(pressFromTheDate(open.save, 's'), refused()); }},
        {"01/01/0001", "Close, Yes to saving",
         [](OpenDialog& open) {
             wxTEST_DIALOG(clickWithMouse(open.close),
                           ExpectMessageBox("Do you want to save changes before exiting?",
                                            "Message", question, wxYES),
                           refused());
         }},
        {"01/01/0001", "another lineset, Yes to applying",
         [](OpenDialog& open) {
             wxTEST_DIALOG(open.clickRow(1),
                           ExpectMessageBox("Do you want to save changes in the current lineset?",
                                            "Message", question, wxYES),
                           refused());
         }},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.typed) + ", " + c.how;
        Settings settings = startingAt("2021-03-04 05:06:07");
        settings.linesets.push_back(dailyLineset("D"));
        store(settings);
        OpenDialog open;
        typeInto(open.controls->name, "x");
        typeOver(textFieldOf(open.controls->startDate), c.typed);
        c.apply(open);

        // Nothing applied or saved; the edits stay, and the picker shows its own date.
        ASSERT_TRUE(open.isOpen()) << what;
        EXPECT_TRUE(open.editorShows("Px")) << what;
        EXPECT_TRUE(open.editor->isModified()) << what;
        EXPECT_EQ(std::optional<std::size_t>(0), open.highlighted()) << what;
        EXPECT_EQ("03/04/2021 05:06:07", open.controls->shownStart()) << what;
        EXPECT_EQ((std::vector<std::string>{"P", "D"}), open.names()) << what;
        EXPECT_EQ(settings, stored()) << what;

        // The refused edits changed nothing: once they are reset, there is nothing to save
        // and closing asks nothing.
        click(open.controls->reset);
        EXPECT_FALSE(open.save->IsEnabled()) << what;
        click(open.close);
        EXPECT_FALSE(open.isOpen()) << what;
        EXPECT_EQ(settings, stored()) << what;
    }
}

}  // namespace

namespace {

const long question = wxYES_NO | wxCANCEL | wxICON_EXCLAMATION;

// The last digit of the field deleted and typed again, as a user corrects a date.
void retypeLastDigit(wxTextCtrl* text)
{
    typeInto(text, "");
    const wxString value = text->GetValue();
    wxUIActionSimulator simulator;
    simulator.Char(WXK_END);
    simulator.Char(WXK_BACK);
    ASSERT_TRUE(waitUntil([&] { return text->GetValue() == value.Left(value.size() - 1); }));
    simulator.Text(value.Right(1).utf8_string().c_str());
    ASSERT_TRUE(waitUntil([&] { return text->GetValue() == value; }));
}

TEST_F(PeriodicStartTest, TheDateThePickerShowsIsNeverRefusedHoweverItIsTyped)
{
    struct Case {
        const char* start;
        bool wholeDate;  // Ctrl+A and the whole date, or the last digit again
        const char* how;
        std::function<void(OpenDialog&)> apply;
    };
    const auto applyClicked = [](OpenDialog& open) { clickWithMouse(open.controls->apply); };
    const auto saveClicked = [](OpenDialog& open) { clickWithMouse(open.save); };
    const auto closeYes = [](OpenDialog& open) {
        // The dialog goes with the click: the button's own event, without the mouse.
        wxTEST_DIALOG(click(open.close),
                      ExpectMessageBox("Do you want to save changes before exiting?", "Message",
                                       question, wxYES));
    };
    const auto rowYes = [](OpenDialog& open) {
        wxTEST_DIALOG(open.clickRow(1),
                      ExpectMessageBox("Do you want to save changes in the current lineset?",
                                       "Message", question, wxYES));
    };
    const auto addYes = [](OpenDialog& open) {
        wxTEST_DIALOG(clickWithMouse(open.add),
                      ExpectMessageBox("Do you want to save changes in the current lineset?",
                                       "Message", question, wxYES));
    };
    const std::vector<Case> cases = {
        {"2024-03-10 09:30:00", true, "Apply", applyClicked},
        {"2024-03-10 09:30:00", false, "Save", saveClicked},
        {"1400-01-01 00:01:00", true, "Close, Yes", closeYes},
        {"1970-01-01 00:00:00", false, "another row, Yes", rowYes},
        {"2038-01-19 03:14:08", true, "+, Yes", addYes},
        {"9999-12-31 23:59:59", false, "Apply", applyClicked},
        {"9999-12-31 23:59:59", true, "Save", saveClicked},
        {"1970-01-01 00:00:00.5", true, "Apply", applyClicked},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.start) + (c.wholeDate ? ", retyped, " : ", last digit, ") + c.how;
        Settings settings = startingAt(c.start);
        settings.linesets.push_back(dailyLineset("D"));
        store(settings);
        OpenDialog open;
        const std::string shown = open.controls->shownStart();
        typeInto(open.controls->name, "x");
        wxTextCtrl* field = textFieldOf(open.controls->startDate);
        if (c.wholeDate)
            typeOver(field, shown.substr(0, 10));
        else
            retypeLastDigit(field);
        // No refusal: a message box here fails the test.
        c.apply(open);
        if (open.isOpen()) {
            EXPECT_FALSE(open.editor->isModified()) << what;
            if (open.save->IsEnabled())
                clickWithMouse(open.save);
        }
        const Settings saved = stored();
        ASSERT_FALSE(saved.linesets.empty()) << what;
        EXPECT_EQ("Px", saved.linesets[0].name) << what;
        EXPECT_EQ(settings.linesets[0].schedule.periodicStartTime,
                  saved.linesets[0].schedule.periodicStartTime)
            << what;
    }
}

TEST_F(PeriodicStartTest, TheStartDateCountsOnlyForAPeriodicSchedule)
{
    struct Case {
        const char* typed;
        const char* mode;
        std::function<void(const EditorControls&)> edit;
        ScheduleSettings::Mode stored;
    };
    const std::vector<Case> cases = {
        {"01/01/10000", "Daily", [](const EditorControls& c) { changeSpin(c.dailyHour, 6); },
         ScheduleSettings::Daily},
        {"01/01/0001", "Weekly", [](const EditorControls& c) { changeSpin(c.weeklyHour, 6); },
         ScheduleSettings::Weekly},
    };
    for (const Case& c : cases) {
        const Settings settings = startingAt("2021-03-04 05:06:07");
        store(settings);
        OpenDialog open;
        typeOver(textFieldOf(open.controls->startDate), c.typed);
        // A click of the user: the date field loses the focus first.
        wxRadioButton* radio = radioLabelled(open.editor, c.mode);
        clickAt(radio, wxPoint(radio->GetSize().y / 2, radio->GetSize().y / 2));
        ASSERT_TRUE(waitUntil([&] { return radio->GetValue(); })) << c.mode;
        c.edit(*open.controls);
        clickWithMouse(open.controls->apply);  // no refusal
        EXPECT_FALSE(open.editor->isModified()) << c.mode;
        EXPECT_EQ("03/04/2021 05:06:07", open.controls->shownStart()) << c.mode;
        click(open.save);
        const ScheduleSettings saved = stored().linesets.at(0).schedule;
        EXPECT_EQ(c.stored, saved.mode) << c.mode;
        EXPECT_EQ(6, c.stored == ScheduleSettings::Daily ? saved.dailyHour : saved.weeklyHour)
            << c.mode;
        EXPECT_EQ(settings.linesets[0].schedule.periodicStartTime, saved.periodicStartTime)
            << c.mode;
    }
}

// The date picker's calendar, which drops down from the button at the picker's right end.
class Calendar {
public:
    explicit Calendar(wxDatePickerCtrl* picker) : picker_(picker)
    {
        calendar_ = descendantOf<wxCalendarCtrl>(picker);
        EXPECT_TRUE(calendar_) << "the date picker has no calendar";
    }

    bool open()
    {
        const wxSize size = picker_->GetSize();
        clickAt(picker_, wxPoint(size.x - 8, size.y / 2));
        return waitUntil([&] { return isOpen(); });
    }
    bool isOpen() const { return calendar_ && calendar_->IsShownOnScreen(); }
    // GTK's own view: the page's year and month (1 to 12), and the day it draws as chosen
    // there (0 for none).
    int year() const { return static_cast<int>(fields()[0]); }
    int month() const { return static_cast<int>(fields()[1]) + 1; }
    int drawnDay() const { return static_cast<int>(fields()[2]); }

    // GTK's calendar lays out its header with the month's and the year's arrows, a row of
    // weekday names and six rows of seven days; the places are fractions of its size.
    void clickDay(int row, int column) { clickAt(calendar_, dayAt(row, column)); }
    void doubleClickDay(int row, int column)
    {
        wxUIActionSimulator simulator;
        const wxPoint target = calendar_->ClientToScreen(dayAt(row, column));
        simulator.MouseMove(target);
        waitUntil([&] { return wxGetMousePosition() == target; });
        simulator.MouseDblClick();
    }
    void clickPreviousMonth() { clickAt(calendar_, at(8.0 / 204, 12.0 / 156)); }
    void clickNextMonth() { clickAt(calendar_, at(93.0 / 204, 12.0 / 156)); }
    void clickPreviousYear() { clickAt(calendar_, at(146.0 / 204, 12.0 / 156)); }
    void clickNextYear() { clickAt(calendar_, at(196.0 / 204, 12.0 / 156)); }
    // GTK turns the pages on by itself while the arrow is held down: until it shows the
    // month.
    void holdPreviousMonth(int year, int month)
    {
        wxUIActionSimulator simulator;
        const wxPoint target = calendar_->ClientToScreen(at(8.0 / 204, 12.0 / 156));
        simulator.MouseMove(target);
        waitUntil([&] { return wxGetMousePosition() == target; });
        simulator.MouseDown();
        EXPECT_TRUE(waitUntil([&] { return this->year() == year && this->month() <= month; }));
        simulator.MouseUp();
    }

private:
    std::vector<guint> fields() const
    {
        std::vector<guint> f(3);
        gtk_calendar_get_date(GTK_CALENDAR(calendar_->GetHandle()), &f[0], &f[1], &f[2]);
        return f;
    }

    wxPoint dayAt(int row, int column) const
    {
        return at((column + 0.5) / 7, (53.0 + 17.2 * row) / 156);
    }
    wxPoint at(double x, double y) const
    {
        const wxSize size = calendar_->GetSize();
        return wxPoint(static_cast<int>(x * size.x), static_cast<int>(y * size.y));
    }

    wxDatePickerCtrl* picker_;
    wxCalendarCtrl* calendar_ = nullptr;
};

TEST_F(PeriodicStartTest, TheCalendarChoosesOnlyADayTheSettingsHold)
{
    const Settings settings = startingAt("9999-12-31 23:59:59");
    struct Case {
        const char* what;
        std::function<void(Calendar&)> act;
        bool closes;  // by itself
        const char* shown;
        const char* stored;
        bool leftByAClickBeside = false;  // else by Escape
    };
    // December 9999 begins on a Wednesday: its 31st is in row 4 beside the greyed 1 of
    // January 10000, its 15th in row 2.
    const std::vector<Case> cases = {
        {"the greyed 1 of January 10000", [](Calendar& c) { c.clickDay(4, 6); }, true,
         "12/31/9999 23:59:59", "9999-12-31 23:59:59"},
        {"the next month's arrow", [](Calendar& c) { c.clickNextMonth(); }, false,
         "12/31/9999 23:59:59", "9999-12-31 23:59:59"},
        {"the next year's arrow", [](Calendar& c) { c.clickNextYear(); }, false,
         "12/31/9999 23:59:59", "9999-12-31 23:59:59"},
        {"the next year's arrow, left by a click beside", [](Calendar& c) { c.clickNextYear(); },
         false, "12/31/9999 23:59:59", "9999-12-31 23:59:59", true},
        // Back on the start's page with the first turn, and on to months without its day.
        {"the next month's arrow, then the previous month's held down",
         [](Calendar& c) {
             c.clickNextMonth();
             c.holdPreviousMonth(9999, 10);
         },
         false, "12/31/9999 23:59:59", "9999-12-31 23:59:59"},
        {"the 15th", [](Calendar& c) { c.clickDay(2, 3); }, true, "12/15/9999 23:59:59",
         "9999-12-15 23:59:59"},
    };
    for (const Case& c : cases) {
        store(settings);
        OpenDialog open;
        Calendar calendar(open.controls->startDate);
        ASSERT_TRUE(calendar.open()) << c.what;
        c.act(calendar);
        if (c.closes) {
            EXPECT_TRUE(waitUntil([&] { return !calendar.isOpen(); })) << c.what;
        } else {
            // Browsing: the calendar shows another month and stays open.
            EXPECT_TRUE(waitUntil([&] {
                return calendar.month() != 12 || calendar.year() != 9999;
            })) << c.what;
            EXPECT_EQ(0, calendar.drawnDay()) << c.what;
            EXPECT_TRUE(calendar.isOpen()) << c.what;
            EXPECT_FALSE(open.editor->isModified()) << c.what;
            if (c.leftByAClickBeside)
                clickAt(open.controls->name, wxPoint(4, 4));
            else
                wxUIActionSimulator().Char(WXK_ESCAPE);
            EXPECT_TRUE(waitUntil([&] { return !calendar.isOpen(); })) << c.what;
            // The calendar holds the picker's date again.
            EXPECT_EQ(9999, calendar.year()) << c.what;
            EXPECT_EQ(12, calendar.month()) << c.what;
            EXPECT_EQ(31, calendar.drawnDay()) << c.what;
        }
        EXPECT_EQ(c.shown, open.controls->shownStart()) << c.what;
        const bool chosen = std::string(c.stored) != "9999-12-31 23:59:59";
        EXPECT_EQ(chosen, open.editor->isModified()) << c.what;
        EXPECT_EQ(chosen, open.save->IsEnabled()) << c.what;
        // The first click after the calendar counts.
        clickWithMouse(open.controls->apply);
        EXPECT_FALSE(open.editor->isModified()) << c.what;
        if (chosen)
            clickWithMouse(open.save);
        EXPECT_EQ(time_from_string(c.stored), stored().linesets[0].schedule.periodicStartTime)
            << c.what;
        EXPECT_EQ(c.shown, open.controls->shownStart()) << c.what;
    }
}

// The toolkit reads the calendar's date as it closes it, also while the dialog is destroyed;
// a browsed page holds no day, so the calendar holds the picker's date again first. A
// failed toolkit assertion fails the test.
TEST_F(PeriodicStartTest, TheDialogGoesWithItsCalendarOpenOnABrowsedPage)
{
    store(startingAt("2024-03-10 09:30:00"));
    OpenDialog open;
    Calendar calendar(open.controls->startDate);
    ASSERT_TRUE(calendar.open());
    calendar.clickNextMonth();
    ASSERT_TRUE(waitUntil([&] { return calendar.month() == 4; }));
    EXPECT_EQ(0, calendar.drawnDay());
    open.dialog->Destroy();
    EXPECT_TRUE(open.waitUntilGone());
}

// GTK turns the calendar's page with the selected day's number, and the toolkit reports a
// day only when it differs from the one before: the day with that number, on the page
// browsed to or greyed beside it, is chosen by one click all the same.
TEST_F(PeriodicStartTest, EveryDayTheCalendarShowsIsChosenByOneClick)
{
    struct Case {
        const char* what;
        const char* start;
        std::function<void(Calendar&)> browse;  // none: the start's own page
        std::function<void(Calendar&)> choose;
        const char* chosen;
    };
    const auto click = [](int row, int column) {
        return [row, column](Calendar& c) { c.clickDay(row, column); };
    };
    const auto doubleClick = [](int row, int column) {
        return [row, column](Calendar& c) { c.doubleClickDay(row, column); };
    };
    const std::nullptr_t none = nullptr;  // no browsing
    const auto keys = [](int key, int modifiers, int times) {
        return [=](Calendar&) {
            for (int i = 0; i < times; ++i)
                wxUIActionSimulator().Char(key, modifiers);
        };
    };
    // The weeks begin on Sunday. In March 2024 the 10th is in row 2, column 0; in April
    // in row 1, column 3; in February in row 1, column 6; in March 2025 in row 2, column 1;
    // in March 2023 in row 1, column 5. March 2024 shows February 25 to 29 greyed in row 0
    // and April 1 to 6 in row 5.
    const auto nextMonth = [](Calendar& c) { c.clickNextMonth(); };
    const auto nextYear = [](Calendar& c) { c.clickNextYear(); };
    const std::vector<Case> cases = {
        {"April 10 after the next month's arrow", "2024-03-10 09:30:00", nextMonth,
         click(1, 3), "2024-04-10 09:30:00"},
        {"April 10 double-clicked after the next month's arrow", "2024-03-10 09:30:00",
         nextMonth, doubleClick(1, 3), "2024-04-10 09:30:00"},
        {"February 10 after the previous month's arrow", "2024-03-10 09:30:00",
         [](Calendar& c) { c.clickPreviousMonth(); }, click(1, 6), "2024-02-10 09:30:00"},
        {"March 10, 2025 after the next year's arrow", "2024-03-10 09:30:00", nextYear,
         click(2, 1), "2025-03-10 09:30:00"},
        {"March 10, 2025 double-clicked after the next year's arrow", "2024-03-10 09:30:00",
         nextYear, doubleClick(2, 1), "2025-03-10 09:30:00"},
        {"March 10, 2023 after the previous year's arrow", "2024-03-10 09:30:00",
         [](Calendar& c) { c.clickPreviousYear(); }, click(1, 5), "2023-03-10 09:30:00"},
        // Ctrl+Right turns to April; Right moves the focus from none to row 0, column 0,
        // and on to row 1, column 3; the space bar chooses the day there.
        {"April 10 with the keyboard", "2024-03-10 09:30:00", keys(WXK_RIGHT, wxMOD_CONTROL, 1),
         [&](Calendar& c) {
             keys(WXK_RIGHT, wxMOD_NONE, 11)(c);
             keys(WXK_SPACE, wxMOD_NONE, 1)(c);
         },
         "2024-04-10 09:30:00"},
        {"the greyed April 1 beside March 1", "2024-03-01 09:30:00", none, click(5, 1),
         "2024-04-01 09:30:00"},
        {"the greyed February 26 beside March 26", "2024-03-26 09:30:00", none, click(0, 1),
         "2024-02-26 09:30:00"},
        // The second press lands on the page the first one turned to, on another day.
        {"the greyed February 25 double-clicked", "2024-03-10 09:30:00", none, doubleClick(0, 0),
         "2024-02-25 09:30:00"},
        {"the greyed April 3 double-clicked", "2024-03-10 09:30:00", none, doubleClick(5, 3),
         "2024-04-03 09:30:00"},
        {"the day of the start itself", "2024-03-10 09:30:00", none, click(2, 0),
         "2024-03-10 09:30:00"},
    };
    for (const Case& c : cases) {
        const Settings settings = startingAt(c.start);
        store(settings);
        OpenDialog open;
        const std::string shown = open.controls->shownStart();
        Calendar calendar(open.controls->startDate);
        ASSERT_TRUE(calendar.open()) << c.what;
        // Browsing chooses nothing, and the page browsed to shows no day as chosen.
        if (c.browse) {
            c.browse(calendar);
            EXPECT_TRUE(waitUntil([&] { return calendar.month() != 3 || calendar.year() != 2024; }))
                << c.what;
            EXPECT_EQ(0, calendar.drawnDay()) << c.what;
            EXPECT_EQ(shown, open.controls->shownStart()) << c.what;
            EXPECT_FALSE(open.editor->isModified()) << c.what;
        }
        c.choose(calendar);
        EXPECT_TRUE(waitUntil([&] { return !calendar.isOpen(); })) << c.what;

        LinesetSettings expected = settings.linesets[0];
        expected.schedule.periodicStartTime = time_from_string(c.chosen);
        const bool changed = expected != settings.linesets[0];
        EXPECT_TRUE(open.editor->isModified()) << c.what;
        // The first click after the calendar counts.
        clickWithMouse(open.controls->apply);
        EXPECT_FALSE(open.editor->isModified()) << c.what;
        EXPECT_EQ(changed, open.save->IsEnabled()) << c.what;
        if (changed)
            clickWithMouse(open.save);
        EXPECT_EQ(expected, stored().linesets.at(0)) << c.what;
    }
}

// A chosen day closes the calendar, which takes no press until it is closed: opened again,
// it chooses again.
TEST_F(PeriodicStartTest, TheCalendarOpenedAgainChoosesAgain)
{
    store(startingAt("2024-03-10 09:30:00"));
    OpenDialog open;
    Calendar calendar(open.controls->startDate);
    for (const auto& [row, shown] : {std::pair(1, "03/06/2024 09:30:00"),
                                      std::pair(3, "03/20/2024 09:30:00")}) {
        ASSERT_TRUE(calendar.open()) << shown;
        calendar.clickDay(row, 3);
        EXPECT_TRUE(waitUntil([&] { return !calendar.isOpen(); })) << shown;
        EXPECT_EQ(shown, open.controls->shownStart());
        // The picker's button takes no click for a moment after its calendar closed.
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
    }
}

// The picker reads the first four digits of a year and leaves the rest; a typed date it
// reads only in part is a date the settings cannot hold.
TEST_F(PeriodicStartTest, ATypedDateIsTakenWholeOrNotAtAll)
{
    // The year typed over: the end of the field, four times Backspace, and the new year.
    const auto retypeYear = [](wxTextCtrl* text, const std::string& year) {
        typeInto(text, "");
        const wxString value = text->GetValue();
        wxUIActionSimulator simulator;
        simulator.Char(WXK_END);
        for (int i = 0; i < 4; ++i)
            simulator.Char(WXK_BACK);
        const wxString kept = value.Left(value.size() - 4);
        ASSERT_TRUE(waitUntil([&] { return text->GetValue() == kept; }));
        simulator.Text(year.c_str());
        ASSERT_TRUE(waitUntil([&] { return text->GetValue() == kept + year; }));
    };
    struct Case {
        const char* what;
        std::function<void(wxTextCtrl*)> type;
    };
    const auto typeOverWith = [](const char* typed) {
        return [typed](wxTextCtrl* text) { typeOver(text, typed); };
    };
    const std::vector<Case> cases = {
        {"06/15/20000", typeOverWith("06/15/20000")},
        {"01/01/14000", typeOverWith("01/01/14000")},
        {"12/31/10000", typeOverWith("12/31/10000")},
        {"the year retyped as 99999", [&](wxTextCtrl* text) { retypeYear(text, "99999"); }},
    };
    for (const Case& c : cases) {
        for (const bool periodic : {true, false}) {
            const std::string what = std::string(c.what) + (periodic ? ", periodic" : ", daily");
            Settings settings = startingAt("2021-03-04 05:06:07");
            store(settings);
            OpenDialog open;
            c.type(textFieldOf(open.controls->startDate));
            // Leaving the field, with a click: the picker shows what it read of the text.
            wxRadioButton* radio = periodic ? open.controls->periodic : open.controls->daily;
            clickAt(radio, wxPoint(radio->GetSize().y / 2, radio->GetSize().y / 2));
            ASSERT_TRUE(waitUntil([&] { return radio->GetValue(); })) << what;
            if (periodic) {
                wxTEST_DIALOG(clickWithMouse(open.controls->apply), refused());
                EXPECT_TRUE(open.editor->isModified()) << what;
                EXPECT_EQ("03/04/2021 05:06:07", open.controls->shownStart()) << what;
                EXPECT_EQ(settings, stored()) << what;
                continue;
            }
            // A daily schedule has no start date to refuse: the typed one is dropped.
            changeSpin(open.controls->dailyHour, 6);
            clickWithMouse(open.controls->apply);
            EXPECT_EQ("03/04/2021 05:06:07", open.controls->shownStart()) << what;
            click(open.save);
            const ScheduleSettings saved = stored().linesets.at(0).schedule;
            EXPECT_EQ(ScheduleSettings::Daily, saved.mode) << what;
            EXPECT_EQ(6, saved.dailyHour) << what;
            EXPECT_EQ(settings.linesets[0].schedule.periodicStartTime, saved.periodicStartTime)
                << what;
        }
    }
}

}  // namespace
