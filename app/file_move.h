// SPDX-License-Identifier: BSD-3-Clause
// Moving a file by copying it in 64 KiB pieces behind a cancellable progress dialog, so that a
// capture of any size can be moved with a responsive window, to another file system too.
//
// Rules of use: GUI thread only (the dialog is window-modal and the event loop runs between
// pieces). The source stays in place, and no destination is left behind, unless the move
// succeeds. Messages go to the debug stream.
#pragma once

#include <QString>

class QWidget;

// Copies source to destination (replacing its content), then removes source. False, with the
// step that failed logged, when a file cannot be opened, read, written or removed, when the
// destination is the source itself, or when the user cancels. parent (may be null) parents the
// progress dialog. On failure *reason (when given) says in words for the user which step failed;
// it is left empty when the user cancelled.
bool moveFileWithProgress(const QString& source, const QString& destination, QWidget* parent, QString* reason = nullptr);
