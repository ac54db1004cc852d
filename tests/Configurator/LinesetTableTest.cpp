/*
 * Tests a grid that lists linesets one per row in five text columns, with no editing. The fixture
 * builds a dialog that holds the table in a vertical sizer and counts cell-select events. On
 * teardown it destroys the dialog and waits until a weak reference reports it gone. Tests pass
 * Settings through setSettings and read the cells back with row(), or drive the mouse and keyboard
 * after showForInput. Selection is checked in two ways: the grid's cursor row, and the highlight
 * that selectRow sets and getSelectedRow reports.
 */
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "Configurator/LinesetTable.h"
#include "GuiTest.h"
#include "SampleLinesets.h"

using namespace Quorvel;
using boost::posix_time::ptime;

namespace {

class LinesetTableTest : public ::testing::Test {
protected:
    // The dialog owns the table as its child, so destroying the dialog also frees the table; the
    // fixture keeps only raw pointers to both.
    LinesetTableTest()
        : frame(new wxDialog(nullptr, wxID_ANY, "table")),
          table(new LinesetTable(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxWANTS_CHARS, "grid"))
    {
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(table, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->SetSize(800, 300);
        // Skip lets the grid's own handling of the event still run, so counting does not stop the
        // cursor from moving.
        table->Bind(wxEVT_GRID_SELECT_CELL, [this](wxGridEvent& event) {
            ++selectCellEvents;
            event.Skip();
        });
    }
    // wxWidgets destroys a top-level window later, when the event loop is idle, so the destructor
    // waits for the weak reference to clear rather than letting the next test start beside a
    // dialog that still exists.
    ~LinesetTableTest() override
    {
        wxWeakRef<wxDialog> gone(frame);
        frame->Destroy();
        EXPECT_TRUE(waitUntil([&] { return !gone; }));
    }

    // Each cell is converted to UTF-8, so a whole row compares against plain strings such as
    // "Studio Zürich".
    std::vector<std::string> row(int index) const
    {
        std::vector<std::string> cells;
        for (int column = 0; column < table->GetNumberCols(); ++column)
            cells.push_back(table->GetCellValue(index, column).utf8_string());
        return cells;
    }

    void clickRow(int index)
    {
        // CalcScrolledPosition turns the cell's logical position into grid-window coordinates,
        // which still holds after the grid scrolls; the click lands 5 pixels in and halfway down
        // the cell.
        const wxRect cell = table->CellToRect(index, 1);
        clickAt(table->GetGridWindow(),
                table->CalcScrolledPosition(cell.GetPosition()) + wxPoint(5, cell.height / 2));
        // The simulated click is handled later by the event loop, so the test waits for the cursor
        // before going on.
        ASSERT_TRUE(waitUntil([&] { return table->GetGridCursorRow() == index; }));
    }

    wxDialog* frame;
    LinesetTable* table;
    // Compared before and after selectRow to show that selectRow raises no select-cell event.
    int selectCellEvents = 0;
};

TEST_F(LinesetTableTest, ShowsTheColumnsOfALineset)
{
    // The widths are the least each column has; GTK's fonts need more for some.
    const std::vector<std::pair<std::string, int>> columns = {
        {"Name", 100}, {"Mode", 70}, {"Duration", 70}, {"Schedule", 200}, {"Lines", 150}};
    ASSERT_EQ(5, table->GetNumberCols());
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(columns[column].first, table->GetColLabelValue(column).utf8_string());
        EXPECT_LE(columns[column].second, table->GetColSize(column));
    }
    EXPECT_LE(20, table->GetRowLabelSize());
    EXPECT_EQ(0, table->GetNumberRows());
    // With no rows there is no selection, and getSelectedRow reports this as nullopt.
    EXPECT_EQ(std::nullopt, table->getSelectedRow());
}

// Widths from setSettings are recorded first, then the grid's own autosizing measures the texts;
// every recorded width must be at least the measured one.
TEST_F(LinesetTableTest, ColumnsHaveRoomForTheirWidestTexts)
{
    // A hundred rows of the widest texts of ordinary use: the modes the editor offers,
    // weekly schedules on every weekday, periodic ones at the editor's largest values
    // from every month.
    Settings settings;
    for (const char* mode : {"disable", "continuous", "vox"}) {
        LinesetSettings lineset = dailyLineset("D");
        lineset.lineMode = mode;
        lineset.schedule.dailyHour = 23;
        settings.linesets.push_back(lineset);
    }
    for (int weekday = 0; weekday < 7; ++weekday) {
        LinesetSettings lineset = weeklyLineset("W");
        lineset.schedule.weeklyWeekday = weekday;
        settings.linesets.push_back(lineset);
    }
    for (int month = 1; month <= 12; ++month) {
        LinesetSettings lineset = periodicLineset("P");
        lineset.schedule.periodicHours = 100;
        lineset.schedule.periodicMinutes = 100;
        // Day 28 exists in every month, so each month's name appears once in the schedule texts.
        lineset.schedule.periodicStartTime = ptime(boost::gregorian::date(2024, month, 28));
        settings.linesets.push_back(lineset);
    }
    // Padding to 100 rows makes the row labels reach the three-digit "100".
    while (settings.linesets.size() < 100)
        settings.linesets.push_back(dailyLineset("D"));
    table->setSettings(settings);

    std::vector<int> widths;
    for (int column = 0; column < table->GetNumberCols(); ++column)
        widths.push_back(table->GetColSize(column));
    const int rowLabels = table->GetRowLabelSize();
    // What the grid itself finds the texts need.
    table->AutoSizeColumns(false);
    table->SetRowLabelSize(wxGRID_AUTOSIZE);
    for (int column = 0; column < table->GetNumberCols(); ++column)
        EXPECT_LE(table->GetColSize(column), widths[static_cast<std::size_t>(column)])
            << table->GetColLabelValue(column).utf8_string();
    EXPECT_LE(table->GetRowLabelSize(), rowLabels) << "row label \"100\"";
}

TEST_F(LinesetTableTest, CellTexts)
{
    using boost::posix_time::hours;
    using boost::posix_time::seconds;
    struct Case {
        const char* what;
        LinesetSettings lineset;
        std::vector<std::string> cells;
    };
    LinesetSettings untitled = dailyLineset("");
    // A name equal to the placeholder shows the same text as an empty name, so the two cannot be
    // told apart in the grid.
    LinesetSettings namedUntitled = dailyLineset("<untitled>");
    LinesetSettings long_ = weeklyLineset("Long");
    long_.interval = hours(100000);
    long_.lines = {3, 1};
    LinesetSettings odd = periodicLineset("Studio Zürich");
    // 90061 s is 25 h 1 min 1 s: hours go past 24 instead of rolling into days, giving "25:01:01".
    odd.interval = seconds(90061);
    odd.lines.clear();
    // A mode outside the three the editor offers is shown as stored.
    odd.lineMode = "CNT";
    LinesetSettings invalid = dailyLineset("Broken");
    invalid.schedule.mode = ScheduleSettings::Invalid;
    invalid.interval = seconds(30);
    const std::vector<Case> cases = {
        {"empty name", untitled, {"<untitled>", "vox", "00:30:00", "Daily, 07:05", "1, 2"}},
        {"a name like the placeholder", namedUntitled,
         {"<untitled>", "vox", "00:30:00", "Daily, 07:05", "1, 2"}},
        {"100000 hours, lines in stored order", long_,
         {"Long", "disable", "100000:00:00", "Weekly, Friday 14:30", "3, 1"}},
        {"UTF-8 name, 90061 s, no lines", odd,
         {"Studio Zürich", "CNT", "25:01:01", "Every 1h 15m from 2024-Jul-01 06:30:00", ""}},
        {"invalid schedule", invalid, {"Broken", "vox", "00:00:30", "INVALID", "1, 2"}},
    };
    Settings settings;
    for (const Case& c : cases)
        settings.linesets.push_back(c.lineset);
    table->setSettings(settings);
    ASSERT_EQ(static_cast<int>(cases.size()), table->GetNumberRows());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].cells, row(static_cast<int>(i))) << cases[i].what;
}

