// Quillon's entry point: the application, the main window and the application-wide style.
#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QTextCodec>
#include <csignal>

#include "app/mainwindow.h"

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

} // namespace

int main(int argc, char* argv[])
{
    // An exceeded file size limit is an ordinary write error, counted and told like a full
    // disk, instead of ending the window without a word.
    std::signal(SIGXFSZ, SIG_IGN);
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
