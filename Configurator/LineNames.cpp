#include "Configurator/LineNames.h"

#include "Settings/WendrelConfigFile.h"
#include "common/utillib_configfile/ConfigFile.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"

namespace Quorvel {

std::vector<std::string> readLineNames()
{
    std::vector<std::string> names;
    // Shared lock, waiting for the service to let go of the file; the file is never written.
    C_ConfigFile file(wendrelConfigFilePath(WendrelIni), C_ConfigFile::readFlag, true, false);
    try {
        for (int line = 1;; ++line) {
            // A missing section is created, empty, in memory only; its key lookup then fails.
            const C_CfgFileSection& section =
                file.getSection(lineSection(line), true);
            names.push_back(section.getValue("ChannelName"));
        }
    } catch (const Configuration::Exception&) {
        // the first line without a section or a channel name ends the list
    }
    return names;
}

}  // namespace Quorvel