TEST_F(LinesetTableTest, RowsFollowTheLinesetsAndEveryCellIsRewritten)
{
    table->setSettings(lettered(5));
    ASSERT_EQ(5, table->GetNumberRows());

    // Three linesets of other names and modes: the last two rows go, the rest is rewritten.
    Settings three = settingsOf({periodicLineset("X"), dailyLineset("Y"), weeklyLineset("Z")});
    // Going from five rows to three drops rows 3 and 4; every cell of rows 0 to 2 must show the
    // new lineset, not keep old text.
    table->setSettings(three);
    ASSERT_EQ(3, table->GetNumberRows());
    EXPECT_EQ("X", row(0)[0]);
    EXPECT_EQ("00:00:45", row(0)[2]);
    EXPECT_EQ("Daily, 07:05", row(1)[3]);
    EXPECT_EQ("3", row(2)[4]);

    table->setSettings(lettered(5));
    ASSERT_EQ(5, table->GetNumberRows());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::string(1, static_cast<char>('A' + i)), row(i)[0]);

    // Empty Settings removes every row, and the selection goes with them.
    table->setSettings(Settings());
    EXPECT_EQ(0, table->GetNumberRows());
    EXPECT_EQ(std::nullopt, table->getSelectedRow());
}

TEST_F(LinesetTableTest, SelectRowReplacesTheUsersHighlightWithoutMovingTheCursor)
{
    table->setSettings(lettered(3));
    showForInput(frame);
    clickRow(0);
    EXPECT_EQ(std::optional<std::size_t>(0), table->getSelectedRow());
    const int eventsAfterClick = selectCellEvents;

    table->selectRow(2);
    // Yield runs pending events, so any select-cell event that selectRow queued would be counted
    // before the check below.
    wxTheApp->Yield(true);
    const wxArrayInt highlighted = table->GetSelectedRows();
    EXPECT_EQ(std::vector<int>{2}, std::vector<int>(highlighted.begin(), highlighted.end()));
    EXPECT_EQ(std::optional<std::size_t>(2), table->getSelectedRow());
    // The highlight has moved to row 2, but the cursor stays on row 0 where the click left it.
    EXPECT_EQ(0, table->GetGridCursorRow());
    EXPECT_EQ(eventsAfterClick, selectCellEvents);
}

TEST_F(LinesetTableTest, NoCellCanBeEdited)
{
    table->setSettings(lettered(2));
    showForInput(frame);
    clickRow(0);
    const wxRect cell = table->CellToRect(0, 0);
    const wxPoint inside = table->CalcScrolledPosition(cell.GetPosition()) + wxPoint(5, 5);
    wxUIActionSimulator simulator;
    simulator.MouseMove(table->GetGridWindow()->ClientToScreen(inside));
    // If cells could be edited, the double click would open an editor and "typed" would replace
    // "A" when Down commits it.
    simulator.MouseDblClick();
    simulator.Text("typed");
    simulator.Char(WXK_DOWN);
    // The keys arrive in order: once the cursor has moved down, the typing was handled.
    ASSERT_TRUE(waitUntil([&] { return table->GetGridCursorRow() == 1; }));
    EXPECT_FALSE(table->IsCellEditControlShown());
    EXPECT_EQ("A", row(0)[0]);
}

}  // namespace
