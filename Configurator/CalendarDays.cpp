#include "Configurator/CalendarDays.h"

#include <utility>

#include <gtk/gtk.h>
#include <wx/calctrl.h>
#include <wx/event.h>

namespace Quorvel {

namespace {

// The calendar's signals that the toolkit turns into its own reports.
const char* const reportedSignals[] = {"day-selected", "day-selected-double-click",
                                       "month-changed", "prev-month", "next-month",
                                       "prev-year", "next-year"};

bool isPress(const GdkEvent* event)
{
    return event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS;
}

// A press of a button, the second and third of a double and triple click included, or of
// a key.
bool isAnyPress(const GdkEvent* event)
{
    return isPress(event) || event->type == GDK_2BUTTON_PRESS ||
           event->type == GDK_3BUTTON_PRESS;
}

// The calendar's changes made here are neither the user's nor GTK's own.
class Quiet {
public:
    Quiet(GtkCalendar* widget, void* days) : widget(widget), days(days)
    {
        g_signal_handlers_block_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                        days);
    }
    ~Quiet()
    {
        g_signal_handlers_unblock_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                          days);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    GtkCalendar* widget;
    void* days;
};

}  // namespace

CalendarDays::CalendarDays(wxCalendarCtrl* calendar, Chosen chosen)
    : calendar(calendar), widget(GTK_CALENDAR(calendar->GetHandle())), chosen(std::move(chosen))
{
    // The toolkit connects its handlers with the control as their data; blocking counts,
    // so its own blocking while it sets a date leaves them blocked.
    for (const char* name : reportedSignals)
        g_signal_handlers_block_matched(
            widget, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
            g_signal_lookup(name, GTK_TYPE_CALENDAR), 0, nullptr, nullptr, calendar);
    g_signal_connect(widget, "event", G_CALLBACK(onEvent), this);
    g_signal_connect(widget, "event-after", G_CALLBACK(onEventAfter), this);
    for (const char* name : {"prev-month", "next-month", "prev-year", "next-year"})
        g_signal_connect(widget, name, G_CALLBACK(onPageTurned), this);
    g_signal_connect(widget, "day-selected", G_CALLBACK(onDaySelected), this);
    g_signal_connect(widget, "unmap", G_CALLBACK(onHidden), this);
    // Escape closes the calendar through the toolkit, which reads the calendar's date
    // first: a page without a chosen day has none.
    calendar->Bind(wxEVT_KEY_DOWN, &CalendarDays::onKey, this);
}

CalendarDays::~CalendarDays()
{
    calendar->Unbind(wxEVT_KEY_DOWN, &CalendarDays::onKey, this);
    g_signal_handlers_disconnect_by_data(widget, this);
    // An open calendar is closed after this, and read as it closes.
    holdDate();
}

void CalendarDays::setDate(const wxDateTime& value)
{
    date = value;
}

int CalendarDays::onEvent(GtkWidget*, GdkEvent* event, void* self)
{
    CalendarDays* days = static_cast<CalendarDays*>(self);
    // The second press of a double click comes before the calendar is closed, on the page
    // the first one turned to.
    if (days->dayChosen)
        return isAnyPress(event);
    if (isPress(event))
        days->press = Press{true, 0, 0};
    return FALSE;
}

void CalendarDays::onEventAfter(GtkWidget*, GdkEvent* event, void* self)
{
    CalendarDays* days = static_cast<CalendarDays*>(self);
    if (!isPress(event) || !days->press.active)
        return;
    const Press press = days->press;
    days->press = Press();
    if (press.daysSelected > press.pagesTurned) {
        days->dayChosen = true;
        guint year, month, day;
        gtk_calendar_get_date(days->widget, &year, &month, &day);
        days->chosen(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day),
                                static_cast<wxDateTime::Month>(month), static_cast<int>(year)));
    }
}

void CalendarDays::onPageTurned(GtkCalendar*, void* self)
{
    CalendarDays* days = static_cast<CalendarDays*>(self);
    if (days->press.active)
        ++days->press.pagesTurned;
    days->pageTurned = true;
}

void CalendarDays::onDaySelected(GtkCalendar*, void* self)
{
    CalendarDays* days = static_cast<CalendarDays*>(self);
    if (days->press.active)
        ++days->press.daysSelected;
    // GTK turns a page, by an arrow, a key or a day of the month before or after, and
    // then selects the day of that page with the number of the day selected before: the
    // page shows the date's day instead, or none.
    if (days->pageTurned) {
        days->pageTurned = false;
        days->drawDate();
    }
}

void CalendarDays::onHidden(GtkWidget*, void* self)
{
    CalendarDays* days = static_cast<CalendarDays*>(self);
    days->dayChosen = false;
    days->holdDate();
}

void CalendarDays::onKey(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE)
        holdDate();
    event.Skip();
}

void CalendarDays::drawDate()
{
    guint year, month, day;
    gtk_calendar_get_date(widget, &year, &month, &day);
    const bool datePage = date.IsValid() && static_cast<int>(year) == date.GetYear() &&
                          month == static_cast<guint>(date.GetMonth());
    const guint drawn = datePage ? date.GetDay() : 0;
    if (day != drawn) {
        Quiet quiet(widget, this);
        gtk_calendar_select_day(widget, drawn);
    }
}

void CalendarDays::holdDate()
{
    if (!date.IsValid())
        return;
    guint year, month, day;
    gtk_calendar_get_date(widget, &year, &month, &day);
    Quiet quiet(widget, this);
    if (static_cast<int>(year) != date.GetYear() ||
        month != static_cast<guint>(date.GetMonth())) {
        // GTK keeps the day's number as the page turns; a day of the page goes first.
        if (day != 0)
            gtk_calendar_select_day(widget, 0);
        day = 0;
        gtk_calendar_select_month(widget, static_cast<guint>(date.GetMonth()),
                                  static_cast<guint>(date.GetYear()));
    }
    if (day != date.GetDay())
        gtk_calendar_select_day(widget, date.GetDay());
}

}  // namespace Quorvel
