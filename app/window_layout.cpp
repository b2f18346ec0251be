// SPDX-License-Identifier: BSD-3-Clause
// The window's layout: its first size (a share of the screen), the View menu that shows and
// hides each dock and puts the layout back as it first was, and the geometry, dock layout,
// splitter positions and column widths kept in the settings from one run to the next.
#include <QAction>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include "app/live_tree_view.h"
#include <cmath>

#include "app/app_settings.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "views/tabledelegate.h"

namespace
{

const char kGeometryKey[] = "window/geometry";
const char kStateKey[] = "window/state";
const char kSplittersKey[] = "window/splitters/";
const char kHeadersKey[] = "window/headers/";
const char kCompactRowsKey[] = "view/compactRows";
// Bumped when the docks change, so that an older layout is not forced on new docks (2: the Data
// View left the centre for a dock).
constexpr int kLayoutVersion = 2;
// The first window takes this share of the screen's available area (the same share of each
// side's square), leaving room for the desktop around it.
constexpr double kFirstAreaShare = 0.8;
// The bottom docks (the Data View and the Activity dock beside it) start as a strip: three Data
// View rows and the timeline at a glance, while the Transfers View keeps the height.
constexpr int kBottomStripHeight = 150;

} // namespace

QList<QSplitter*> MainWindow::remembered_splitters() const
{
    return { activitySplitter };
}

QList<QHeaderView*> MainWindow::remembered_headers() const
{
    return { ui->treeView_RawData->header(), ui->treeView_Data->header(), activityTable->horizontalHeader() };
}

void MainWindow::build_view_menu()
{
    QMenu* view = new QMenu(tr("View"), this);
    view->setObjectName(QStringLiteral("menu_view"));
    view->setStyleSheet(ui->menu_T->styleSheet());
    ui->menubar->insertMenu(ui->menu_T->menuAction(), view);
    for (QDockWidget* dock : { packageDock, dataDock, enumDock, devicesDock, activityDock }) {
        QAction* toggle = dock->toggleViewAction();
        // The docks have no close button of their own (they are not closable), for which Qt
        // disables their toggle action: this menu is the one place that hides and shows them.
        toggle->setEnabled(true);
        toggle->setObjectName(QStringLiteral("action_show_") + dock->objectName());
        view->addAction(toggle);
    }
    view->addSeparator();
    QAction* compact = view->addAction(tr("Compact Rows"));
    compact->setObjectName(QStringLiteral("action_compact_rows"));
    compact->setCheckable(true);
    compact->setChecked(app_settings().value(QString::fromLatin1(kCompactRowsKey), false).toBool());
    connect(compact, &QAction::toggled, this, &MainWindow::set_compact_rows);
    set_compact_rows(compact->isChecked());
    build_time_reference_menu(view);
    view->addAction(clearTimeRangeAction);
    QAction* reset = view->addAction(tr("Reset Layout"));
    reset->setObjectName(QStringLiteral("action_reset_layout"));
    connect(reset, &QAction::triggered, this, &MainWindow::reset_layout);
}

void MainWindow::set_compact_rows(bool compact)
{
    for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data }) {
        if (auto* delegate = qobject_cast<TableDelegate*>(view->itemDelegate()))
            delegate->setCompact(compact);
        // The rows are all one height, measured once per layout.
        view->doItemsLayout();
    }
    app_settings().setValue(QString::fromLatin1(kCompactRowsKey), compact);
}

void MainWindow::take_first_layout()
{
    // Taken before anything is restored: Reset Layout goes back to exactly this.
    firstState = saveState(kLayoutVersion);
    for (QHeaderView* header : remembered_headers())
        firstHeaderStates << header->saveState();
}

void MainWindow::apply_first_size()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    const double side = std::sqrt(kFirstAreaShare);
    const QSize size(int(available.width() * side), int(available.height() * side));
    resize(size);
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    apply_first_dock_sizes();
}

void MainWindow::apply_first_dock_sizes()
{
    resizeDocks({ dataDock, activityDock }, { kBottomStripHeight, kBottomStripHeight }, Qt::Vertical);
    // The Data View's rows want the width for their payload; the timeline reads at half of it.
    resizeDocks({ dataDock, activityDock }, { width() / 2, width() / 2 }, Qt::Horizontal);
    // Once the new size is laid out, which would otherwise share its change out anew.
    QTimer::singleShot(0, this, &MainWindow::reset_splitters);
}

void MainWindow::restore_layout()
{
    take_first_layout();
    QSettings settings = app_settings();
    const QByteArray geometry = settings.value(QString::fromLatin1(kGeometryKey)).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        apply_first_size();
        return;
    }
    // A layout of an older version is refused: the docks it placed were others.
    if (!restoreState(settings.value(QString::fromLatin1(kStateKey)).toByteArray(), kLayoutVersion))
        apply_first_dock_sizes();
    for (QSplitter* splitter : remembered_splitters())
        splitter->restoreState(
            settings.value(QString::fromLatin1(kSplittersKey) + splitter->objectName()).toByteArray());
    for (QHeaderView* header : remembered_headers())
        header->restoreState(
            settings.value(QString::fromLatin1(kHeadersKey) + header->parentWidget()->objectName()).toByteArray());
}

void MainWindow::save_layout() const
{
    QSettings settings = app_settings();
    settings.setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
    settings.setValue(QString::fromLatin1(kStateKey), saveState(kLayoutVersion));
    for (QSplitter* splitter : remembered_splitters())
        settings.setValue(QString::fromLatin1(kSplittersKey) + splitter->objectName(), splitter->saveState());
    for (QHeaderView* header : remembered_headers())
        settings.setValue(QString::fromLatin1(kHeadersKey) + header->parentWidget()->objectName(), header->saveState());
}

void MainWindow::reset_layout()
{
    restoreState(firstState, kLayoutVersion);
    const QList<QHeaderView*> headers = remembered_headers();
    for (int i = 0; i < headers.size() && i < firstHeaderStates.size(); ++i)
        headers[i]->restoreState(firstHeaderStates[i]);
    if (isMaximized() || isFullScreen())
        showNormal();
    apply_first_size();
}

void MainWindow::reset_splitters()
{
    for (QSplitter* splitter : remembered_splitters()) {
        QList<int> sizes = splitter->sizes();
        int length = 0;
        int stretches = 0;
        for (int i = 0; i < splitter->count(); ++i) {
            length += sizes[i];
            const QSizePolicy policy = splitter->widget(i)->sizePolicy();
            stretches
                += splitter->orientation() == Qt::Vertical ? policy.verticalStretch() : policy.horizontalStretch();
        }
        if (stretches == 0)
            continue;
        for (int i = 0; i < splitter->count(); ++i) {
            const QSizePolicy policy = splitter->widget(i)->sizePolicy();
            const int stretch
                = splitter->orientation() == Qt::Vertical ? policy.verticalStretch() : policy.horizontalStretch();
            sizes[i] = length * stretch / stretches;
        }
        splitter->setSizes(sizes);
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    if (!layoutRestored) {
        layoutRestored = true;
        restore_layout();
    }
    QMainWindow::showEvent(event);
}
