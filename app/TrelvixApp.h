#pragma once
// The application: reads its command-line options, runs the main window
// modally and ends when it returns.
#include <optional>
#include <string>
#include <vector>

class CTrelvixApp {
public:
    struct Options {
        bool help = false;
        bool version = false;
        bool inConfigFolder = false; // --in-config-folder: run in the settings folder
        bool virtualCamera = false;
        std::string virtualList; // LIST of --virtual-camera=LIST
        std::string error; // an argument the program does not know
    };
    // --virtual-camera[=LIST], --in-config-folder, --version and --help are the
    // program's own; Qt's own arguments have been taken out before.
    static Options ParseArguments(const std::vector<std::string>& args);
    static const char* HelpText();
    static const char* Version();

    // The folder a menu start keeps Trelvix.ini in: $XDG_CONFIG_HOME/trelvix when
    // that is an absolute path, else $HOME/.config/trelvix. Empty when neither
    // names a folder.
    static std::string ConfigFolder(const char* xdgConfigHome, const char* home);
    // Makes the settings folder (with its parents) and changes into it; on failure
    // returns false with a message in *error and leaves the working folder.
    static bool EnterConfigFolder(std::string* error);

    static int Run(int argc, char** argv);
};
