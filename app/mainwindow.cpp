// SPDX-License-Identifier: BSD-3-Clause
// The main window: its construction, the trace commands, the status messages and the packet
// detail command.
#include "app/live_tree_view.h"
#include "app/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDebug>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWidgetAction>
#include <memory>

#include "app/dialog.h"
#include "app/ui_mainwindow.h"
#include "build_config.h"
#include "capture/interface.h"
#include "capture/pipe_reader.h"
#include "capture/process_kill.h"
#include "capture/procmng.h"
#include "views/activity_view.h"
#include "views/bus_activity.h"
#include "views/datadialog.h"
#include "views/largetreemodel.h"
#include "views/packet_detail.h"

MainWindow* mainWindow = nullptr;

const char* const kProductName = "Quillon";
const char* const kMakerWebAddress = "https://quillon.dev";

namespace
{

const char kMenuBarStyle[] = "QMenuBar {   color: #FFFFFF;}QMenuBar::item:selected {   background-color: #3498DB;}";
const char kFileMenuStyle[] = "QMenu {   color: #FFFFFF;}QMenu::item:selected {   background-color: "
                              "#3498DB;}QMenu::item:disabled {background-color: #3498DB;}";
const char kToolsMenuStyle[] = "QMenu {   color: #FFFFFF;}QMenu::item:selected {   background-color: #3498DB;}";
// A disabled button shows its greyed icon on the bar's own background.
const char kToolBarStyle[] = "QToolBar QToolButton:disabled {    background-color: transparent;}";
const char kStatusBarStyle[] = "QStatusBar::item { border: 0px; }";

// Filter boxes take device addresses and endpoint numbers; 100 bounds what can be typed.
constexpr int kFilterBoxMaximum = 100;
constexpr int kFilterBoxWidth = 100;

void make_placeholder_white(QLineEdit* edit)
{
    QPalette palette = edit->palette();
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        palette.setColor(group, QPalette::PlaceholderText, Qt::white);
    edit->setPalette(palette);
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , packageDock(nullptr)
    , packageView(nullptr)
    , enumDock(nullptr)
    , enumerationView(nullptr)
    , io(nullptr)
    , dataViewRowsShown(0)
    , packageViewRowsShown(0)
    , transfersViewRowsShown(0)
    , enumerationViewRowsShown(0)
    , attr_flag(LargeTreeModel::kShowAllFilter)
    , refreshTimer(nullptr)
    , progressBar(nullptr)
    , statusLabel(nullptr)
    , captureStartLabel(nullptr)
{
    // The icons live in a static library, whose resource initialiser the linker would drop.
    Q_INIT_RESOURCE(resources);

    ui->setupUi(this);
    setWindowTitle(QString::fromLatin1(kProductName));

    // A capture program left over from an earlier run of ours, or one writing into the pipe we
    // are about to make, would feed it packets of another capture; running captures of other
    // windows, of quillon-cli and of Wireshark's extcap are left alone.
    stop_stray_capture_programs("usb_sniffer", capture_pipe_absolute_path());

    mainWindow = this;

    ui->menubar->setStyleSheet(QString::fromLatin1(kMenuBarStyle));
    ui->menu_F->setStyleSheet(QString::fromLatin1(kFileMenuStyle));
    ui->menu_T->setStyleSheet(QString::fromLatin1(kToolsMenuStyle));
    ui->toolBar->setStyleSheet(QString::fromLatin1(kToolBarStyle));

    ui->action_stop->setEnabled(false);

    build_filter_widgets();
    build_help_menu();
    build_recent_menu();
    setAcceptDrops(true);

    // Before the pipeline exists: its consumer appends to these models from its first packet.
    build_views();

    // Counted on the consumer thread as each packet passes the dispatch, live or replayed.
    activity = std::make_unique<BusActivity>();
    BusActivity* counters = activity.get();
    io = new interface_io(nullptr, [counters](const unsigned char* bytes, unsigned long len, unsigned long timestamp) {
        counters->add(bytes, int(len), timestamp);
    });
    connect(io, &interface_io::state_msg_snd, this, &MainWindow::show_state_message, Qt::QueuedConnection);
    if (!io->pipeError().empty()) {
        // Told once the window shows: the user must know before choosing Start Trace.
        const QString refused = QString::fromStdString(io->pipeError());
        QTimer::singleShot(0, this, [this, refused] {
            report_failure(tr("No capture can be read"),
                tr("%1\nStart Trace cannot work until this is mended and Quillon is started again; Open "
                   "and Save still work.")
                    .arg(refused));
        });
    }
    connect(io, &interface_io::captureProgramStopped, this, &MainWindow::pause_trace);
    connect(io->procMng, &ProcManager::processError, this, &MainWindow::capture_program_failed);
    connect(io->procMng, &ProcManager::processStarted, this, [this] {
        stopRequested = false;
        captureStarted = true;
    });
    connect(io->procMng, &ProcManager::processStopped, this, &MainWindow::capture_program_stopped);

    build_status_bar();
    build_filter_state();
    build_find_bar();
    build_edit_menu();
    for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data, enumerationView })
        view->viewport()->installEventFilter(this);
    build_devices_dock();
    build_activity_dock();
    build_time_window();
    build_view_menu();
    set_capture_state(CaptureState::Ready);
    refreshTimer->start();
}

