// SPDX-License-Identifier: BSD-3-Clause
// Quillon's entry point: the application, the main window and the application-wide style.
#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSessionManager>
#include <QSettings>
#include <QSocketNotifier>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#elif QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
#include <QStringConverter>
#endif
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/application_look.h"
#include "app/mainwindow.h"
#include "app/translation.h"
#include "build_config.h"
#include "capture/run_files.h"
#include "capture/simulated_program.h"
#include "storage/file_replace.h"

namespace
{

const char kUsage[] = "usage: quillon [FILE]\n"
                      "\n"
                      "Quillon " QUILLON_VERSION ", a USB 2.0 protocol analyser.\n"
                      "\n"
                      "  FILE       a capture to open at start: .tavlo, .pcap or .pcapng\n"
                      "  --data-dir DIR\n"
                      "             keep the row files and the live capture file of this run under DIR\n"
                      "             (default: the setting storage/dataFolder, else $XDG_CACHE_HOME/quillon)\n"
                      "  --simulate run the simulated capture program installed with Quillon on Start Trace\n"
                      "  --verbose  print the debug lines too (as QT_LOGGING_RULES=default.debug=true does)\n"
                      "  --version  show the version and exit (also -V)\n"
                      "  --help     show this text and exit\n"
                      "\n"
                      "Start Trace runs usb_sniffer, found on PATH. quillon-cli decodes captures without a window.\n";

// What the command line asks for. Parsed before the application exists, so that --help needs no
// display; Qt's own options (-platform, -style, ...) are left to QApplication.
struct AppArguments {
    enum Action { Run, Help, Bad } action = Run;
    QByteArray file; // the capture to open; empty for none
    QByteArray dataDir; // --data-dir; empty for the setting or the default
    bool verbose = false; // --verbose: debug lines too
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
        if (std::strcmp(arg, "--verbose") == 0) {
            args.verbose = true;
            continue;
        }
        if (std::strcmp(arg, "--data-dir") == 0) {
            if (i + 1 == argc || argv[i + 1][0] == '\0') {
                args.action = AppArguments::Bad;
                args.error = "--data-dir needs a folder";
                return args;
            }
            args.dataDir = argv[++i];
            continue;
        }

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

// SIGTERM (logout), SIGINT and SIGHUP end the event loop like closing the window, so that the
// run's folders are removed: the handler only writes a byte, which the loop reads.
int g_stopSignalPipe[2] = { -1, -1 };

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    if (write(g_stopSignalPipe[1], &byte, 1) < 0) {
        // Nothing to do in a signal handler; the loop ends with the next signal or the window.
    }
}

void quit_on_stop_signals(QApplication& app)
{
    if (pipe2(g_stopSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_stopSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        while (read(g_stopSignalPipe[0], &byte, 1) > 0) {
        }
        app.quit();
    });
    struct sigaction sa {
    };
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaction(signal, &sa, nullptr);
}

// The folder the run's data goes under: --data-dir, else the setting, else the default (empty).
std::string data_parent(const AppArguments& args)
{
    if (!args.dataDir.isEmpty())
        return QFileInfo(QFile::decodeName(args.dataDir)).absoluteFilePath().toLocal8Bit().toStdString();
    // The window's own settings file (the one Open Recent uses).
    const QString setting = QSettings(QStringLiteral("Quillon"), QStringLiteral("quillon"))
                                .value(QStringLiteral("storage/dataFolder"))
                                .toString();
    return setting.isEmpty() ? std::string() : QFile::encodeName(QFileInfo(setting).absoluteFilePath()).toStdString();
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

    // Sharp text and icons at 150 % and 200 %: Qt scales by the screen's device pixel ratio
    // (always from Qt 6 on).
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif

    // Debug lines only when asked for; warnings and errors always. QT_LOGGING_RULES, read
    // after these rules, still turns any category on or off.
    if (!args.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    // An exceeded file size limit is an ordinary write error, counted and told like a full
    // disk, instead of ending the window without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    install_translation(app, QLocale());

    // A start-up diagnostic: which Windows code pages this Qt build can convert. Qt 6 lists
    // its codecs from 6.7 on; before that only its Qt 5 compatibility module could.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    for (const QByteArray& name : QTextCodec::availableCodecs()) {
        if (name.contains("windows"))
            qDebug().nospace() << "code is : " << name.constData();
    }
#elif QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    for (const QString& name : QStringConverter::availableCodecs()) {
        if (name.contains(QLatin1String("windows")))
            qDebug().nospace() << "code is : " << name;
    }
#endif

    // Temporary files of a Save or Export that was killed before it could remove them.
    remove_abandoned_partial_files();
    // The pipe and the row files of this run, out of the working directory; destroyed after
    // the window, which removes them.
    RunFiles runFiles;
    std::string runError;
    if (!runFiles.open(data_parent(args), runError)) {
        std::fprintf(stderr, "quillon: %s\n", runError.c_str());
        QMessageBox::critical(nullptr, QCoreApplication::translate("main", "Quillon cannot start"),
            QString::fromLocal8Bit(runError.c_str()));
        return 1;
    }
    quit_on_stop_signals(app);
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
