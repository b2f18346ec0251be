// SPDX-License-Identifier: BSD-3-Clause
// The Devices dock, tabbed with the Enumeration View: the decoder's device tree
// (decoder/device_catalog.h), copied at a refresh tick whenever it changed and shown as a tree,
// with each interface's class decoder and what it learned; picking a device or an endpoint sets
// the address and endpoint filter.
#include <QDockWidget>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "decoder/device_catalog.h"

namespace
{

// Item data: the device address, and the endpoint number (-1: the whole device).
constexpr int kAddressRole = Qt::UserRole;
constexpr int kEndpointRole = Qt::UserRole + 1;

} // namespace

void MainWindow::build_devices_dock()
{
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
}

void MainWindow::refresh_devices()
{
    if (io->parser == nullptr)
        return;
    const DeviceCatalog& catalog = *io->parser->deviceCatalog;
    if (catalog.generation() == devicesShown)
        return;
    devicesShown = catalog.generation();
    const DeviceTree tree = catalog.snapshot();
    devicesView->clear();
    std::vector<QTreeWidgetItem*> parents;
    for (const DeviceTreeRow& row : tree.rows()) {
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
