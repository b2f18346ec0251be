// SPDX-License-Identifier: BSD-3-Clause
// Moving a file by copying it in 64 KiB pieces behind a cancellable progress dialog, so that a
// capture of any size can be moved with a responsive window, to another file system too.
//
// Rules of use: GUI thread only (the dialog is window-modal and the event loop runs between
// pieces). No destination is changed unless the copy succeeds. Messages go to the debug stream.
#pragma once

#include <QString>

class QWidget;

// Copies source to destination where destination points (storage/file_replace.h): an earlier
// file there is replaced only by the whole copy, a link is written through, a FIFO or a device
// in place. False, with the step that failed logged, when a file cannot be opened, read or
// written, when the destination is the source itself, or when the user cancels; the source is
// never changed. parent (may be null) parents the progress dialog. On failure *reason (when
// given) says in words for the user which step failed, with the system's error; it is left
// empty when the user cancelled.
bool copyFileWithProgress(const QString& source, const QString& destination, QWidget* parent, QString* reason = nullptr);
// copyFileWithProgress, then removes source. A source that cannot be removed once the copy is
// in place is logged and left: the move still succeeded.
bool moveFileWithProgress(const QString& source, const QString& destination, QWidget* parent, QString* reason = nullptr);
