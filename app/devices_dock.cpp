// SPDX-License-Identifier: BSD-3-Clause
// The Devices dock, tabbed with the Enumeration View: the device tree (views/device_tree.h)
// read from the Transfers View's control transfers a slice at a time at every refresh tick, and
// shown as a tree; picking a device or an endpoint sets the address and endpoint filter.
#include <QDockWidget>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include "app/mainwindow.h"
#include "capture/view_models.h"
#include "views/device_tree.h"
#include "views/largetreemodel.h"

namespace
{

// Rows of the Transfers View read per refresh tick: a few milliseconds, so that a capture of
// millions of transfers is taken in without a tick ever being late.
constexpr size_t kRowsPerTick = 2000;
// Item data: the device address, and the endpoint number (-1: the whole device).
constexpr int kAddressRole = Qt::UserRole;
constexpr int kEndpointRole = Qt::UserRole + 1;

} // namespace

void MainWindow::build_devices_dock()
{
    deviceTree = std::make_unique<DeviceTree>();
    deviceReader = std::make_unique<DeviceTreeReader>();
    devicesView = new QTreeWidget();
    devicesView->setObjectName(QStringLiteral("devicesView"));
    devicesView->setHeaderHidden(true);
    devicesView->setColumnCount(1);
    devicesDock = new QDockWidget(tr("Devices"), this);
    devicesDock->setObjectName(QStringLiteral("devicesDock"));
    devicesDock->setWidget(devicesView);
    devicesDock->setAllowedAreas(Qt::RightDockWidgetArea);
    devicesDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    devicesDock->setStyleSheet(enumDock->styleSheet());
    addDockWidget(Qt::RightDockWidgetArea, devicesDock);
    tabifyDockWidget(enumDock, devicesDock);
    // The tree is the summary a newcomer looks for first; the tables are one tab away.
    devicesDock->raise();
    connect(devicesView, &QTreeWidget::itemClicked, this, &MainWindow::pick_device_item);
    // Clear and Open empty the rows; a filter change renumbers them.
    connect(package_datamodel, &QAbstractItemModel::modelReset, this, &MainWindow::transfers_view_reset);
}

void MainWindow::transfers_view_reset()
{
    const uint32_t filter = package_datamodel->filterAttr();
    // A time range hides transfers as an address filter does.
    const bool anyAddress = (filter >> 16) == 0xFFFF && !package_datamodel->hasTopLevelWindow();
    if (package_datamodel->rowCount(0) == 0 || (anyAddress && deviceRowsMissed)) {
        // Emptied, or back to every address after a filter hid rows: read everything again.
        deviceTree->clear();
        deviceReader->restart();
        deviceRowsMissed = false;
        return;
    }
    deviceReader->resync();
    deviceRowsMissed = deviceRowsMissed || !anyAddress;
}

void MainWindow::refresh_devices()
{
    const uint64_t before = deviceTree->generation();
    deviceReader->readNew(*package_datamodel, *deviceTree, kRowsPerTick);
    if (deviceTree->generation() == before && devicesShown == before)
        return;
    devicesShown = deviceTree->generation();
    devicesView->clear();
    std::vector<QTreeWidgetItem*> parents;
    for (const DeviceTreeRow& row : deviceTree->rows()) {
        const QString text = QString::fromStdString(row.text);
        auto* item = new QTreeWidgetItem(QStringList(text));
        // The dock is narrow: product strings and endpoint lines are cut at its edge.
        item->setToolTip(0, text);
        item->setData(0, kAddressRole, int(row.address));
        item->setData(0, kEndpointRole, row.endpoint);
        parents.resize(size_t(row.depth));
        if (row.depth == 0)
            devicesView->addTopLevelItem(item);
        else
            parents.back()->addChild(item);
        parents.push_back(item);
    }
    devicesView->expandAll();
}

void MainWindow::pick_device_item(QTreeWidgetItem* item)
{
    const int endpoint = item->data(0, kEndpointRole).toInt();
    le_addr->setText(QString::number(item->data(0, kAddressRole).toInt()));
    le_ep->setText(endpoint >= 0 ? QString::number(endpoint) : QString());
    filterProc();
}
