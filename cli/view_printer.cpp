// The walk over the chosen views, handing every row to the row writer.
#include "cli/view_printer.h"

#include "cli/headless_pipeline.h"
#include "cli/row_output.h"
#include "views/model_dump.h"

size_t cli_print_views(HeadlessPipeline& pipeline, unsigned views, CliFormat format, FILE* out)
{
    static const unsigned order[] = { kViewPackage, kViewTransfers, kViewData, kViewParse };
    const bool several = (views & (views - 1)) != 0;
    RowWriter writer(out, format);
    size_t printed = 0;
    for (const unsigned view : order) {
        if ((views & view) == 0)
            continue;
        LargeTreeModel* model = pipeline.model(view);
        if (model == nullptr)
            continue;
        if (several)
            writer.heading(view);
        printed += visit_model_rows(
            *model, cli_view_fields(view), [&writer, view](const DumpedRow& row) { writer.row(view, row); });
    }
    return printed;
}
