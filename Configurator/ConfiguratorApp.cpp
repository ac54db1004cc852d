#include "Configurator/ConfiguratorApp.h"

#include "Configurator/ConfiguratorDialog.h"

namespace Quorvel {

ConfiguratorApp::~ConfiguratorApp() = default;

bool ConfiguratorApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    // A dialog that failed to start has destroyed itself; it goes at the next idle time,
    // and the program with it.
    ConfiguratorDialog* dialog = new ConfiguratorDialog();
    dialog->Show();
    return true;
}

}  // namespace Quorvel
