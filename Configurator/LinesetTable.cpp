#include "Configurator/LinesetTable.h"

#include <string>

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

}  // namespace

LinesetTable::LinesetTable(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                           const wxSize& size, long style, const wxString& name)
    : wxGrid(parent, id, pos, size, style, name)
{
    CreateGrid(0, ColumnCount, wxGridSelectCells);
    SetRowLabelSize(20);
    SetSelectionMode(wxGridSelectRows);
    EnableEditing(false);
    SetCellHighlightPenWidth(0);
    SetInitialSize(wxSize(500, 100));
    for (int column = 0; column < ColumnCount; ++column) {
        SetColLabelValue(column, columns[column].label);
        SetColSize(column, columns[column].width);
    }
}

LinesetTable::~LinesetTable() = default;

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
        SetCellValue(row, ScheduleColumn,
                     wxString::FromAscii(boost::lexical_cast<std::string>(lineset.schedule).c_str()));
        SetCellValue(row, LinesColumn, wxString::FromAscii(lineset.linesText().c_str()));
    }
    EndBatch();
}

void LinesetTable::selectRow(int row)
{
    ClearSelection();
    SelectBlock(row, 0, row, ColumnCount - 1, false);
}

std::optional<std::size_t> LinesetTable::getSelectedRow() const
{
    const wxArrayInt rows = GetSelectedRows();
    if (rows.empty())
        return std::nullopt;
    return static_cast<std::size_t>(rows[0]);
}

}  // namespace Quorvel
