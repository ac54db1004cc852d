/*
 * Implements the GUI test helpers, all built on waitUntil, which pumps the toolkit's events until
 * a condition holds or a limit passes. One group of control helpers sets a control's value and
 * then sends the event the control itself would send after a user's change. The other group drives
 * real keyboard and mouse input with wxUIActionSimulator and then waits for the effect to appear.
 * Each helper that acts for a user first checks that the control is enabled and reports a test
 * failure when it is not. ExpectMessageBox plugs into the toolkit's modal testing hook to check a
 * message box and answer it.
 */
#include "GuiTest.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "Configurator/WindowTree.h"

namespace {

// Turns a message-box answer flag into the button id that the dialog returns; any value other than
// yes, no or cancel becomes wxID_OK.
int idOfAnswer(int answer)
{
    switch (answer) {
    case wxYES:
        return wxID_YES;
    case wxNO:
        return wxID_NO;
    case wxCANCEL:
        return wxID_CANCEL;
    default:
        return wxID_OK;
    }
}

// Returns the first match in creation order. When nothing matches, it adds a non-fatal failure and
// returns nullptr, and the test goes on.
template <class T>
T* labelled(wxWindow* root, const wxString& label)
{
    for (T* control : controlsOf<T>(root))
        if (control->GetLabel() == label)
            return control;
    ADD_FAILURE() << "no control labelled \"" << label.utf8_string() << "\"";
    return nullptr;
}

// The control sends its event as the toolkit would after the user's change.
void send(wxWindow* control, wxEvent& event)
{
    // With the event object set, handlers can tell where the event came from through
    // GetEventObject, which the editor tests check.
    event.SetEventObject(control);
    control->ProcessWindowEvent(event);
}

// A disabled control ignores the user, so the helper fails the test instead of faking an event the
// toolkit would never send.
bool usable(wxWindow* control)
{
    if (control->IsEnabled())
        return true;
    ADD_FAILURE() << "the control \"" << control->GetLabel().utf8_string() << "\" is disabled";
    return false;
}

// Types into the field with the focus, over its whole text or behind it.
void typeIntoField(wxTextCtrl* text, const std::string& typed, bool over)
{
    text->SetFocus();
    // A composite control, such as a date picker, reports the focus of its field as its own.
    ASSERT_TRUE(waitUntil([&] {
        const wxWindow* focus = wxWindow::FindFocus();
        // Focus on the field itself or on any window that contains it counts as focus on the
        // field.
        for (const wxWindow* window = text; focus && window; window = window->GetParent())
            if (window == focus)
                return true;
        return false;
    }));
    if (over)
        text->SelectAll();
    else
        text->SetInsertionPointEnd();
    // The expected text is computed before typing: typing "ab" into "xy" gives "ab" when over is
    // set and "xyab" otherwise.
    const wxString expected = (over ? wxString() : text->GetValue()) + wxString::FromUTF8(typed);
    wxUIActionSimulator().Text(typed.c_str());
    // Simulated keys pass through the windowing system asynchronously, so the helper waits until
    // the whole text has arrived.
    ASSERT_TRUE(waitUntil([&] { return text->GetValue() == expected; }))
        << "typed text did not arrive";
}

}  // namespace

ExpectMessageBox::ExpectMessageBox(const std::string& text, const std::string& caption,
                                   long style, int answer)
    : text_(text), caption_(caption), style_(style), answerId_(idOfAnswer(answer))
{
}

int ExpectMessageBox::OnInvoked(wxMessageDialog* dialog) const
{
    // Only the button set and the icon bits are compared; any other style bits of the dialog are
    // ignored.
    const long shown = wxOK | wxCANCEL | wxYES_NO | wxICON_MASK;
    EXPECT_EQ(text_, dialog->GetMessage().utf8_string());
    EXPECT_EQ(caption_, dialog->GetTitle().utf8_string()) << "of \"" << text_ << "\"";
    EXPECT_EQ(style_ & shown, dialog->GetMessageDialogStyle() & shown) << "of \"" << text_ << "\"";
    // The id is returned as the dialog's result, as if the user had pressed that button.
    return answerId_;
}

wxString ExpectMessageBox::GetDefaultDescription() const
{
    return wxString::FromUTF8("message box \"" + text_ + "\"");
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    // The condition is tested before the deadline, so it is always evaluated at least once and can
    // succeed even with a zero limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Passing true makes the call return quietly when a yield is already in progress instead
        // of reporting an error.
        wxTheApp->Yield(true);
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxMilliSleep(5);  // lets the X server and the other processes run
    }
}

void showForInput(wxWindow* topLevel)
{
    topLevel->Show();
    topLevel->Raise();
    // IsActive turns true only once the window really has the focus, and only then does simulated
    // input reach it.
    ASSERT_TRUE(waitUntil([&] { return static_cast<wxTopLevelWindow*>(topLevel)->IsActive(); }))
        << "the window did not get the input focus";
}

wxButton* buttonLabelled(wxWindow* root, const wxString& label)
{
    return labelled<wxButton>(root, label);
}

wxRadioButton* radioLabelled(wxWindow* root, const wxString& label)
{
    return labelled<wxRadioButton>(root, label);
}