MainWindow::~MainWindow()
{
    // The widgets below hide as the base class destroys them, and hiding moves the focus.
    disconnect(focusWatch);
    // The models go with the window; a consumer still appending to them must be gone first,
    // and the dispatch must not find them afterwards.
    stop_consumer();
    forget_models();
    // The pipeline goes with its window, so that a second window in one process (a restart
    // inside the tests) starts afresh instead of leaving the first one's decoder behind.
    delete io;
    io = nullptr;
    delete ui;
}

void MainWindow::build_filter_widgets()
{
    ui->toolBar->addSeparator();
    add_filter_label(QT_TR_NOOP("Token Filter:"));
    cb_sof = add_filter_check_box("cb_sof", QT_TR_NOOP("SOF"));
    cb_ping = add_filter_check_box("cb_ping", QT_TR_NOOP("PING"));
    cb_split = add_filter_check_box("cb_split", QT_TR_NOOP("SPLIT"));
    ui->toolBar->addSeparator();
    add_filter_label(QT_TR_NOOP("HandShake Filter:"));
    cb_nak = add_filter_check_box("cb_nak", QT_TR_NOOP("NAK"));
    cb_stall = add_filter_check_box("cb_stall", QT_TR_NOOP("STALL"));
    cb_err = add_filter_check_box("cb_err", QT_TR_NOOP("ERR"));
    ui->toolBar->addSeparator();
    add_filter_label(QT_TR_NOOP("Address Filter:"));
    le_addr = new QLineEdit(this);
    le_addr->setObjectName(QStringLiteral("le_addr"));
    ui->toolBar->addWidget(le_addr);
    le_ep = new QLineEdit(this);
    le_ep->setObjectName(QStringLiteral("le_ep"));
    ui->toolBar->addWidget(le_ep);

    QIntValidator* validator = new QIntValidator(0, kFilterBoxMaximum, this);
    const struct {
        QLineEdit* edit;
        const char* placeholder;
    } boxes[] = { { le_addr, QT_TR_NOOP("Input Addr") }, { le_ep, QT_TR_NOOP("Input Ep") } };
    for (const auto& box : boxes) {
        box.edit->setFixedWidth(kFilterBoxWidth);
        box.edit->setPlaceholderText(tr(box.placeholder));
        make_placeholder_white(box.edit);
        box.edit->setValidator(validator);
        // A press on either box opens the pair list under the address box.
        box.edit->installEventFilter(this);
    }

    addrPopup = new QListWidget(this);
    addrPopup->setObjectName(QStringLiteral("addrPopup"));
    addrPopup->setFixedWidth(le_addr->width() + le_ep->width());
    addrPopup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    addrPopup->hide();
    connect(addrPopup, &QListWidget::itemClicked, this, &MainWindow::pick_address_pair);

    const struct {
        QCheckBox* box;
        void (MainWindow::*slot)(int);
    } boxSlots[] = {
        { cb_sof, &MainWindow::cb_sof_state_changed },
        { cb_ping, &MainWindow::cb_ping_state_changed },
        { cb_split, &MainWindow::cb_split_state_changed },
        { cb_nak, &MainWindow::cb_nak_state_changed },
        { cb_stall, &MainWindow::cb_stall_state_changed },
        { cb_err, &MainWindow::cb_err_state_changed },
    };
    for (const auto& entry : boxSlots)
        connect(entry.box, &QCheckBox::stateChanged, this, entry.slot);
}

QCheckBox* MainWindow::add_filter_check_box(const char* objectName, const char* text)
{
    QCheckBox* box = new QCheckBox(tr(text), this);
    box->setObjectName(QString::fromLatin1(objectName));
    QWidgetAction* action = new QWidgetAction(this);
    action->setDefaultWidget(box);
    ui->toolBar->addAction(action);
    return box;
}

void MainWindow::add_filter_label(const char* text)
{
    ui->toolBar->addWidget(new QLabel(tr(text), this));
}

void MainWindow::build_help_menu()
{
    QAction* about = new QAction(tr("About"), this);
    about->setObjectName(QStringLiteral("action_about"));
    connect(about, &QAction::triggered, this, &MainWindow::show_about);
    ui->menuHelp->addAction(about);
}

