// The GUI tests' own start-up: the toolkit is initialised once, without running its
// main loop; tests process its events while they wait for a condition.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

namespace {

class TestApp : public wxApp {
public:
    // No command-line handling: the arguments belong to GoogleTest.
    bool OnInit() override { return true; }
};

// A failed toolkit assertion fails the running test.
void failTest(const wxString& file, int line, const wxString& function, const wxString& condition,
              const wxString& message)
{
    const std::string where = file.utf8_string();
    ADD_FAILURE_AT(where.c_str(), line) << function.utf8_string() << ": "
                                        << condition.utf8_string() << " "
                                        << message.utf8_string();
}

// Called when no test expects the dialog: it fails the test and is answered with
// Cancel, so that no dialog ever waits for a user.
class UnexpectedDialogs : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        const wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog);
        ADD_FAILURE() << "unexpected dialog \""
                      << (box ? box->GetMessage() : dialog->GetTitle()).utf8_string() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "the toolkit could not start (is there an X display?)\n");
        return 1;
    }
    if (!wxTheApp->CallOnInit())
        return 1;
    wxSetAssertHandler(failTest);
    UnexpectedDialogs unexpectedDialogs;
    unexpectedDialogs.Register();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
