#include "Configurator/LinesetTable.h"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_io.hpp>
#include <boost/lexical_cast.hpp>

namespace Quorvel {

namespace {

enum Column { NameColumn, ModeColumn, DurationColumn, ScheduleColumn, LinesColumn, ColumnCount };

struct ColumnLayout {
    const char* label;
    int width;
};

const ColumnLayout columns[ColumnCount] = {
    {"Name", 100}, {"Mode", 70}, {"Duration", 70}, {"Schedule", 200}, {"Lines", 150},
};

// The row labels are the row numbers; their column has room for three digits.
const char* const widestRowLabel = "100";
const int rowLabelWidth = 20;

// The grid's own margin around a text when it sizes a column to fit it.
const int textMargin = 10;

wxString scheduleText(const ScheduleSettings& schedule)
{
    return wxString::FromAscii(boost::lexical_cast<std::string>(schedule).c_str());
}

// The widest texts a column shows in ordinary use: the modes the editor offers, durations
// below 100 hours, and every kind of schedule at the largest values the editor takes.
std::vector<wxString> sampleTexts(Column column)
{
    std::vector<wxString> samples;
    switch (column) {
    case ModeColumn:
        samples = {"disable", "continuous", "vox"};
        break;
    case DurationColumn:
        samples = {"00:00:00"};
        break;
    case ScheduleColumn: {
        ScheduleSettings schedule;
        schedule.mode = ScheduleSettings::Daily;
        schedule.dailyHour = 23;
        schedule.dailyMinute = 59;
        samples.push_back(scheduleText(schedule));
        schedule.mode = ScheduleSettings::Weekly;
        schedule.weeklyHour = 23;
        schedule.weeklyMinute = 59;
        for (schedule.weeklyWeekday = 0; schedule.weeklyWeekday < 7; ++schedule.weeklyWeekday)
            samples.push_back(scheduleText(schedule));
        schedule.mode = ScheduleSettings::Periodic;
        schedule.periodicHours = 100;
        schedule.periodicMinutes = 100;
        for (unsigned short month = 1; month <= 12; ++month) {
            schedule.periodicStartTime = boost::posix_time::ptime(
                boost::gregorian::date(2000, month, 28), boost::posix_time::hours(23));
            samples.push_back(scheduleText(schedule));
        }
        break;
    }
    default:
        break;
    }
    return samples;
}

}  // namespace

LinesetTable::LinesetTable(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                           const wxSize& size, long style, const wxString& name)
    : wxGrid(parent, id, pos, size, style, name)
{
    CreateGrid(0, ColumnCount, wxGridSelectCells);
    // GTK's fonts are wider than the Windows sizes allow for: the row labels and every
    // column get the width their texts need where that is more.
    SetRowLabelSize(std::max(rowLabelWidth, textWidth(widestRowLabel, GetLabelFont())));
    SetSelectionMode(wxGridSelectRows);
    EnableEditing(false);
    SetCellHighlightPenWidth(0);
    int allColumns = GetRowLabelSize();
    for (int column = 0; column < ColumnCount; ++column) {
        int width = std::max(columns[column].width,
                             textWidth(columns[column].label, GetLabelFont()));
        for (const wxString& text : sampleTexts(static_cast<Column>(column)))
            width = std::max(width, textWidth(text, GetDefaultCellFont()));
        SetColLabelValue(column, columns[column].label);
        SetColSize(column, width);
        allColumns += width;
    }
    // Every column in view; GTK's scroll bars are laid over the view when they show.
    const int viewWidth = allColumns + 2 * GetWindowBorderSize().x;
    SetInitialSize(wxSize(std::max(500, viewWidth), 100));
}

LinesetTable::~LinesetTable() = default;

int LinesetTable::textWidth(const wxString& text, const wxFont& font) const
{
    int width = 0;
    int height = 0;
    GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
    return width + textMargin;
}

void LinesetTable::setSettings(const Settings& settings)
{
    BeginBatch();
    const int count = static_cast<int>(settings.linesets.size());
    while (GetNumberRows() > count)
        DeleteRows(GetNumberRows() - 1, 1);
    while (GetNumberRows() < count)
        AppendRows(1);
    for (int row = 0; row < count; ++row) {
        const LinesetSettings& lineset = settings.linesets[static_cast<std::size_t>(row)];
        SetCellValue(row, NameColumn,
                     lineset.name.empty() ? wxString("<untitled>")
                                          : wxString::FromUTF8(lineset.name));
        SetCellValue(row, ModeColumn, wxString::FromUTF8(lineset.lineMode));
        SetCellValue(row, DurationColumn,
                     wxString::FromAscii(boost::lexical_cast<std::string>(lineset.interval).c_str()));
        SetCellValue(row, ScheduleColumn, scheduleText(lineset.schedule));
        SetCellValue(row, LinesColumn, wxString::FromAscii(lineset.linesText().c_str()));
    }
    EndBatch();
}

void LinesetTable::selectRow(int row)
{
    ClearSelection();
    SelectBlock(row, 0, row, ColumnCount - 1, false);
    MakeCellVisible(row, 0);
}

std::optional<std::size_t> LinesetTable::getSelectedRow() const
{
    const wxArrayInt rows = GetSelectedRows();
    if (rows.empty())
        return std::nullopt;
    return static_cast<std::size_t>(rows[0]);
}

}  // namespace Quorvel
