// Quillon's entry point: the application, the main window and the application-wide style.
#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QTextCodec>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/mainwindow.h"
#include "build_config.h"
#include "capture/simulated_program.h"

namespace
{

// White texts and light outlines for the widgets that the window palette alone leaves dark.
const char kApplicationStyleSheet[]
    = "QTextBrowser, QCheckBox, QLabel, QLineEdit, QComboBox, QListWidget, QPushButton { color: white; }"
      "QCheckBox::indicator {    width: 15px;    height: 15px;    background-color: transparent;    border: 1px "
      "solid white;    border-radius: 3px;}"
      "QCheckBox::indicator:checked {    background-color: white;    border: 1px solid #007acc;}"
      "QLineEdit {    border: 1px solid white;    border-radius: 3px;}"
      "QListWidget {    border: 1px solid white;    border-radius: 3px;}"
      "QToolBar::separator:horizontal {    width: 1px;    margin: 0px 10px;}"
      "QMessageBox { background-color: rgb(85, 87, 83); }"
      "QPushButton { background-color: rgb(85, 87, 83); }";

static_assert(sizeof kApplicationStyleSheet - 1 == 624, "the style sheet is one fixed line of 624 characters");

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
    QApplication app(argc, argv);

    // A start-up diagnostic: which Windows code pages this Qt build can convert.
    for (const QByteArray& name : QTextCodec::availableCodecs()) {
        if (name.contains("windows"))
            qDebug().nospace() << "code is : " << name.constData();
    }

    MainWindow window;
    window.show();
    app.setStyleSheet(QString::fromLatin1(kApplicationStyleSheet));
    return app.exec();
}
