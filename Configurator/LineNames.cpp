#include "Configurator/LineNames.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/utillib_configfile/CfgFileSnapshot.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"

namespace Quorvel {

// TEMPORARY until the INI file layer is merged.
std::vector<std::string> readLineNames()
{
    std::vector<std::string> names;
    const char* dir = std::getenv("WINDIR");
    std::ifstream in(std::string(dir ? dir : "/var/lib/quorvel/windows") + "/wendrel.ini",
                     std::ios::binary);
    if (!in)
        throw std::runtime_error("File open failed");
    C_CfgFileSnapshot file;
    file.parse(in);
    try {
        for (unsigned int line = 1;; ++line) {
            char section[16];
            std::snprintf(section, sizeof section, "Line%02u", line);
            names.push_back(file.getSection(section, true).getValue("ChannelName"));
        }
    } catch (const Configuration::Exception&) {
    }
    return names;
}

}  // namespace Quorvel
