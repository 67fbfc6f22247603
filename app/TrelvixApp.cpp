/*
 * Starts the program. It answers --help and --version before any display is opened, then creates
 * the Qt application and parses the remaining arguments into an Options record. After that it may
 * change into the settings folder and switch to virtual cameras, and it runs the main window
 * modally until it closes. The order of checks in Run decides what wins: help, then an unknown
 * argument, then the settings folder, then the cameras. A termination signal is routed into the
 * main window's OnExit.
 */
#include "app/TrelvixApp.h"

#include "app/EndSignals.h"

#include "mainwnd/TrelvixDlg.h"
#include "platform/DebugOut.h"
#include "platform/Memory.h"
#include "platform/media/Devices.h"
#include "res/Resources.h"
#include "store/PictureCache.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

// Later arguments override earlier ones: a bare --virtual-camera clears any list given before it,
// so "--virtual-camera=A --virtual-camera" ends with an empty list. Only the first unknown
// argument is kept in error.
CTrelvixApp::Options CTrelvixApp::ParseArguments(const std::vector<std::string>& args)
{
    Options options;
    const std::string flag = "--virtual-camera";
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--in-config-folder") {
            options.inConfigFolder = true;
        } else if (arg == flag) {
            options.virtualCamera = true;
            options.virtualList.clear();
        } else if (arg.compare(0, flag.size() + 1, flag + "=") == 0) {
            options.virtualCamera = true;
            options.virtualList = arg.substr(flag.size() + 1);
        } else if (options.error.empty()) {
            options.error = arg;
        }
    }
    return options;
}

const char* CTrelvixApp::HelpText()
{
    return "Usage: trelvix [--virtual-camera[=LIST]] [--in-config-folder] [--version] [--help]\n"
           "\n"
           "Live video, still pictures and comparison for a USB microscope camera.\n"
           "The settings file Trelvix.ini is read from and written to the working folder.\n"
           "\n"
           "  --in-config-folder       run in ${XDG_CONFIG_HOME:-~/.config}/trelvix (made if\n"
           "                           missing) instead of the working folder, so that\n"
           "                           Trelvix.ini is kept there; the menu entry uses it.\n"
           "  --virtual-camera[=LIST]  use virtual microscopes instead of the system's cameras.\n"
           "                           LIST: friendly names separated by commas, each\n"
           "                           optionally followed by \":nostill\" (no still output).\n"
           "                           \":micrometer\" shows a stage micrometer (1 mm in 100\n"
           "                           divisions, 1.6 mm across); \"micrometer\" alone is one.\n"
           "                           Without LIST: one \"Korvix Q9\" with a still output.\n"
           "  --version                show the version and end.\n"
           "  --help                   show this text and end.\n";
}

const char* CTrelvixApp::Version() { return TRELVIX_VERSION; }

std::string CTrelvixApp::ConfigFolder(const char* xdgConfigHome, const char* home)
{
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        return std::string(xdgConfigHome) + "/trelvix";
    // HOME must be absolute too: with XDG_CONFIG_HOME unset or relative and HOME=/home/u, the
    // result is /home/u/.config/trelvix.
    if (home && home[0] == '/')
        return std::string(home) + "/.config/trelvix";
    return {};
}

bool CTrelvixApp::EnterConfigFolder(std::string* error)
{
    const std::string folder = ConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (folder.empty()) {
        *error = "neither XDG_CONFIG_HOME nor HOME names a folder";
        return false;
    }
    std::error_code ec;
    // create_directories reports no error when the folder already exists, so every start after the
    // first passes here.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        *error = folder + ": " + ec.message();
        return false;
    }
    // Changing the working folder makes the relative settings path ./Trelvix.ini resolve inside
    // this folder.
    if (::chdir(folder.c_str()) != 0) {
        *error = folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int CTrelvixApp::Run(int argc, char** argv)
{
    // --help and --version need no display.
    for (int i = 1; i < argc; ++i) {
        // Any position wins: "trelvix --bogus --help" prints the help and returns 0, because this
        // loop runs before unknown arguments are rejected.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HelpText(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("trelvix %s\n", Version());
            return 0;
        }
    }
    platform::SetUpMemory();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelvix"));
    QApplication::setApplicationVersion(QString::fromLatin1(Version()));
    QApplication::setDesktopFileName(QStringLiteral("trelvix"));
    InitTrelvixResources();
    // Which window system the run is on (X11 "xcb", or "wayland"), for a report.
    platform::OutputDebugString("window system: " + QApplication::platformName().toStdString());

    std::vector<std::string> args;
    const QStringList list = QApplication::arguments();
    // Index 0, the program name, is skipped. toLocal8Bit converts back to the system encoding that
    // the raw argv used.
    for (int i = 1; i < list.size(); ++i)
        args.push_back(list[i].toLocal8Bit().toStdString());
    const Options options = ParseArguments(args);
    if (options.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (!options.error.empty()) {
        // Exit status 2 marks a usage error, distinct from status 1 for a settings folder that
        // cannot be used.
        std::fprintf(stderr, "trelvix: unknown argument '%s'\n\n%s", options.error.c_str(), HelpText());
        return 2;
    }
    // Before anything reads the settings file.
    if (options.inConfigFolder) {
        std::string error;
        if (!EnterConfigFolder(&error)) {
            std::fprintf(stderr, "trelvix: cannot use the settings folder: %s\n", error.c_str());
            return 1;
        }
    }
    if (options.virtualCamera)
        media::UseVirtualDevices(media::ParseVirtualCameraList(options.virtualList));

    // The decoded pictures the windows draw, made before the main window and
    // destroyed after it: its decoding threads end with this run, before the
    // program's static objects go.
    store::PictureCache pictures;
    // The main window lives for the whole run; its result is not used.
    CTrelvixDlg dlg(pictures);
    // The lambda holds dlg by reference. The notifier and the connection both belong to dlg, so
    // they go away with it before the reference could dangle.
    InstallEndSignalHandlers(&dlg, [&dlg] { dlg.OnExit(); });
    dlg.DoModal();
    return 0;
}
