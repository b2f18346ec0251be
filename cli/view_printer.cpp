// The walk over the chosen views, handing every row to the row writer.
#include "cli/view_printer.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/capture_input.h"
#include "cli/headless_pipeline.h"
#include "cli/row_output.h"
#include "views/device_tree.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

#include <QModelIndex>

bool cli_print_views(HeadlessPipeline& pipeline, unsigned views, CliFormat format, FILE* out)
{
    static const unsigned order[] = { kViewPackage, kViewTransfers, kViewData, kViewParse };
    const bool several = (views & (views - 1)) != 0;
    RowWriter writer(out, format);
    for (const unsigned view : order) {
        LargeTreeModel* model = pipeline.model(view);
        if ((views & view) == 0 || model == nullptr || writer.error() != 0)
            continue;
        if (several)
            writer.heading(view);
        // The walk cannot be cut short; after a failed write it only reads the rows on.
        visit_model_records(*model, [&writer, view](const VisitedRecord& row) { writer.record(view, row); });
    }
    if ((views & kViewDevices) != 0 && writer.error() == 0) {
        LargeTreeModel* transfers = pipeline.model(kViewTransfers);
        if (several)
            writer.heading(kViewDevices);
        if (transfers != nullptr) {
            // Announce every row, as the walk over a view does, then read the control transfers.
            transfers->update_data_rows(transfers->rowCount(QModelIndex()), transfers->rowCount(0));
            DeviceTree tree;
            DeviceTreeReader().readNew(*transfers, tree);
            for (const DeviceTreeRow& row : tree.rows())
                writer.deviceRow(row);
        }
    }
    int error = writer.error();
    if (error == 0 && std::fflush(out) != 0)
        error = errno != 0 ? errno : EIO;
    if (error == 0 || error == EPIPE)
        return true;
    cli_report(std::string("standard output: write failed: ") + std::strerror(error));
    return false;
}
