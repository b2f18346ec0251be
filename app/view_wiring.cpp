// SPDX-License-Identifier: BSD-3-Clause
// The four views of the decoded capture: their models, tree views, delegates and docks, the
// 100 ms refresh tick that announces appended rows, the Clear command, and closing the window.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "decoder/device_catalog.h"
#include "app/ui_mainwindow.h"
#include "capture/interface.h"
#include "capture/packet_queue.h"
#include "capture/pipe_reader.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "views/bus_activity.h"
#include "views/largetreemodel.h"
#include "views/enumerationdelegate.h"
#include "views/tabledelegate.h"

LiveTreeView* dataTreeView = nullptr;

namespace
{

const char kHeaderStyle[] = "QHeaderView::section {   background-color: rgb(85, 87, 83);   color: white;}";
// Dark titles on the light title bars, whatever the palette's window text.
const char kDockStyle[] = "QDockWidget { color: black; }QDockWidget::title {   background-color: #f5f5f5;}";

// Often enough that a live capture looks live, rarely enough that announcing costs nothing.
constexpr int kRefreshIntervalMs = 100;
// The docks hold key/value tables that are unreadable any narrower.
constexpr int kDockMinimumWidth = 300;
// How long the close handler gives the consumer to leave by itself before ending it.
constexpr unsigned long kConsumerStopWaitMs = 100;

// The model of one of the four views (capture/view_models.h), owned by parent.
LargeTreeModel* make_model(ViewSlot slot, QObject* parent)
{
    const ViewFacts& view = kViewFacts[slot];
    auto* model = new LargeTreeModel(view.vf_valueFile, view.vf_indexFile, parent);
    model->set_header_data(QCoreApplication::translate("MainWindow", view.vf_title));
    return model;
}

// The settings every view of a model shares; the delegate is owned by the view.
void show_model(LiveTreeView* view, LargeTreeModel* model, QAbstractItemDelegate* delegate)
{
    view->setModel(model);
    view->setItemDelegate(delegate);
    view->setRootIsDecorated(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void style_central_view(LiveTreeView* view)
{
    view->header()->setStyleSheet(QString::fromLatin1(kHeaderStyle));
    QSizePolicy policy = view->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    policy.setVerticalPolicy(QSizePolicy::Expanding);
    view->setSizePolicy(policy);
}

QDockWidget* make_dock(
    const char* title, const char* objectName, QWidget* content, Qt::DockWidgetArea area, QMainWindow* window)
{
    auto* dock = new QDockWidget(QCoreApplication::translate("MainWindow", title), window);
    dock->setObjectName(QString::fromLatin1(objectName));
    dock->setWidget(content);
    dock->setAllowedAreas(area);
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setMinimumWidth(kDockMinimumWidth);
    dock->setStyleSheet(QString::fromLatin1(kDockStyle));
    window->addDockWidget(area, dock);
    return dock;
}

} // namespace

void MainWindow::build_views()
{
    packageViewModel = make_model(kPackageViewSlot, this);
    packageView = new LiveTreeView();
    packageView->setObjectName(QStringLiteral("packageView"));
    show_model(packageView, packageViewModel, new TableDelegate(packageView));
    packageView->setHeaderHidden(true);

    transfersViewModel = make_model(kTransfersViewSlot, this);
    show_model(ui->treeView_RawData, transfersViewModel, new TableDelegate(ui->treeView_RawData));
    style_central_view(ui->treeView_RawData);

    dataViewModel = make_model(kDataViewSlot, this);
    show_model(ui->treeView_Data, dataViewModel, new TableDelegate(ui->treeView_Data));
    style_central_view(ui->treeView_Data);
    // Its dock's title names it, as the Package View's does.
    ui->treeView_Data->setHeaderHidden(true);
    dataTreeView = ui->treeView_Data;

    refreshTimer = new QTimer(this);
    refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    refreshTimer->setInterval(kRefreshIntervalMs);
    // A coarse timer may fire up to 5 % late, which the spacing of the ticks shows directly.
    refreshTimer->setTimerType(Qt::PreciseTimer);
    dataViewRowsShown = 0;
    packageViewRowsShown = 0;
    transfersViewRowsShown = 0;
    enumerationViewRowsShown = 0;
    // The packet views' rows are all one height, so only the visible ones are ever measured.
    ui->treeView_RawData->setUniformRowHeights(true);
    ui->treeView_Data->setUniformRowHeights(true);
    packageView->setUniformRowHeights(true);
    connect(refreshTimer, &QTimer::timeout, this, &MainWindow::refresh_views);

    enumerationViewModel = make_model(kEnumerationViewSlot, this);
    enumerationView = new LiveTreeView();
    enumerationView->setObjectName(QStringLiteral("parseView"));
    show_model(enumerationView, enumerationViewModel, new EnumerationDelegate(enumerationView));
    enumerationView->setHeaderHidden(true);
    follow_tables_to_transfers();

    dock_init(packageView, enumerationView);
}

void MainWindow::dock_init(LiveTreeView* left, LiveTreeView* right)
{
    packageDock
        = make_dock(QT_TRANSLATE_NOOP("MainWindow", "Package View"), "packageDock", left, Qt::LeftDockWidgetArea, this);
    enumDock = make_dock(
        QT_TRANSLATE_NOOP("MainWindow", "Enumeration View"), "enumDock", right, Qt::RightDockWidgetArea, this);
    // Below the Transfers View, so that the centre's whole height lists transfers; the Activity
    // dock takes its place beside it (build_activity_dock).
    dataDock = make_dock(
        QT_TRANSLATE_NOOP("MainWindow", "Data View"), "dataDock", ui->treeView_Data, Qt::BottomDockWidgetArea, this);
}

void MainWindow::refresh_views()
{
    refresh_view(packageViewModel, &packageViewRowsShown, packageView);
    refresh_view(dataViewModel, &dataViewRowsShown, ui->treeView_Data);
    refresh_view(transfersViewModel, &transfersViewRowsShown, ui->treeView_RawData);
    refresh_view(enumerationViewModel, &enumerationViewRowsShown, enumerationView);
    refresh_devices();
    refresh_activity();
    refresh_hidden_rows();
    refresh_status();
    report_new_failures();
}

void MainWindow::report_new_failures()
{
    // How long a failure stays in the status bar; it is told once, not again every tick.
    constexpr int kFailureShownMs = 15000;
    QStringList news;
    for (const ViewFacts& view : kViewFacts) {
        const LargeTreeModel* model = *view.vf_model;
        if (model == nullptr)
            continue;
        for (const LargeTreeModel::LostRows& lost : model->lostRows()) {
            const QString text = tr("%1: rows lost: %2").arg(tr(view.vf_title), QString::fromStdString(lost.cause));
            if (toldFailures.insert(text.toStdString()).second)
                news << text;
        }
    }
    const PipeReaderStats reader = pipe_reader_stats();
    if (reader.keyMismatches > toldKeyMismatches) {
        toldKeyMismatches = reader.keyMismatches;
        news << tr("no record matched the stream key: is the capture program built with the same key?");
    }
    const LiveQueueStats queue = live_queue_stats();
    if (queue.heldBack > toldHeldBack && io->traceActive() && toldHeldBack == 0) {
        news << tr("the live queue is full (%1 MiB): the capture program is held back")
                    .arg(static_cast<qulonglong>(queue_byte_bound() >> 20));
    }
    if (queue.heldBack > 0)
        toldHeldBack = queue.heldBack;
    // A recorder that stops recording is told at once, in a dialog too: what it no longer
    // records is in no file.
    const RecorderState recorder = io->parser->recorderState();
    if (recorder.problems > toldRecorderProblems) {
        toldRecorderProblems = recorder.problems;
        const QString problem = tr("recording failed: %1").arg(QString::fromStdString(recorder.problem));
        news << problem;
        report_failure(tr("Recording failed"), problem + QStringLiteral("\n") + recording_summary());
    }
    if (news.isEmpty())
        return;
    const QString told = news.join(QStringLiteral("; "));
    qWarning().noquote() << told;
    // An outcome still shown (an Open, a Save, the capture program's end) stays in front of it.
    const QString current = statusBar()->currentMessage();
    failuresShown = current.isEmpty() ? told : current + QStringLiteral("; ") + told;
    statusBar()->showMessage(failuresShown, current.isEmpty() ? kFailureShownMs : kStatusShownMs);
}

void MainWindow::refresh_view(LargeTreeModel* model, int* shown, LiveTreeView* view)
{
    // Transfers that ended since the last tick paint their final text where they stand.
    model->update_completed_rows();
    const int live = model->rowCount(0);
    if (live == *shown)
        return;
    const int previous = *shown;
    *shown = live;
    model->update_data_rows(previous, live);
    view->scrollToBottom();
}

void MainWindow::on_action_clear_triggered()
{
    if (keep_or_discard_capture(tr("Save them before the views are cleared?")))
        clear_capture();
}

void MainWindow::clear_capture()
{
    // With the capture program gone, what it still sends (queued, or in the pipe) belongs to
    // the capture being cleared; while it runs, Clear only empties the views and the capture
    // goes on.
    if (!io->traceActive())
        io->discardLive();
    // An opened capture goes with its rows: Export has nothing of it left to write, and its
    // file is closed. Nothing may read the store while it is emptied.
    cancel_find();
    io->stopReplay();
    if (io->parser != nullptr) {
        io->parser->PackageClear();
        // The devices go with the rows that showed them enumerate.
        io->parser->deviceCatalog->clear();
    }
    // The cleared models start counting losses again; each is told anew.
    toldFailures.clear();
    packageViewModel->clear();
    transfersViewModel->clear();
    packageViewRowsShown = 0;
    dataViewRowsShown = 0;
    transfersViewRowsShown = 0;
    enumerationViewRowsShown = 0;
    dataViewModel->clear();
    enumerationViewModel->clear();
    activity->clear();
    activityShown = ~uint64_t(0);
    forget_time_range();
    forget_time_mark();
    captureStartLabel->clear();
    set_capture_state(CaptureState::Ready);
    if (io->parser != nullptr)
        io->parser->init_data_file();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!keep_or_discard_capture(tr("Save them before Quillon closes?"))) {
        event->ignore();
        return;
    }
    // Nobody would read what the capture program still sends.
    if (io->traceActive())
        on_action_stop_triggered();
    // A window never shown has no layout of its own to keep.
    if (layoutRestored)
        save_layout();
    qDebug() << ">>>remove file";
    packageViewModel->deleteFile();
    transfersViewModel->deleteFile();
    enumerationViewModel->deleteFile();
    dataViewModel->deleteFile();
    io->stopThread();
    // stopThread wakes an idle consumer, so it normally leaves at once; one stuck inside a
    // packet is ended by force as the last resort.
    if (!io->wait(kConsumerStopWaitMs)) {
        qDebug() << "Thread did not finish in time, forcing termination";
        io->terminate();
        io->wait();
    }
    qDebug() << "Thread stopped, accepting close event";
    event->accept();
}

void MainWindow::stop_consumer()
{
    if (!io->isRunning())
        return;
    io->stopThread();
    io->wait();
}

void MainWindow::forget_models()
{
    for (LargeTreeModel** global : { &packageViewModel, &transfersViewModel, &dataViewModel, &enumerationViewModel }) {
        if (*global != nullptr && static_cast<QObject*>(*global)->parent() == this) {
            // The models outlive this part of the window (the base class deletes them): what
            // they announce while they go (a reset) must not reach its slots any more.
            QObject::disconnect(*global, nullptr, this, nullptr);
            *global = nullptr;
        }
    }
    if (dataTreeView == ui->treeView_Data)
        dataTreeView = nullptr;
}
