#pragma once

#include <wx/app.h>

namespace Quorvel {

// Shows the configurator's dialog; the program ends when the dialog is gone.
class ConfiguratorApp : public wxApp {
public:
    ~ConfiguratorApp() override;
    bool OnInit() override;
};

}  // namespace Quorvel
