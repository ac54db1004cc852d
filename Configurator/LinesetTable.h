#pragma once

#include <cstddef>
#include <optional>

#include <wx/grid.h>

#include "Settings/Settings.h"

namespace Quorvel {

// The read-only table of linesets: one row per lineset, in the order of the settings,
// with the columns "Name", "Mode", "Duration", "Schedule" and "Lines". It keeps no
// settings of its own; the dialog refills it after every change.
class LinesetTable : public wxGrid {
public:
    LinesetTable(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                 long style, const wxString& name);
    ~LinesetTable() override;

    // Makes the rows match the linesets and rewrites every cell.
    void setSettings(const Settings& settings);
    // Highlights exactly that row and scrolls it into view; the cursor cell stays, so no
    // select-cell event is raised.
    void selectRow(int row);
    // The first highlighted row, or none.
    std::optional<std::size_t> getSelectedRow() const;

private:
    // The width the grid needs to show the text whole.
    int textWidth(const wxString& text, const wxFont& font) const;
};

}  // namespace Quorvel
