#pragma once
// The application: reads its one command-line option, runs the main window
// modally and ends when it returns.
#include <optional>
#include <string>
#include <vector>

class CTrelvixApp {
public:
    struct Options {
        bool help = false;
        bool virtualCamera = false;
        std::string virtualList; // LIST of --virtual-camera=LIST
        std::string error; // an argument the program does not know
    };
    // Only --virtual-camera[=LIST] and --help are the program's own; Qt's own
    // arguments have been taken out before.
    static Options ParseArguments(const std::vector<std::string>& args);
    static const char* HelpText();

    static int Run(int argc, char** argv);
};
