/*
 * Tests the configurator dialog through the fixture's OpenDialog helper. Each test stores settings
 * in the registry, opens the dialog, clicks, types and answers message boxes, then checks the
 * table's names, the highlighted row, the editor, the enabled buttons and what the registry holds.
 * wxTEST_DIALOG answers the message boxes using the expectations built by the helpers at the top,
 * which pin each box's text, title, style and answer. Most tests loop over a table of cases,
 * storing settings and opening a new dialog for each one and tagging failures with the case's
 * description. A second fixture alias runs the layout checks on a small screen.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/display.h>
#include <wx/grid.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "Configurator/ConfiguratorDialog.h"
#include "Configurator/LineNames.h"
#include "Configurator/LinesetEditor.h"
#include "Configurator/LinesetTable.h"
#include "DialogFixture.h"
#include "GuiTest.h"
#include "SampleLinesets.h"

using namespace Quorvel;
using Names = std::vector<std::string>;

namespace {

// The question asked before leaving a lineset with unapplied editor changes, and the one asked
// before closing with unsaved changes; both share the Yes, No and Cancel style below.
const char* const linesetQuestion = "Do you want to save changes in the current lineset?";
const char* const exitQuestion = "Do you want to save changes before exiting?";
const long question = wxYES_NO | wxCANCEL | wxICON_EXCLAMATION;

ExpectMessageBox linesetAnswer(int answer)
{
    return ExpectMessageBox(linesetQuestion, "Message", question, answer);
}

ExpectMessageBox exitAnswer(int answer)
{
    return ExpectMessageBox(exitQuestion, "Message", question, answer);
}

// The reload question has its own title and offers no Cancel, unlike the two questions above.
ExpectMessageBox reloadAnswer(int answer)
{
    return ExpectMessageBox("Are you sure to reload everything?", "Quorvel configurator",
                            wxYES_NO | wxICON_EXCLAMATION, answer);
}

// A failed save shows this error box, whose only button is OK.
ExpectMessageBox saveFailed()
{
    return ExpectMessageBox("Can't save settings!", "Message", wxOK | wxICON_ERROR, wxOK);
}

// Names an answer in failure messages; any value other than wxYES or wxNO reads as Cancel.
const char* answerName(int answer)
{
    return answer == wxYES ? "Yes" : answer == wxNO ? "No" : "Cancel";
}

// Room for a window manager's title bar and frame around the dialog.
const wxSize windowFrame(8, 40);

// The width the grid needs to show every column without scrolling.
int allColumnsWidth(const LinesetTable& table)
{
    int width = 0;
    for (int column = 0; column < table.GetNumberCols(); ++column)
        width += table.GetColSize(column);
    return width;
}

// The visible width of the grid's cell area, without the row labels.
int tableViewWidth(const LinesetTable& table)
{
    return table.GetGridWindow()->GetClientSize().x;
}

// The dialog on the screen, with room for a title bar, and nothing of it cut off.
void expectOnTheScreenAndWhole(const OpenDialog& open)
{
    // The usable area of the display the dialog is on.
    const wxSize screen = wxDisplay(open.dialog.get()).GetClientArea().GetSize();
    // Adds room for the frame, so a dialog that exactly fills the screen still fails.
    const wxSize outer = open.dialog->GetSize() + windowFrame;
    EXPECT_LE(outer.x, screen.x);
    EXPECT_LE(outer.y, screen.y);
    // The sizer's minimum is what the controls need; a smaller client area means something was
    // squeezed or cut off.
    const wxSize needed = open.dialog->GetSizer()->GetMinSize();
    const wxSize has = open.dialog->GetClientSize();
    EXPECT_GE(has.x, needed.x) << "the dialog is cut off";
    EXPECT_GE(has.y, needed.y) << "the dialog is cut off";
    // The weekday box must be at least its best width, which fits its longest entry.
    wxComboBox* weekday = open.controls->weekday;
    EXPECT_GE(weekday->GetSize().x, weekday->GetBestSize().x) << "no room for \"Wednesday\"";
}

using ConfiguratorDialogTest = DialogTest;

TEST_F(ConfiguratorDialogTest, ChannelNamesEndAtTheFirstGap)
{
    struct Case {
        const char* what;
        std::string ini;
        Names names;
    };
    // Names are read from Line01 upward and stop at the first missing or nameless section, so
    // Line04 is dropped after a missing Line03 and an unnamed Line01 gives no names at all.
    const std::vector<Case> cases = {
        {"Line01, Line02, Line04", iniText({{1, "Studio A"}, {2, "Studio B"}, {4, "Newsroom"}}),
         {"Studio A", "Studio B"}},
        {"Line01 without a name", iniText({{1, ""}, {2, "Studio B"}}), {}},
        {"no line sections", "[General]\r\nLines=4\r\n", {}},
        {"sections in any order", iniText({{3, "C"}, {1, "A"}, {2, "B"}}), {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        writeIni(c.ini);
        EXPECT_EQ(c.names, readLineNames()) << c.what;
    }

    // The dialog lists them, and reading left the file as it was.
    const std::string ini = iniText({{1, "Studio A"}, {2, "Studio B"}, {4, "Newsroom"}});
    writeIni(ini);
    OpenDialog open;
    ASSERT_EQ(2u, open.controls->lines->GetCount());
    EXPECT_EQ("Studio A", open.controls->lines->GetString(0));
    EXPECT_EQ("Studio B", open.controls->lines->GetString(1));
    // Compares bytes, so opening the dialog must not have rewritten the ini file in any way.
    std::ifstream in(dir + "/wendrel.ini", std::ios::binary);
    EXPECT_EQ(ini, std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST_F(ConfiguratorDialogTest, NamesThatOnlyLookLikeUtf8AreShownAsWindows1252)
{
    // A sequence above U+10FFFF and an encoded surrogate, beside well-formed UTF-8.
    writeIni(iniText({{1, "Studio \xF4\x90\x80\x80"}, {2, "Booth \xED\xA0\x80"},
                      {3, "K\xC3\xB6ln"}}));
    OpenDialog open;
    ASSERT_EQ(3u, open.controls->lines->GetCount());
    // Each byte of a rejected sequence maps on its own, as the expected strings show: 0x80 becomes
    // U+20AC and 0x90 becomes U+0090.
    EXPECT_EQ(wxString(L"Studio \u00F4\u0090\u20AC\u20AC"), open.controls->lines->GetString(0));
    EXPECT_EQ(wxString(L"Booth \u00ED\u00A0\u20AC"), open.controls->lines->GetString(1));
    // Well-formed UTF-8 in the same file is still decoded as UTF-8, so the choice is made per
    // name.
    EXPECT_EQ(wxString::FromUTF8("Köln"), open.controls->lines->GetString(2));
}

TEST_F(ConfiguratorDialogTest, LinesTheListCannotShowAreKept)
{
    // Line03 has no channel name, so the list ends with Line02.
    const std::string gap = iniText({{1, "Studio A"}, {2, "Studio B"}, {3, ""}, {4, "Newsroom"},
                                     {5, "Booth"}, {6, "Archive"}});
    struct Case {
        const char* what;
        std::string ini;
        std::vector<std::int32_t> lines;
        std::function<void(const EditorControls&)> edit;
        std::vector<std::int32_t> saved;
    };
    const auto rename = [](const EditorControls& c) { typeInto(c.name, "x"); };
    const std::vector<Case> cases = {
        {"a rename", gap, {1, 4, 5, 6}, rename, {1, 4, 5, 6}},
        {"line 1 unchecked", gap, {1, 4, 5, 6},
         [](const EditorControls& c) { toggleItem(c.lines, 0); }, {4, 5, 6}},
        {"line 2 checked", gap, {6, 1, 4},
         [](const EditorControls& c) { toggleItem(c.lines, 1); }, {1, 2, 6, 4}},
        {"a rename with an empty wendrel.ini", "", {2, 1}, rename, {2, 1}},
    };
    for (const Case& c : cases) {
        writeIni(c.ini);
        LinesetSettings lineset = dailyLineset("D");
        lineset.lines = c.lines;
        store(settingsOf({lineset}));
        OpenDialog open;
        c.edit(*open.controls);
        click(open.controls->apply);
        LinesetSettings expected = lineset;
        expected.lines = c.saved;
        // Column 4 shows the lines as linesText renders them, so the table already matches what
        // Save will write.
        EXPECT_EQ(wxString(expected.linesText()), open.table->GetCellValue(0, 4)) << c.what;
        click(open.save);
        EXPECT_EQ(c.saved, stored().linesets[0].lines) << c.what;
    }
}

TEST_F(ConfiguratorDialogTest, StartsWithTheFirstLinesetSelected)
{
    store(lettered(3));
    OpenDialog open;
    EXPECT_EQ("Quorvel service configurator", open.dialog->GetTitle());
    EXPECT_EQ((Names{"A", "B", "C"}), open.names());
    EXPECT_EQ(std::optional<std::size_t>(0), open.highlighted());
    EXPECT_TRUE(open.editorShows("A"));
    // Nothing has changed yet, so Reset and Save start disabled.
    EXPECT_EQ((Names{"+", "-", "Close"}), open.enabledButtons());

    // A click on another row shows that lineset, without a question while nothing changed.
    open.clickRow(2);
    EXPECT_TRUE(open.editorShows("C"));
    // An arrow key moves the cursor and leaves no row highlighted: the editor is cleared,
    // and "-" has nothing to delete.
    open.pressKey(WXK_UP);
    EXPECT_EQ(std::nullopt, open.highlighted());
    EXPECT_TRUE(open.editorCleared());
    click(open.remove);
    EXPECT_EQ((Names{"A", "B", "C"}), open.names());
}

TEST_F(ConfiguratorDialogTest, AddToAnEmptyRegistry)
{
    OpenDialog open;
    EXPECT_TRUE(open.names().empty());
    EXPECT_TRUE(open.editorCleared());
    // With no rows, "-" is disabled along with Reset and Save.
    EXPECT_EQ((Names{"+", "Close"}), open.enabledButtons());

    click(open.add);
    ASSERT_EQ(1, open.table->GetNumberRows());
    std::vector<std::string> cells;
    for (int column = 0; column < 5; ++column)
        cells.push_back(open.table->GetCellValue(0, column).utf8_string());
    // The defaults a new lineset shows in the five columns, ending with an empty lines cell.
    EXPECT_EQ((Names{"New lineset", "continuous", "00:00:10",
                     "Every 0h 10m from 2000-Jan-01 00:00:00", ""}),
              cells);
    EXPECT_EQ(std::optional<std::size_t>(0), open.highlighted());
    EXPECT_TRUE(open.editorShows("New lineset"));
    // A new lineset's schedule is periodic, which matches the "Every" text in its schedule column.
    EXPECT_TRUE(open.controls->periodic->GetValue());
    EXPECT_EQ((Names{"+", "-", "Reset", "Save", "Close"}), open.enabledButtons());
}

TEST_F(ConfiguratorDialogTest, DeleteSelectsTheRowThatTakesItsPlace)
{
    struct Case {
        const char* what;
        std::size_t count;
        int deleted;
        Names left;
        std::optional<std::size_t> selected;
    };
    // Deleting the last row selects the one above it, any other deletion selects the row that
    // moved into its index, and deleting the only row leaves nothing selected and the editor
    // cleared.
    const std::vector<Case> cases = {
        {"the only lineset", 1, 0, {}, std::nullopt},
        {"the last of three", 3, 2, {"A", "B"}, 1},
        {"the first of three", 3, 0, {"B", "C"}, 0},
        {"the middle of three", 3, 1, {"A", "C"}, 1},
    };
    for (const Case& c : cases) {
        store(lettered(c.count));
        OpenDialog open;
        open.clickRow(c.deleted);
        click(open.remove);
        EXPECT_EQ(c.left, open.names()) << c.what;
        EXPECT_EQ(c.selected, open.highlighted()) << c.what;
        EXPECT_TRUE(c.selected ? open.editorShows(c.left[*c.selected]) : open.editorCleared())
            << c.what;
        // A deletion enables Reset and Save; "-" stays enabled only while a row remains.
        const Names enabled = c.left.empty() ? Names{"+", "Reset", "Save", "Close"}
                                             : Names{"+", "-", "Reset", "Save", "Close"};
        EXPECT_EQ(enabled, open.enabledButtons()) << c.what;
        // Deleting changes only the dialog; the registry keeps all count linesets until Save.
        EXPECT_EQ(lettered(c.count), stored()) << c.what << ": nothing saved yet";
    }
}

TEST_F(ConfiguratorDialogTest, AddAndAnotherRowAskAboutUnappliedEdits)
{
    struct Case {
        bool add;  // "+", or a click on row 1
        int answer;
        Names names;
        std::string editorShows;
        std::size_t highlighted;
    };
    // Yes applies the edit (A becomes Ax) before moving on, No drops it, and Cancel stays on row 0
    // with the edit still in the editor, and in that case "+" adds no row.
    const std::vector<Case> cases = {
        {true, wxYES, {"Ax", "B", "C", "New lineset"}, "New lineset", 3},
        {true, wxNO, {"A", "B", "C", "New lineset"}, "New lineset", 3},
        {true, wxCANCEL, {"A", "B", "C"}, "Ax", 0},
        {false, wxYES, {"Ax", "B", "C"}, "B", 1},
        {false, wxNO, {"A", "B", "C"}, "B", 1},
        // Cancel keeps the edits, and the highlight goes back to the lineset they belong to.
        {false, wxCANCEL, {"A", "B", "C"}, "Ax", 0},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.add ? "+" : "row 1") + ", " + answerName(c.answer);
        store(lettered(3));
        OpenDialog open;
        typeInto(open.controls->name, "x");
        EXPECT_TRUE(open.save->IsEnabled());
        if (c.add) {
            wxTEST_DIALOG(click(open.add), linesetAnswer(c.answer));
        } else {
            wxTEST_DIALOG(open.clickRow(1), linesetAnswer(c.answer));
        }
        EXPECT_EQ(c.names, open.names()) << what;
        EXPECT_TRUE(open.editorShows(c.editorShows)) << what;
        // Only Cancel leaves the editor modified: Yes applied the edit and No discarded it.
        EXPECT_EQ(c.answer == wxCANCEL, open.editor->isModified()) << what;
        EXPECT_EQ(std::optional<std::size_t>(c.highlighted), open.highlighted()) << what;
        // "-" deletes the lineset the editor shows.
        click(open.remove);
        Names left = c.names;
        // highlighted is the index of the lineset the editor shows, so erasing that name gives
        // what "-" must leave.
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(c.highlighted));
        EXPECT_EQ(left, open.names()) << what;
    }
}

TEST_F(ConfiguratorDialogTest, AfterCancelAnotherClickOnTheRowAsksAgain)
{
    store(lettered(2));
    OpenDialog open;
    typeInto(open.controls->name, "x");
    wxTEST_DIALOG(open.clickRow(1), linesetAnswer(wxCANCEL));
    // Cancel puts the grid cursor back on row 0, so the next click on row 1 is again a change of
    // row.
    EXPECT_EQ(0, open.table->GetGridCursorRow());
    // The second click on row 1 must ask again, not be ignored.
    wxTEST_DIALOG(open.clickRow(1, 3), linesetAnswer(wxNO));
    EXPECT_TRUE(open.editorShows("B"));
    EXPECT_EQ(std::optional<std::size_t>(1), open.highlighted());
}

TEST_F(ConfiguratorDialogTest, EditorApplyAndResetReachTheDialog)
{
    store(lettered(2));
    OpenDialog open;
    changeSpin(open.controls->hours, 7);
    EXPECT_TRUE(open.save->IsEnabled());
    click(open.controls->reset);
    // The editor's Reset restores the loaded value, 0 hours for lineset A, and clears the modified
    // flag.
    EXPECT_EQ(0, open.controls->hours->GetValue());
    EXPECT_FALSE(open.editor->isModified());

    changeSpin(open.controls->hours, 7);
    click(open.controls->apply);
    // Apply writes the interval into column 2: 7 hours with the lineset's 30 minutes reads
    // 07:30:00.
    EXPECT_EQ("07:30:00", open.table->GetCellValue(0, 2));
    EXPECT_FALSE(open.editor->isModified());
    // Apply clears only the editor's flag; the dialog still holds an unsaved change, so Save stays
    // enabled.
    EXPECT_TRUE(open.save->IsEnabled());
}

TEST_F(ConfiguratorDialogTest, CloseAsksExactlyWhenSaveIsEnabled)
{
    struct Case {
        const char* what;
        std::function<void(OpenDialog&)> act;
        bool changed;
    };
    // Save and Reset turn on only when an applied value differs from what was loaded; applying an
    // unchanged or restored value, dropping an edit with No, or resetting the editor leaves them
    // off.
    const std::vector<Case> cases = {
        {"Apply with nothing changed", [](OpenDialog& open) { click(open.controls->apply); },
         false},
        {"an edit taken back, then Apply",
         [](OpenDialog& open) {
             typeInto(open.controls->name, "x");
             open.controls->name->SetValue("A");
             click(open.controls->apply);
         },
         false},
        {"an edit dropped with No on another row",
         [](OpenDialog& open) {
             typeInto(open.controls->name, "x");
             wxTEST_DIALOG(open.clickRow(1), linesetAnswer(wxNO));
         },
         false},
        {"an edit reset in the editor",
         [](OpenDialog& open) {
             changeSpin(open.controls->hours, 7);
             click(open.controls->reset);
         },
         false},
        {"an edit applied", [](OpenDialog& open) {
             typeInto(open.controls->name, "x");
             click(open.controls->apply);
         },
         true},
    };
    for (const Case& c : cases) {
        store(lettered(2));
        OpenDialog open;
        c.act(open);
        EXPECT_EQ(c.changed, open.save->IsEnabled()) << c.what;
        EXPECT_EQ(c.changed, open.reset->IsEnabled()) << c.what;
        // A changed dialog must ask before it closes, and an unchanged one must close without a
        // question.
        if (c.changed) {
            wxTEST_DIALOG(click(open.close), exitAnswer(wxNO));
        } else {
            click(open.close);
        }
        EXPECT_FALSE(open.isOpen()) << c.what;
    }
}

// The editor takes the fields of every schedule mode, and a save writes them all: a value
// applied in the fields of a mode that is not chosen is something to save.
TEST_F(ConfiguratorDialogTest, AValueAppliedInAModeNotChosenIsSaved)
{
    struct Case {
        const char* what;
        LinesetSettings shown;
        // Another mode clicked, a value of it changed, the mode of the lineset clicked again.
        std::function<void(const EditorControls&)> edit;
        std::function<bool(const ScheduleSettings&)> holdsEdit;
    };
    // Switches to another mode, changes a field there and switches back, so the lineset keeps its
    // own mode but carries the other mode's value.
    const auto inMode = [](wxRadioButton* other, wxRadioButton* back, auto change) {
        checkRadio(other);
        change();
        checkRadio(back);
    };
    const std::vector<Case> cases = {
        {"the daily hour", periodicLineset("P"),
         [&](const EditorControls& c) {
             inMode(c.daily, c.periodic, [&] { changeSpin(c.dailyHour, 7); });
         },
         [](const ScheduleSettings& s) { return s.dailyHour == 7; }},
        {"the weekly minute", periodicLineset("P"),
         [&](const EditorControls& c) {
             inMode(c.weekly, c.periodic, [&] { changeSpin(c.weeklyMinute, 45); });
         },
         [](const ScheduleSettings& s) { return s.weeklyMinute == 45; }},
        {"the periodic hours", dailyLineset("D"),
         [&](const EditorControls& c) {
             inMode(c.periodic, c.daily, [&] { changeSpin(c.periodicHours, 9); });
         },
         [](const ScheduleSettings& s) { return s.periodicHours == 9; }},
        {"a typed periodic start date", dailyLineset("D"),
         [](const EditorControls& c) {
             checkRadio(c.periodic);
             typeOver(textFieldOf(c.startDate), "06/15/2030");
             // A click of the user: the date field loses the focus first.
             clickAt(c.daily, wxPoint(c.daily->GetSize().y / 2, c.daily->GetSize().y / 2));
             // Waits for the radio button to take the click, which arrives through the event loop.
             ASSERT_TRUE(waitUntil([&] { return c.daily->GetValue(); }));
         },
         [](const ScheduleSettings& s) {
             // Only the date was typed, so the time of day 05:06:07 has to be the one the lineset
             // already held.
             return s.periodicStartTime ==
                    boost::posix_time::time_from_string("2030-06-15 05:06:07");
         }},
    };
    for (const Case& c : cases) {
        // Each edit is saved both ways: Yes on Close, and Save after applying an edit to the other
        // lineset, which must still write the first lineset's pending value.
        for (const bool closing : {true, false}) {
            const std::string what =
                std::string(c.what) + (closing ? ", Close, Yes" : ", another lineset saved");
            const Settings settings = settingsOf({c.shown, weeklyLineset("W")});
            store(settings);
            OpenDialog open;
            c.edit(*open.controls);
            click(open.controls->apply);
            // Apply alone writes nothing to the registry.
            EXPECT_FALSE(c.holdsEdit(stored().linesets[0].schedule)) << what;
            EXPECT_TRUE(open.save->IsEnabled()) << what;
            if (closing) {
                wxTEST_DIALOG(click(open.close), exitAnswer(wxYES));
                EXPECT_FALSE(open.isOpen()) << what;
            } else {
                open.clickRow(1);
                typeInto(open.controls->name, "x");
                click(open.controls->apply);
                click(open.save);
            }
            const Settings saved = stored();
            ASSERT_EQ(2u, saved.linesets.size()) << what;
            EXPECT_TRUE(c.holdsEdit(saved.linesets[0].schedule)) << what;
            // This passes on the same saved lineset that holds the edit only if comparing linesets
            // leaves out the fields of modes they do not use.
            EXPECT_EQ(settings.linesets[0], saved.linesets[0]) << what;
            // Close with Yes leaves W untouched, while the other path renamed it to Wx.
            EXPECT_EQ(closing ? "W" : "Wx", saved.linesets[1].name) << what;
        }
    }
}

TEST_F(ConfiguratorDialogTest, ATypedValueCountsAndClosingWithItNeverCrashes)
{
    struct Case {
        int answer;
        Settings stored;
    };
    Settings typed = lettered(1);
    // The typed 3 turns the hours field's 0 into three more hours, and Yes must save them.
    typed.linesets[0].interval += boost::posix_time::hours(3);
    const std::vector<Case> cases = {{wxYES, typed}, {wxNO, lettered(1)}};
    for (const Case& c : cases) {
        store(lettered(1));
        OpenDialog open;
        // "0" becomes "03", which the control turns into "3" when it commits the text:
        // that happens only while the dialog is deleted, since the focus stays here.
        typeIntoSpin(open.controls->hours, "3");
        EXPECT_TRUE(open.editor->isModified()) << answerName(c.answer);
        EXPECT_EQ((Names{"+", "-", "Reset", "Save", "Close"}), open.enabledButtons())
            << answerName(c.answer);
        // Alt+C reaches Close from the keyboard, so the focus never leaves the spin control, and
        // the dialog must be gone before the box expectation completes.
        wxTEST_DIALOG(
            {
                pressAlt('c');
                EXPECT_TRUE(waitUntil([&] { return !open.isOpen(); })) << "Alt+C did not close";
            },
            exitAnswer(c.answer));
        // The dialog must actually be destroyed, since only then is the typed text committed.
        EXPECT_TRUE(open.waitUntilGone()) << answerName(c.answer);
        // Yes saves the typed hours; No leaves the registry as it was stored.
        EXPECT_EQ(c.stored, stored()) << answerName(c.answer);
    }
}

TEST_F(ConfiguratorDialogTest, ANewLinesetScrollsIntoView)
{
    store(lettered(40));
    OpenDialog open;
    // With 40 rows the last one is already out of view, so the check below shows that the table
    // scrolled.
    ASSERT_FALSE(open.table->IsVisible(40 - 1, 0)) << "the table is not longer than its view";
    click(open.add);
    ASSERT_EQ(41, open.table->GetNumberRows());
    // Row index 40 is the new, 41st row.
    EXPECT_TRUE(open.table->IsVisible(40, 0));
    EXPECT_TRUE(open.editorShows("New lineset"));
}

TEST_F(ConfiguratorDialogTest, EveryColumnHeaderAndTextIsWhole)
{
    store(lettered(3));
    OpenDialog open;
    expectOnTheScreenAndWhole(open);
    EXPECT_GE(tableViewWidth(*open.table), allColumnsWidth(*open.table))
        << "a column is out of view";
}

TEST_F(ConfiguratorDialogTest, ResetReloadsAfterAsking)
{
    store(lettered(2));
    OpenDialog open;
    click(open.add);
    open.clickRow(1);
    typeInto(open.controls->name, "x");

    // No keeps everything, including the unapplied name Bx in the editor.
    wxTEST_DIALOG(click(open.reset), reloadAnswer(wxNO));
    EXPECT_EQ((Names{"A", "B", "New lineset"}), open.names());
    EXPECT_TRUE(open.editorShows("Bx"));

    // Yes drops the unsaved row and the edit and reloads from the registry, selecting row 0 and
    // disabling Reset and Save again.
    wxTEST_DIALOG(click(open.reset), reloadAnswer(wxYES));
    EXPECT_EQ((Names{"A", "B"}), open.names());
    EXPECT_EQ(std::optional<std::size_t>(0), open.highlighted());
    EXPECT_TRUE(open.editorShows("A"));
    EXPECT_FALSE(open.editor->isModified());
    EXPECT_EQ((Names{"+", "-", "Close"}), open.enabledButtons());
}

TEST_F(ConfiguratorDialogTest, ClosingAsksOnlyAboutUnsavedChanges)
{
    struct Case {
        const char* what;
        bool change;
        std::optional<int> answer;
        bool staysOpen;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"no changes", false, std::nullopt, false, false},
        {"changes, Yes", true, wxYES, false, true},
        {"changes, No", true, wxNO, false, false},
        {"changes, Cancel", true, wxCANCEL, true, false},
    };
    for (const Case& c : cases) {
        store(lettered(2));
        OpenDialog open;
        if (c.change) {
            click(open.add);
            typeInto(open.controls->name, " 2");  // unapplied: saving applies it first
        }
        if (c.answer) {
            wxTEST_DIALOG(click(open.close), exitAnswer(*c.answer));
        } else {
            click(open.close);
        }
        EXPECT_EQ(c.staysOpen, open.isOpen()) << c.what;
        Settings expected = lettered(2);
        if (c.saved) {
            // Yes applies the typed " 2" before saving, so the saved new lineset is named "New
            // lineset 2".
            expected.linesets.push_back(makeNewLineset());
            expected.linesets.back().name = "New lineset 2";
        }
        EXPECT_EQ(expected, stored()) << c.what;
        if (c.staysOpen) {
            // Cancel keeps the unsaved row, and its typed name is still unapplied in the table.
            EXPECT_EQ((Names{"A", "B", "New lineset"}), open.names()) << c.what;
        }
    }

    // The window's close box asks the same.
    store(lettered(1));
    OpenDialog open;
    click(open.add);
    wxTEST_DIALOG(open.dialog->Close(), exitAnswer(wxNO));
    EXPECT_FALSE(open.isOpen());
}

TEST_F(ConfiguratorDialogTest, FailedSaveKeepsTheChanges)
{
    store(lettered(2));
    OpenDialog open;
    click(open.add);
    // The registry cannot be written from now on: its folder is a file.
    std::ofstream(dir + "/blocked") << "not a folder";
    ::setenv("QUORVEL_REGISTRY", (dir + "/blocked/registry.db").c_str(), 1);

    wxTEST_DIALOG(click(open.save), saveFailed());
    // After a failed save, Save stays enabled and every row stays, so the same changes can be
    // saved later.
    EXPECT_TRUE(open.save->IsEnabled());
    EXPECT_EQ((Names{"A", "B", "New lineset"}), open.names());

    // Yes on exit tries to save; when that fails, the dialog stays open rather than discarding the
    // changes.
    wxTEST_DIALOG(click(open.close), exitAnswer(wxYES), saveFailed());
    EXPECT_TRUE(open.isOpen());
    EXPECT_EQ((Names{"A", "B", "New lineset"}), open.names());

    // Once the registry can be written again, the same changes are saved.
    ::setenv("QUORVEL_REGISTRY", hive.c_str(), 1);
    // The same dialog now saves to the restored path, and all three rows reach the registry.
    wxTEST_DIALOG(click(open.close), exitAnswer(wxYES));
    EXPECT_FALSE(open.isOpen());
    EXPECT_EQ(3u, stored().linesets.size());
}

TEST_F(ConfiguratorDialogTest, SaveWritesWhatTheDialogShows)
{
    store(settingsOf({dailyLineset("Morning"), weeklyLineset("Friday")}));
    Settings expected = stored();
    OpenDialog open;
    const EditorControls& editor = *open.controls;

    // The weekly lineset, edited and applied.
    open.clickRow(1);
    editor.name->SetValue(wxString::FromUTF8("Friday ü"));
    editor.mode->SetValue("CNT");
    changeSpin(editor.minutes, 90);
    chooseItem(editor.weekday, 0);
    changeSpin(editor.weeklyMinute, 59);
    toggleItem(editor.lines, 3);
    click(editor.apply);
    LinesetSettings& friday = expected.linesets[1];
    friday.name = "Friday ü";
    friday.lineMode = "CNT";
    // The lineset's 2 hours are kept and the minutes are set to 90, which gives 3 hours 30 minutes
    // in all.
    friday.interval = boost::posix_time::hours(2) + boost::posix_time::minutes(90);
    friday.schedule.weeklyWeekday = 0;
    friday.schedule.weeklyMinute = 59;
    friday.lines = {3, 4};

    // The daily one, switched to periodic and left unapplied: saving applies it.
    open.clickRow(0);
    checkRadio(editor.periodic);
    changeSpin(editor.periodicHours, 100);
    expected.linesets[0].schedule.mode = ScheduleSettings::Periodic;
    expected.linesets[0].schedule.periodicHours = 100;

    // And a new one.
    wxTEST_DIALOG(click(open.add), linesetAnswer(wxNO));
    expected.linesets.push_back(makeNewLineset());
    expected.linesets[0].schedule.mode = ScheduleSettings::Daily;  // No dropped the edits
    expected.linesets[0].schedule.periodicHours = 0;

    click(open.save);
    EXPECT_EQ(expected, stored());
    // A successful save returns the buttons to their unchanged state.
    EXPECT_EQ((Names{"+", "-", "Close"}), open.enabledButtons());
    click(open.close);  // nothing left to ask about
    EXPECT_FALSE(open.isOpen());
}

TEST_F(ConfiguratorDialogTest, StartUpFailuresEndTheDialogAfterTheirMessage)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        SettingsLoader load;
        const char* text;
    };
    const char* const noLines = "Can't retrieve lines from wendrel.ini\nProgram will be terminated.";
    // A missing ini file, an ini file that cannot be parsed, and a loader that throws each end
    // with their own message; the ini file is written again before each case's prepare runs.
    const std::vector<Case> cases = {
        {"no wendrel.ini", [&] { std::filesystem::remove(dir + "/wendrel.ini"); }, {}, noLines},
        {"wendrel.ini with a syntax error", [&] { writeIni("[Line01]\r\nnot a key\r\n"); },
         {}, noLines},
        {"the settings cannot be loaded", [] {},
         []() -> std::shared_ptr<Settings> { throw std::runtime_error("unreadable"); },
         "Can't load settings from registry.\nProgram will be terminated."},
    };
    for (const Case& c : cases) {
        writeIni(iniText({{1, "Studio A"}}));
        c.prepare();
        std::unique_ptr<OpenDialog> open;
        wxTEST_DIALOG(open = std::make_unique<OpenDialog>(c.load),
                      ExpectMessageBox(c.text, "Message", wxOK | wxICON_ERROR, wxOK));
        ASSERT_TRUE(open->dialog) << c.what;
        // After the message, the dialog has built no controls.
        EXPECT_TRUE(open->dialog->GetChildren().empty()) << c.what;
        // The program shows it all the same; it goes at the next idle time, and with the
        // last top-level window gone the program ends.
        open->dialog->Show();
        EXPECT_TRUE(open->waitUntilGone()) << c.what;
        EXPECT_TRUE(wxTopLevelWindows.empty()) << c.what;
    }
}

// Run on a screen of 1024 x 768 pixels, which is too small for the whole table beside
// the editor under GTK.
using SmallScreenTest = DialogTest;

TEST_F(SmallScreenTest, TheDialogStaysOnTheScreenAndTheTableScrolls)
{
    store(lettered(3));
    OpenDialog open;
    // The test must really run on a 1024 x 768 display for the checks below to mean anything.
    ASSERT_EQ(wxSize(1024, 768), wxDisplay(open.dialog.get()).GetGeometry().GetSize());
    expectOnTheScreenAndWhole(open);
    // Here the table's view is narrower than its columns, so it scrolls instead of pushing the
    // dialog off the screen.
    EXPECT_LT(tableViewWidth(*open.table), allColumnsWidth(*open.table));
}

}  // namespace
