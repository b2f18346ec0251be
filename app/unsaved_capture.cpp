// SPDX-License-Identifier: BSD-3-Clause
// The question before a command would throw away a capture that is not saved (Clear, Open,
// Start Trace, Exit and closing the window): Save, Discard or Cancel, asked once per command and
// before any file dialog, naming how many packets would be lost. A desktop session that ends
// closes the window without asking: the live capture file stays where it is.
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "decoder/dataparse.h"

uint64_t MainWindow::unsavedPackets() const
{
    return io != nullptr && io->parser != nullptr ? io->parser->unsavedRecords() : 0;
}

bool MainWindow::keep_or_discard_capture(const QString& before)
{
    const uint64_t packets = unsavedPackets();
    if (packets == 0 || sessionEnding)
        return true;
    QMessageBox box(QMessageBox::Question, tr("Unsaved capture"),
        tr("The capture holds %1 packets that are not saved.").arg(QLocale().toString(qulonglong(packets))),
        QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("unsavedQuestion"));
    box.setInformativeText(before);
    QPushButton* save = box.addButton(tr("&Save"), QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    QPushButton* discard = box.addButton(tr("&Discard"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardButton"));
    QPushButton* cancel = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == discard)
        return true;
    if (box.clickedButton() == save)
        return save_capture();
    return false;
}

void MainWindow::endSessionWithoutQuestions()
{
    sessionEnding = true;
}