wxTextCtrl* textFieldOf(wxWindow* control)
{
    return Quorvel::descendantOf<wxTextCtrl>(control);
}

void click(wxButton* button)
{
    if (!usable(button))
        return;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    send(button, event);
}

void checkRadio(wxRadioButton* radio)
{
    if (!usable(radio))
        return;
    // The value is set before the event is sent because handlers read the control's state, not the
    // event.
    radio->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
    // An int of 1 marks the radio as checked, as the toolkit reports it.
    event.SetInt(1);
    send(radio, event);
}

void changeSpin(wxSpinCtrl* spin, int value)
{
    if (!usable(spin))
        return;
    // GTK reports the new text, then the new value.
    spin->SetValue(value);
    wxCommandEvent text(wxEVT_TEXT, spin->GetId());
    // The text event carries the text the spin now shows, the same text a handler would read from
    // the control.
    text.SetString(spin->GetTextValue());
    send(spin, text);
    wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
    event.SetInt(spin->GetValue());
    send(spin, event);
}

void toggleItem(wxCheckListBox* list, unsigned int item)
{
    if (!usable(list))
        return;
    // Flips the item, so a checked item becomes unchecked; the event's int is the item's index.
    list->Check(item, !list->IsChecked(item));
    wxCommandEvent event(wxEVT_CHECKLISTBOX, list->GetId());
    event.SetInt(static_cast<int>(item));
    send(list, event);
}

void chooseItem(wxComboBox* combo, int item)
{
    if (!usable(combo))
        return;
    combo->SetSelection(item);
    wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
    event.SetInt(item);
    // The event carries both the index and the chosen item's text, as the toolkit's own combo
    // event does.
    event.SetString(combo->GetString(static_cast<unsigned int>(item)));
    send(combo, event);
}

void changeDate(wxDatePickerCtrl* picker, const wxDateTime& date)
{
    if (!usable(picker))
        return;
    // The picker reports the user's typing as text, which its date is read from.
    picker->SetValue(date);
    wxCommandEvent event(wxEVT_TEXT, picker->GetId());
    event.SetString(textFieldOf(picker)->GetValue());
    send(picker, event);
}

void changeTime(wxTimePickerCtrl* picker, const wxDateTime& time)
{
    if (!usable(picker))
        return;
    picker->SetValue(time);
    // The event carries the value read back from the picker, so handlers see what the picker
    // actually holds.
    wxDateEvent event(picker, picker->GetValue(), wxEVT_TIME_CHANGED);
    send(picker, event);
}

void clickAt(wxWindow* window, const wxPoint& clientPoint)
{
    wxUIActionSimulator simulator;
    // The simulator works in screen coordinates, so the client point is converted first.
    const wxPoint target = window->ClientToScreen(clientPoint);
    simulator.MouseMove(target);
    // The pointer must have arrived before the button goes down.
    waitUntil([&] { return wxGetMousePosition() == target; });
    simulator.MouseClick();
}

void clickThrough(wxButton* button, const std::function<void()>& action)
{
    bool clicked = false;
    // Skip lets the button's other handlers run as well, so the click still does its work.
    auto onClick = [&](wxCommandEvent& event) {
        clicked = true;
        event.Skip();
    };
    // Binding before the action catches a click even when the action dispatches it synchronously.
    button->Bind(wxEVT_BUTTON, onClick);
    action();
    const bool arrived = waitUntil([&] { return clicked; });
    // The flag is unbound before the assertion because ASSERT_TRUE returns early on failure, and
    // the lambda refers to a local variable.
    button->Unbind(wxEVT_BUTTON, onClick);
    ASSERT_TRUE(arrived) << "\"" << button->GetLabel().utf8_string() << "\" was not clicked";
}

void clickWithMouse(wxButton* button)
{
    clickThrough(button, [&] {
        const wxSize size = button->GetSize();
        // Halving the size gives the centre in client coordinates, e.g. (40, 12) for an 80 by 24
        // button.
        clickAt(button, wxPoint(size.x / 2, size.y / 2));
    });
}

void typeIntoSpin(wxSpinCtrl* spin, const std::string& typed)
{
    spin->SetFocus();
    // Unlike a picker's field, the spin control must hold the focus itself.
    ASSERT_TRUE(waitUntil([&] { return wxWindow::FindFocus() == spin; }));
    const wxString expected = spin->GetTextValue() + wxString::FromUTF8(typed);
    wxUIActionSimulator simulator;
    // End moves the caret behind the shown text, so "3" typed into "12" gives "123".
    simulator.Char(WXK_END);
    simulator.Text(typed.c_str());
    ASSERT_TRUE(waitUntil([&] { return spin->GetTextValue() == expected; }))
        << "typed text did not arrive";
}

void pressAlt(char key)
{
    wxUIActionSimulator().Char(key, wxMOD_ALT);
}

void typeOver(wxTextCtrl* text, const std::string& typed)
{
    typeIntoField(text, typed, true);
}

void typeInto(wxTextCtrl* text, const std::string& typed)
{
    typeIntoField(text, typed, false);
}
