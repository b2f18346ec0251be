// SPDX-License-Identifier: BSD-3-Clause
// The Save command: the live capture data file is copied to a file the user names, and a fresh
// live file takes its place once the copy is whole and in place. A capture may go on
// meanwhile: the decoder keeps the packets that arrive during the copy and writes them into
// the next live file, and a copy that fails or is cancelled attaches the old one again with
// every record it had. Every outcome says how many packets went where.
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

QString MainWindow::recording_summary()
{
    const RecorderState state = io->parser->recorderState();
    if (!state.recording)
        return tr("Nothing is being recorded: %1.").arg(QString::fromStdString(state.problem));
    QString text = tr("%n packets are recorded in the live capture file.", "", int(state.packets));
    if (state.notRecorded > 0)
        text += QStringLiteral(" ")
            + tr(
                "%n packets of this capture could not be recorded and are in no file (%1).", "", int(state.notRecorded))
                  .arg(QString::fromStdString(state.problem));
    return text;
}

void MainWindow::on_action_save_triggered()
{
    save_capture();
}

bool MainWindow::save_capture()
{
    // An empty file would pass for a saved capture. A recorder that has stopped holds nothing
    // either, but the packets shown since are in no file: that is a failure, told below.
    if (unsavedPackets() == 0 && io->parser->recorderState().recording) {
        report_status(tr("Nothing to save: no packet was recorded since the capture was last saved or cleared."));
        return false;
    }
    const QString destination = ask_save_destination();
    if (destination.isEmpty()) {
        qWarning() << "cancel save";
        return false;
    }
    dataParse* parser = io->parser;
    const RecorderState before = parser->recorderState();
    // Detached, the file holds every packet recorded before this moment and nothing writes it.
    const SaveSource source = parser->beginSave();
    if (source.readPath.empty()) {
        parser->endSave(false);
        toldRecorderProblems = parser->recorderState().problems;
        report_failure(tr("Save failed"),
            tr("Nothing was saved to %1: there is no live capture file.\n%2").arg(destination, recording_summary()));
        return false;
    }
    QString reason;
    const bool copied = copyFileWithProgress(
        QFile::decodeName(QByteArray::fromStdString(source.readPath)), destination, nullptr, &reason);
    parser->endSave(copied);
    const RecorderState after = parser->recorderState();
    // A failure of the recorder this save brought is told here, once.
    const bool newProblem = after.problems > before.problems;
    toldRecorderProblems = after.problems;
    if (copied) {
        // Only a folder that took the file starts the next file dialog: one that refused it
        // (a full disk, /proc) would only refuse again, and Qt's dialog reads each file there.
        remember_folder_of(destination);
        QString text = before.sinceSave
            ? tr("Saved %n packets, those recorded since the previous save, to %1.", "", int(source.packets))
                  .arg(destination)
            : tr("Saved %n packets to %1.", "", int(source.packets)).arg(destination);
        if (before.notRecorded > 0)
            text += QStringLiteral(" ")
                + tr("%n packets of this capture could not be recorded and are not in it (%1).", "",
                    int(before.notRecorded))
                      .arg(QString::fromStdString(before.problem));
        if (newProblem) {
            report_failure(tr("Recording failed"), text + QStringLiteral("\n") + QString::fromStdString(after.problem));
        }
        report_status(text);
    } else if (reason.isEmpty()) {
        report_status(tr("Save cancelled. %1").arg(recording_summary()));
        if (newProblem)
            report_failure(tr("Recording failed"), recording_summary());
    } else {
        const QString held = after.recording && !newProblem
            ? tr("Its %n packets are still recorded; Save can be tried again.", "", int(source.packets))
            : recording_summary();
        report_failure(
            tr("Save failed"), tr("The capture could not be saved to %1.\n%2\n%3").arg(destination, reason, held));
    }
    return copied;
}
