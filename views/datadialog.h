// SPDX-License-Identifier: BSD-3-Clause
// Modal dialog that shows one packet's whole payload text in a scrollable text browser.
//
// Rules of use:
// - GUI thread only; the dialog lives only while the detail command runs.
// - It owns its form object (the layout "verticalLayout" and the browser "textBrowser").
// - The parent should be the main window: the dialog opens at half its size.
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>

namespace Ui
{
class DataDialog;
}
class QTextBrowser;

class DataDialog : public QDialog
{
    Q_OBJECT
public:
    // Builds the form; sized to half the parent's width and height (400 x 300 without a parent).
    explicit DataDialog(QWidget* parent = nullptr);
    ~DataDialog() override;

    // Shows a zero-terminated UTF-8 text as plain text; null shows an empty text.
    void dispCapData(char* text);
    // Shows n payload bytes as a hex dump (offsets, hex, ASCII; views/hex_dump.h) in a fixed-pitch
    // font, from which any range can be selected and copied.
    void showPayload(const unsigned char* bytes, size_t n);

    // The form's text browser.
    QTextBrowser* textBrowser() const;

public slots:
    // Puts the whole payload, as the dialog shows it (hex bytes), on the clipboard; also on the
    // text's context menu, beside the browser's own Copy of a selection.
    void copyPayloadHex();

private:
    Ui::DataDialog* ui;
    QString m_payloadHex; // the payload as "AA BB ..." hex pairs, for Copy payload as hex
};
