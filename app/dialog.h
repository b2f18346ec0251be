// SPDX-License-Identifier: BSD-3-Clause
// The Trace Config dialog: asks which bus speed the next live capture runs at. Start Trace
// creates one per command and runs it modally.
//
// Rules of use: GUI thread. The dialog owns its form; on OK it stores the chosen speed in
// interface_io::trace_speed before exec() returns.
#pragma once

#include <QDialog>

namespace Ui
{
class Dialog;
}

class Dialog : public QDialog
{
    Q_OBJECT
public:
    // Builds the form (HighSpeed selected) and titles the window "Trace Config".
    explicit Dialog(QWidget* parent = nullptr);
    ~Dialog() override;

private slots:
    // OK: stores the selected entry's index + 1 (1 low, 2 full, 3 high speed) as the trace speed.
    void on_buttonBox_accepted();

private:
    Ui::Dialog* ui;
};
