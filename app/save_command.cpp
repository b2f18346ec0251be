// The Save command: the live capture data file is moved to a file the user names, and a fresh
// live file takes its place. A capture may go on meanwhile: the decoder keeps the packets that
// arrive during the move and writes them into the next live file, and a move that fails or is
// cancelled reopens the old one with every record it had.
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "app/file_move.h"
#include "app/mainwindow.h"
#include "capture/interface.h"
#include "decoder/dataparse.h"

namespace
{

// The chosen file, or an empty text when the dialog was not accepted.
QString ask_save_destination()
{
    QFileDialog dialog(nullptr, QCoreApplication::translate("MainWindow", "save usb data package"), last_used_folder(),
        QCoreApplication::translate("MainWindow", "usb data file (*.tavlo)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("tavlo"));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

} // namespace

void MainWindow::on_action_save_triggered()
{
    save_capture();
}

bool MainWindow::save_capture()
{
    // An empty file would pass for a saved capture.
    if (unsavedPackets() == 0) {
        report_status(tr("Nothing to save: no packet was recorded since the capture was last saved or cleared."));
        return false;
    }
    const QString destination = ask_save_destination();
    if (destination.isEmpty()) {
        qWarning() << "cancel save";
        return false;
    }
    dataParse* parser = io->parser;
    // Detached, the file holds every packet recorded before this moment and nothing writes it.
    const QString source = QFile::decodeName(QByteArray::fromStdString(parser->beginSave()));
    QString reason;
    const bool moved = moveFileWithProgress(source, destination, nullptr, &reason);
    parser->endSave(moved);
    remember_folder_of(destination);
    if (moved) {
        report_status(tr("Saved to %1.").arg(destination));
    } else if (reason.isEmpty()) {
        report_status(tr("Save cancelled; the capture is still recorded, nothing was lost."));
    } else {
        report_failure(tr("Save failed"),
            tr("The capture could not be saved to %1.\n%2\nIt is still recorded: nothing was lost, and Save can be "
               "tried again.")
                .arg(destination, reason));
    }
    return moved;
}
