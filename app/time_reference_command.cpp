// SPDX-License-Identifier: BSD-3-Clause
// View > Time Reference: the rows' time fields read from the capture's start, from the packet
// before each row's first packet, or from a packet marked from the rows' context menu. The choice
// of reference is kept in the settings; the mark belongs to its capture and goes with it.
#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "app/app_settings.h"
#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "capture/view_models.h"
#include "decoder/packet_file.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

namespace
{

const char kTimeReferenceKey[] = "view/timeReference";

} // namespace

void MainWindow::build_time_reference_menu(QMenu* view)
{
    QMenu* menu = view->addMenu(tr("Time Reference"));
    menu->setObjectName(QStringLiteral("menu_time_reference"));
    menu->setStyleSheet(view->styleSheet());
    auto* group = new QActionGroup(this);
    const struct {
        const char* name;
        const char* text;
        TimeBase base;
    } entries[] = {
        { "action_time_capture_start", QT_TR_NOOP("From Capture Start"), TimeBase::CaptureStart },
        { "action_time_previous_packet", QT_TR_NOOP("Since Previous Packet"), TimeBase::PreviousPacket },
        { "action_time_marked_packet", QT_TR_NOOP("From Marked Packet"), TimeBase::MarkedPacket },
    };
    const int remembered = app_settings().value(QString::fromLatin1(kTimeReferenceKey), 0).toInt();
    for (const auto& entry : entries) {
        QAction* action = menu->addAction(tr(entry.text));
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setCheckable(true);
        action->setData(int(entry.base));
        group->addAction(action);
        if (int(entry.base) == remembered) {
            action->setChecked(true);
            timeReference.tr_base = entry.base;
        }
        connect(action, &QAction::triggered, this, [this, base = entry.base] { set_time_base(base); });
    }
    apply_time_reference();
}

void MainWindow::set_time_base(TimeBase base)
{
    timeReference.tr_base = base;
    app_settings().setValue(QString::fromLatin1(kTimeReferenceKey), int(base));
    apply_time_reference();
    if (base == TimeBase::MarkedPacket && timeReference.tr_markedPackage == 0)
        report_status(tr("No packet is marked: times read from the capture start until one is (a row's menu, "
                         "Mark as Time Reference)."));
}

bool MainWindow::mark_time_reference(LiveTreeView* view, const QModelIndex& index)
{
    LargeTreeModel* model = model_of(view);
    FiledPacketFacts facts {};
    const uint64_t ref = model != nullptr ? row_packet_ref(*model, index) : 0;
    if (ref == 0 || !packet_file_facts(ref, &facts) || facts.number == 0) {
        report_status(tr("This row names no packet to mark."));
        return false;
    }
    timeReference.tr_markedNs = facts.timestamp;
    timeReference.tr_markedPackage = facts.number;
    set_time_base(TimeBase::MarkedPacket);
    for (QAction* action : findChildren<QAction*>(QStringLiteral("action_time_marked_packet")))
        action->setChecked(true);
    report_status(tr("Times read from package %1.").arg(facts.number));
    return true;
}

void MainWindow::forget_time_mark()
{
    // The mark's time means nothing in another capture: until a new mark, times read as from
    // the capture's start, which is the time 0 of every capture.
    timeReference.tr_markedNs = 0;
    timeReference.tr_markedPackage = 0;
    apply_time_reference();
}

void MainWindow::apply_time_reference()
{
    QAction* marked = findChild<QAction*>(QStringLiteral("action_time_marked_packet"));
    if (marked != nullptr)
        marked->setText(timeReference.tr_markedPackage == 0
                ? tr("From Marked Packet")
                : tr("From Marked Packet (package %1)").arg(timeReference.tr_markedPackage));
    for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data }) {
        if (LargeTreeModel* model = model_of(view))
            model->setTimeReference(timeReference);
        view->viewport()->update();
    }
}
