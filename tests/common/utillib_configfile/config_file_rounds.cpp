// Helper for the tests of the INI file on disk, run as a process of its own:
//   config_file_rounds <path> <key> <rounds>
// adds 1 to the number in <key> of section "Counters", <rounds> times, each time in a
// read-change-save of its own under the file's exclusive lock; writes "done" at the end.
#include <iostream>
#include <string>

#include "common/utillib_configfile/ConfigFile.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: config_file_rounds <path> <key> <rounds>\n";
        return 2;
    }
    try {
        const int rounds = std::stoi(argv[3]);
        for (int round = 0; round < rounds; ++round) {
            C_ConfigFile file(argv[1], 0x03, true, false);
            C_CfgFileSection& counters = file.getSection("Counters", false);
            counters.setValue(argv[2], std::to_string(std::stoi(counters.getValue(argv[2])) + 1));
            file.save();
        }
    } catch (const std::exception& e) {
        std::cout << "failed: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "done" << std::endl;
    return 0;
}
