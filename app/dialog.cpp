// SPDX-License-Identifier: BSD-3-Clause
// The Trace Config dialog.
#include "app/dialog.h"

#include <QComboBox>

#include "app/ui_dialog.h"
#include "capture/interface.h"

Dialog::Dialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::Dialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("Trace Config"));
}

Dialog::~Dialog()
{
    delete ui;
}

void Dialog::on_buttonBox_accepted()
{
    interface_io::set_trace_speed(ui->cb_speed->currentIndex() + 1);
}
