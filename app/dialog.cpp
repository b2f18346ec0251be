// SPDX-License-Identifier: BSD-3-Clause
// The Trace Config dialog.
#include "app/dialog.h"

#include <QComboBox>
#include <iterator>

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
    const int chosen = ui->cb_speed->currentIndex();
    interface_io::set_trace_speed(
        chosen >= 0 && chosen < int(std::size(kBusSpeeds)) ? kBusSpeeds[chosen] : BusSpeed::Full);
}
