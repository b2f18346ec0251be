// Quillon's entry point: the application, the main window and the application-wide style.
#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QSessionManager>
#include <QTextCodec>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/application_look.h"
#include "app/mainwindow.h"
#include "app/translation.h"
#include "build_config.h"
#include "capture/simulated_program.h"

namespace
{

const char kUsage[] = "usage: quillon [FILE]\n"
                      "\n"
                      "Quillon " QUILLON_VERSION ", a USB 2.0 protocol analyser.\n"
                      "\n"
                      "  FILE       a capture to open at start: .tavlo, .pcap or .pcapng\n"
                      "  --simulate run the simulated capture program installed with Quillon on Start Trace\n"
                      "  --version  show the version and exit (also -V)\n"
                      "  --help     show this text and exit\n"
                      "\n"
                      "Start Trace runs usb_sniffer, found on PATH. quillon-cli decodes captures without a window.\n";

// What the command line asks for. Parsed before the application exists, so that --help needs no
// display; Qt's own options (-platform, -style, ...) are left to QApplication.
struct AppArguments {
    enum Action { Run, Help, Bad } action = Run;
    QByteArray file; // the capture to open; empty for none
    QByteArray error; // Bad: what is wrong
};

AppArguments parse_app_arguments(int argc, char* argv[])
{
    AppArguments args;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            args.action = AppArguments::Help;
            return args;
        }
        if (std::strcmp(arg, "--simulate") == 0)
            continue; // handled before the window, with --version

        // QApplication's options with a value, which it takes out of argv itself.
        static const char* const qtValueOptions[] = { "-platform", "-style", "-display", "-geometry", "-qwindowtitle",
            "-qwindowgeometry", "-qwindowicon", "-stylesheet", "-platformpluginpath", "-platformtheme", "-plugin" };
        bool qtOption = false;
        for (const char* option : qtValueOptions)
            qtOption = qtOption || std::strcmp(arg, option) == 0;
        if (qtOption) {
            ++i;
            continue;
        }
        if (arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "-reverse") == 0 || std::strcmp(arg, "-widgetcount") == 0)
                continue;
            args.action = AppArguments::Bad;
            args.error = QByteArray("unknown option ") + arg;
            return args;
        }
        if (!args.file.isEmpty()) {
            args.action = AppArguments::Bad;
            args.error = "one capture at a time: " + args.file + " and " + arg;
            return args;
        }
        args.file = arg;
    }
    return args;
}

// The options handled before any window (or display) is needed: --version and -V print the
// version and end the program (returns 0); --simulate puts the simulated capture program first
// on PATH for this run, so that Start Trace runs it (returns 1 when it is not installed). -1:
// go on and start the window.
int handleEarlyOptions(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("quillon %s\n", QUILLON_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string error;
        if (std::strcmp(argv[i], "--simulate") == 0 && !put_simulated_program_first_on_path(error)) {
            std::fprintf(stderr, "quillon: %s\n", error.c_str());
            return 1;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    const int early = handleEarlyOptions(argc, argv);
    if (early >= 0)
        return early;

    const AppArguments args = parse_app_arguments(argc, argv);
    if (args.action == AppArguments::Help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (args.action == AppArguments::Bad) {
        std::fprintf(stderr, "quillon: %s\n%s", args.error.constData(), kUsage);
        return 2;
    }

    // Sharp text and icons at 150 % and 200 %: Qt scales by the screen's device pixel ratio.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    // An exceeded file size limit is an ordinary write error, counted and told like a full
    // disk, instead of ending the window without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    install_translation(app, QLocale());

    // A start-up diagnostic: which Windows code pages this Qt build can convert.
    for (const QByteArray& name : QTextCodec::availableCodecs()) {
        if (name.contains("windows"))
            qDebug().nospace() << "code is : " << name.constData();
    }

    MainWindow window;
    // A logout must not wait on a question nobody may be there to answer; the capture stays in
    // the live capture file. (SIGTERM ends the process without any close event.)
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, &MainWindow::endSessionWithoutQuestions,
        Qt::DirectConnection);
    window.show();
    install_application_look(app);
    if (!args.file.isEmpty()) {
        const QString path = QFile::decodeName(args.file);
        // Once the event loop runs, so that the window is on screen behind the progress dialog.
        QTimer::singleShot(0, &window, [&window, path] { window.openCaptureFile(path); });
    }
    return app.exec();
}
