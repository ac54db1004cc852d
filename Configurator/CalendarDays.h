#pragma once

#include <functional>

#include <wx/calctrl.h>
#include <wx/datetime.h>

class wxKeyEvent;
typedef struct _GtkCalendar GtkCalendar;
typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace Quorvel {

// The days of GTK's calendar, as the program sees them: every day the user chooses, by a
// click or the space bar, is reported, the day the calendar held included, and only the
// date given is drawn as chosen. The toolkit's own reports of the calendar are silenced:
// it reports a day only when it differs from the one before, and takes the day that GTK
// moves along with a turned page for a choice, so the day with the held day's number
// on another page could not be chosen. The one who is told of a chosen day closes the
// calendar.
class CalendarDays {
public:
    using Chosen = std::function<void(const wxDateTime& day)>;

    CalendarDays(wxCalendarCtrl* calendar, Chosen chosen);
    ~CalendarDays();
    CalendarDays(const CalendarDays&) = delete;
    CalendarDays& operator=(const CalendarDays&) = delete;

    // The date drawn as chosen on its month's page; other pages show no chosen day. Set it
    // before the calendar is given it.
    void setDate(const wxDateTime& date);

private:
    // GTK selects a day once for every page it turns and once for a day the user chooses;
    // counted while it handles one press of a mouse button or a key.
    struct Press {
        bool active = false;
        int pagesTurned = 0;
        int daysSelected = 0;
    };

    // GTK's signal handlers.
    static int onEvent(GtkWidget* widget, GdkEvent* event, void* self);
    static void onEventAfter(GtkWidget* widget, GdkEvent* event, void* self);
    static void onPageTurned(GtkCalendar* calendar, void* self);
    static void onDaySelected(GtkCalendar* calendar, void* self);
    static void onHidden(GtkWidget* widget, void* self);
    void onKey(wxKeyEvent& event);

    // The page shows the date's day as chosen, any other page none.
    void drawDate();
    // The calendar holds the date again, the page and the day, as the toolkit reads it
    // when the calendar closes.
    void holdDate();

    wxCalendarCtrl* calendar;
    GtkCalendar* widget;
    Chosen chosen;
    wxDateTime date;
    Press press;
    // GTK has turned a page and selects a day of it next.
    bool pageTurned = false;
    // A day was chosen, which closes the calendar: until it is hidden, it takes no press.
    bool dayChosen = false;
};

}  // namespace Quorvel
