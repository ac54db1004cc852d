/*
 * Runs the configurator's wxWidgets application from an ordinary main, after two platform set-up
 * calls and the toolkit's assertion and log settings.
 */
#include <wx/app.h>
#include <wx/log.h>

#include "Configurator/ConfiguratorApp.h"
#include "platform/console.h"
#include "platform/files.h"

wxIMPLEMENT_APP_NO_MAIN(Quorvel::ConfiguratorApp);

int main(int argc, char** argv)
{
    platform::keepRunningOnClosedOutput();
    platform::keepRunningPastFileSizeLimit();
    wxSetAssertHandler(nullptr);  // failed toolkit assertions are not reported
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
