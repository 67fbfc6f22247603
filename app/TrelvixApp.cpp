#include "app/TrelvixApp.h"

#include "app/EndSignals.h"

#include "mainwnd/TrelvixDlg.h"
#include "platform/Memory.h"
#include "platform/media/Devices.h"
#include "res/Resources.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

CTrelvixApp::Options CTrelvixApp::ParseArguments(const std::vector<std::string>& args)
{
    Options options;
    const std::string flag = "--virtual-camera";
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            options.help = true;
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
    return "Usage: trelvix [--virtual-camera[=LIST]] [--help]\n"
           "\n"
           "Live video, still pictures and comparison for a USB microscope camera.\n"
           "The settings file Trelvix.ini is read from and written to the working folder.\n"
           "\n"
           "  --virtual-camera[=LIST]  use virtual microscopes instead of the system's cameras.\n"
           "                           LIST: friendly names separated by commas, each\n"
           "                           optionally followed by \":nostill\" (no still output).\n"
           "                           Without LIST: one \"Korvix Q9\" with a still output.\n"
           "  --help                   show this text and end.\n";
}

int CTrelvixApp::Run(int argc, char** argv)
{
    // --help needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HelpText(), stdout);
            return 0;
        }
    }
    platform::ReturnLargeBlocksToTheSystem();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelvix"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    QApplication::setDesktopFileName(QStringLiteral("trelvix"));
    InitTrelvixResources();

    std::vector<std::string> args;
    const QStringList list = QApplication::arguments();
    for (int i = 1; i < list.size(); ++i)
        args.push_back(list[i].toLocal8Bit().toStdString());
    const Options options = ParseArguments(args);
    if (options.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "trelvix: unknown argument '%s'\n\n%s", options.error.c_str(), HelpText());
        return 2;
    }
    if (options.virtualCamera)
        media::UseVirtualDevices(media::ParseVirtualCameraList(options.virtualList));

    // The main window lives for the whole run; its result is not used.
    CTrelvixDlg dlg;
    InstallEndSignalHandlers(&dlg, [&dlg] { dlg.OnExit(); });
    dlg.DoModal();
    return 0;
}
