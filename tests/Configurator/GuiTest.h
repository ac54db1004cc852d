#pragma once

// Helpers of the GUI tests: waiting for the toolkit, answering message boxes, finding
// the controls of a window and using them as a user would.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/gdicmn.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/string.h>
#include <wx/window.h>

// Unmet or unexpected dialogs fail the running test instead of asserting.
class GTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/testing.h>

class wxButton;
class wxCheckListBox;
class wxComboBox;
class wxDatePickerCtrl;
class wxDateTime;
class wxRadioButton;
class wxSpinCtrl;
class wxTextCtrl;
class wxTimePickerCtrl;

class GTestModalHook : public wxTestingModalHook {
public:
    GTestModalHook(const char* file, int line, const char* func)
        : wxTestingModalHook(file, line, func), file_(file), line_(line)
    {
    }

protected:
    void ReportFailure(const wxString& message) override
    {
        ADD_FAILURE_AT(file_, line_) << message.utf8_string();
    }

private:
    const char* file_;
    int line_;
};

// A message box with exactly this text, caption and style, answered with wxYES, wxNO,
// wxCANCEL or wxOK.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    ExpectMessageBox(const std::string& text, const std::string& caption, long style,
                     int answer);

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;
    wxString GetDefaultDescription() const override;

private:
    std::string text_;
    std::string caption_;
    long style_;
    int answerId_;
};

// Processes the toolkit's events, idle time included, until the condition holds; false
// when it still does not after the limit.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

// Shows a top-level window and waits until it is on the screen with the input focus,
// so that simulated mouse and keyboard input reaches it.
void showForInput(wxWindow* topLevel);

// Every window of type T below root, in creation order (which is the tab order),
// looking into static boxes but not into other controls.
template <class T>
std::vector<T*> controlsOf(wxWindow* root);
// The one window of type T below root; a test failure when there is not exactly one.
template <class T>
T* onlyControlOf(wxWindow* root);
wxButton* buttonLabelled(wxWindow* root, const wxString& label);
wxRadioButton* radioLabelled(wxWindow* root, const wxString& label);
// The text field in which a composite control, such as a date or time picker, shows its
// value and takes typed text.
wxTextCtrl* textFieldOf(wxWindow* control);

// A user's action on one control, with the event the control itself sends for it.
void click(wxButton* button);
void checkRadio(wxRadioButton* radio);
void changeSpin(wxSpinCtrl* spin, int value);
void toggleItem(wxCheckListBox* list, unsigned int item);
void chooseItem(wxComboBox* combo, int item);
void changeDate(wxDatePickerCtrl* picker, const wxDateTime& date);
void changeTime(wxTimePickerCtrl* picker, const wxDateTime& time);

// Real input through the X server.
void clickAt(wxWindow* window, const wxPoint& clientPoint);
// The user's action, which ends in a click of the button: returns once the button has
// reported the click and everything its handlers did.
void clickThrough(wxButton* button, const std::function<void()>& action);
// A click with the mouse on the middle of the button, which moves the focus first.
void clickWithMouse(wxButton* button);
void typeInto(wxTextCtrl* text, const std::string& typed);
// Selects the whole text and types over it; the field keeps the focus.
void typeOver(wxTextCtrl* text, const std::string& typed);
// Types behind the value the spin control shows; the control keeps the focus, so the
// text is not committed.
void typeIntoSpin(wxSpinCtrl* spin, const std::string& typed);
// The key with Alt, as for a button's mnemonic, to whatever has the focus.
void pressAlt(char key);

template <class T>
std::vector<T*> controlsOf(wxWindow* root)
{
    std::vector<T*> found;
    std::function<void(wxWindow*)> visit = [&](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
            if (T* control = dynamic_cast<T*>(child))
                found.push_back(control);
            if (child->IsKindOf(wxCLASSINFO(wxStaticBox)))
                visit(child);
        }
    };
    visit(root);
    return found;
}

template <class T>
T* onlyControlOf(wxWindow* root)
{
    const std::vector<T*> found = controlsOf<T>(root);
    EXPECT_EQ(1u, found.size());
    return found.empty() ? nullptr : found.front();
}