void MainWindow::build_edit_menu()
{
    QMenu* edit = new QMenu(tr("Edit"), this);
    edit->setObjectName(QStringLiteral("menu_edit"));
    edit->setStyleSheet(QString::fromLatin1(kToolsMenuStyle));
    ui->menubar->insertMenu(ui->menu_T->menuAction(), edit);
    const struct {
        const char* name;
        const char* text;
        QKeySequence shortcut;
        void (MainWindow::*slot)();
    } entries[] = {
        { "action_copy", QT_TR_NOOP("Copy"), QKeySequence::Copy, &MainWindow::copy_selection },
        { "action_copy_hex", QT_TR_NOOP("Copy payload as hex"), QKeySequence(), &MainWindow::copy_payload_hex },
        { "action_find", QT_TR_NOOP("Find…"), QKeySequence::Find, &MainWindow::open_find_bar },
        { "action_find_next", QT_TR_NOOP("Find Next"), QKeySequence::FindNext, &MainWindow::find_next },
        { "action_find_previous", QT_TR_NOOP("Find Previous"), QKeySequence::FindPrevious, &MainWindow::find_previous },
        { "action_goto", QT_TR_NOOP("Go to package or frame…"), QKeySequence(Qt::CTRL | Qt::Key_G),
            &MainWindow::goto_packet_triggered },
    };
    for (const auto& entry : entries) {
        QAction* action = edit->addAction(tr(entry.text));
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setShortcut(entry.shortcut);
        connect(action, &QAction::triggered, this, entry.slot);
    }
    for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data, enumerationView }) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& at) { show_row_menu(view, at); });
    }
    focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data, enumerationView }) {
            if (now == view)
                lastFocusedView = view;
        }
    });
}

void MainWindow::build_status_bar()
{
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->hide();
    progressBar->setTextVisible(true);
    statusLabel = new QLabel(QString(), this);
    // Failures of an earlier window of this process were told by it.
    toldKeyMismatches = pipe_reader_stats().keyMismatches;
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusBar()->addWidget(statusLabel, 0);
    statusBar()->addWidget(progressBar, 1);
    captureStartLabel = new QLabel(QString(), this);
    captureStartLabel->setObjectName(QStringLiteral("captureStartLabel"));
    statusBar()->addPermanentWidget(captureStartLabel, 0);
    packageCountLabel = new QLabel(QString(), this);
    packageCountLabel->setObjectName(QStringLiteral("packageCountLabel"));
    statusBar()->addPermanentWidget(packageCountLabel, 0);
    statusBar()->setStyleSheet(QString::fromLatin1(kStatusBarStyle));
}

void MainWindow::show_state_message(QString msg)
{
    statusLabel->setToolTip(msg);
}

void MainWindow::report_failure(const QString& title, const QString& text)
{
    qWarning().noquote() << title + QStringLiteral(": ") + text;
    // Shown without a nested event loop: failures arrive from signal handlers and from inside
    // other commands, which must finish first.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("failureMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void MainWindow::report_status(const QString& text)
{
    qDebug().noquote() << text;
    // A failure the tick has just told stays in front of the outcome that follows it.
    const QString current = statusBar()->currentMessage();
    const bool failureShown = !failuresShown.isEmpty() && current == failuresShown;
    failuresShown.clear();
    // A temporary message covers the running packet count until the next one or a minute.
    statusBar()->showMessage(failureShown ? current + QStringLiteral("; ") + text : text, kStatusShownMs);
}

void MainWindow::capture_program_failed(const QString& error)
{
    // Only a start that failed needs the user: every later error is followed by the program's end.
    if (captureStarted)
        return;
    report_failure(tr("Start Trace failed"),
        tr("The capture program usb_sniffer could not be started (%1).\n"
           "Install it, or put the folder that holds it on PATH, and start the trace again.")
            .arg(error));
}

void MainWindow::capture_program_stopped()
{
    if (stopRequested)
        return;
    report_status(tr("The capture program usb_sniffer ended by itself; the packets it sent are shown."));
}

void MainWindow::pause_trace()
{
    if (captureState == CaptureState::Capturing)
        set_capture_state(CaptureState::Stopped);
    ui->action_start->setEnabled(true);
    ui->action_stop->setEnabled(false);
}

void MainWindow::on_action_start_triggered()
{
    // A trace begins a new capture in empty views.
    if (!keep_or_discard_capture(tr("Save them before a new trace starts?")))
        return;
    Dialog dialog;
    // Stop is offered while the dialog is open and stays so until the capture program ends.
    ui->action_start->setEnabled(false);
    ui->action_stop->setEnabled(true);
    if (dialog.exec() == QDialog::Accepted) {
        captureStarted = false;
        clear_capture();
        const QString refused = io->startTrace();
        if (refused.isEmpty()) {
            set_capture_state(CaptureState::Capturing);
            return;
        }
        report_failure(tr("Start Trace failed"), tr("No capture can be read: %1").arg(refused));
    }
    pause_trace();
}

void MainWindow::on_action_stop_triggered()
{
    stopRequested = true;
    pause_trace();
    io->stopTrace();
}

void MainWindow::on_actionExit_E_triggered()
{
    close();
}

void MainWindow::show_about()
{
    const QString product = QString::fromLatin1(kProductName);
    QMessageBox::about(this, tr("About %1").arg(product),
        tr("%1 %2\nA USB 2.0 protocol analyser for Linux.\n%3")
            .arg(product, QStringLiteral(QUILLON_VERSION), QString::fromLatin1(kMakerWebAddress)));
}

void MainWindow::on_treeView_Data_doubleClicked(const QModelIndex& index)
{
    // The row is decoded before the dialog runs: repaints during exec() reuse the read buffer.
    std::unique_ptr<DataDialog> dialog(create_packet_detail_dialog(index, this));
    if (dialog != nullptr)
        dialog->exec();
}
