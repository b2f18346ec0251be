// The main window: its construction, the trace commands, the status messages and the packet
// detail command.
#include "app/mainwindow.h"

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
#include <QTreeView>
#include <QWidgetAction>
#include <memory>

#include "app/dialog.h"
#include "app/ui_mainwindow.h"
#include "build_config.h"
#include "capture/interface.h"
#include "capture/pipe_reader.h"
#include "capture/process_kill.h"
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
const char kToolBarStyle[] = "QToolBar QToolButton:disabled {    background-color: #000000;}";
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
    , parseView(nullptr)
    , io(nullptr)
    , capDataRowsShown(0)
    , rawDataRowsShown(0)
    , packageDataRowsShown(0)
    , parseRowsShown(0)
    , attr_flag(LargeTreeModel::kShowAllFilter)
    , refreshTimer(nullptr)
    , progressBar(nullptr)
    , statusLabel(nullptr)
    , captureStartLabel(nullptr)
{
    // The icons live in a static library, whose resource initialiser the linker would drop.
    Q_INIT_RESOURCE(resources);

    ui->setupUi(this);
    setWindowTitle(QString::fromLatin1(kProductName) + QStringLiteral("  ") + QString::fromLatin1(kMakerWebAddress));

    // A capture program left over from an earlier run would hold the pipe we are about to make.
    KillProcessByName("usb_sniffer");

    mainWindow = this;

    ui->menubar->setStyleSheet(QString::fromLatin1(kMenuBarStyle));
    ui->menu_F->setStyleSheet(QString::fromLatin1(kFileMenuStyle));
    ui->menu_T->setStyleSheet(QString::fromLatin1(kToolsMenuStyle));
    ui->toolBar->setStyleSheet(QString::fromLatin1(kToolBarStyle));

    ui->action_stop->setEnabled(false);

    build_filter_widgets();
    build_help_menu();

    // Before the pipeline exists: its consumer appends to these models from its first packet.
    build_views();

    io = new interface_io();
    connect(io, &interface_io::state_msg_snd, this, &MainWindow::on_msg_rcv, Qt::QueuedConnection);
    connect(io, &interface_io::captureProgramStopped, this, &MainWindow::pause_trace);

    build_status_bar();
    refreshTimer->start();
}

MainWindow::~MainWindow()
{
    // The models go with the window; a consumer still appending to them must be gone first,
    // and the dispatch must not find them afterwards.
    stop_consumer();
    forget_models();
    delete ui;
}

void MainWindow::build_filter_widgets()
{
    ui->toolBar->addSeparator();
    add_filter_label("Token Filter:");
    cb_sof = add_filter_check_box("cb_sof", "SOF");
    cb_ping = add_filter_check_box("cb_ping", "PING");
    cb_split = add_filter_check_box("cb_split", "SPLIT");
    ui->toolBar->addSeparator();
    add_filter_label("HandShake Filter:");
    cb_nak = add_filter_check_box("cb_nak", "NAK");
    cb_stall = add_filter_check_box("cb_stall", "STALL");
    cb_err = add_filter_check_box("cb_err", "ERR");
    ui->toolBar->addSeparator();
    add_filter_label("Address Filter:");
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
    } boxes[] = { { le_addr, "Input Addr" }, { le_ep, "Input Ep" } };
    for (const auto& box : boxes) {
        box.edit->setFixedWidth(kFilterBoxWidth);
        box.edit->setPlaceholderText(QString::fromLatin1(box.placeholder));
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
        { cb_sof, &MainWindow::on_cb_sof_stateChanged },
        { cb_ping, &MainWindow::on_cb_ping_stateChanged },
        { cb_split, &MainWindow::on_cb_split_stateChanged },
        { cb_nak, &MainWindow::on_cb_nak_stateChanged },
        { cb_stall, &MainWindow::on_cb_stall_stateChanged },
        { cb_err, &MainWindow::on_cb_err_stateChanged },
    };
    for (const auto& entry : boxSlots)
        connect(entry.box, &QCheckBox::stateChanged, this, entry.slot);
}

QCheckBox* MainWindow::add_filter_check_box(const char* objectName, const char* text)
{
    QCheckBox* box = new QCheckBox(QString::fromLatin1(text), this);
    box->setObjectName(QString::fromLatin1(objectName));
    QWidgetAction* action = new QWidgetAction(this);
    action->setDefaultWidget(box);
    ui->toolBar->addAction(action);
    return box;
}

void MainWindow::add_filter_label(const char* text)
{
    ui->toolBar->addWidget(new QLabel(QString::fromLatin1(text), this));
}

void MainWindow::build_help_menu()
{
    QAction* about = new QAction(tr("About"), this);
    about->setObjectName(QStringLiteral("action_about"));
    connect(about, &QAction::triggered, this, &MainWindow::show_about);
    ui->menuHelp->addAction(about);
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
    statusBar()->setStyleSheet(QString::fromLatin1(kStatusBarStyle));
}

void MainWindow::on_msg_rcv(QString msg)
{
    statusLabel->setText(msg);
}

void MainWindow::pause_trace()
{
    ui->action_start->setEnabled(true);
    ui->action_stop->setEnabled(false);
}

void MainWindow::on_action_start_triggered()
{
    Dialog dialog;
    // Stop is offered while the dialog is open and stays so until the capture program ends.
    ui->action_start->setEnabled(false);
    ui->action_stop->setEnabled(true);
    if (dialog.exec() == QDialog::Accepted) {
        // Live rows carry the capture program's own times.
        captureStartLabel->clear();
        io->startTrace();
        return;
    }
    pause_trace();
}

void MainWindow::on_action_stop_triggered()
{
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
