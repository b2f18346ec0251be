// SPDX-License-Identifier: BSD-3-Clause
// The pipeline the decoder targets share, set up once per process.
#include "fuzz/fuzz_pipeline.h"

#include <QCoreApplication>
#include <cstdlib>
#include <unistd.h>

#include "capture/interface.h"
#include "fuzz/fuzz_scratch.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

namespace
{

struct FuzzPipeline {
    FuzzPipeline()
    {
        // The pipe and the row files go into a folder of this process's own, removed at exit,
        // or by a later run when this one crashes or is killed.
        if (chdir(fuzz_scratch_folder("quillon-fuzz-").c_str()) != 0)
            std::abort();
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = { name, nullptr };
        app = new QCoreApplication(argc, argv);
        package = new LargeTreeModel("transfer_value.tavlo", "transfer_index.tavlo");
        transfers = new LargeTreeModel();
        data = new LargeTreeModel("cData.tavlo", "cIndex.tavlo");
        parse = new LargeTreeModel("parse_value.tavlo", "parse_index.tavlo");
        packageViewModel = package;
        transfersViewModel = transfers;
        dataViewModel = data;
        enumerationViewModel = parse;
        io = new interface_io(nullptr);
        io->stopThread();
        io->wait();
    }

    QCoreApplication* app;
    LargeTreeModel* package;
    LargeTreeModel* transfers;
    LargeTreeModel* data;
    LargeTreeModel* parse;
    interface_io* io;
};

FuzzPipeline& pipeline()
{
    static FuzzPipeline* const p = new FuzzPipeline();
    return *p;
}

} // namespace

size_t fuzz_decode_packets(const unsigned char* const* packets, const size_t* lengths, size_t count)
{
    FuzzPipeline& p = pipeline();
    uint64_t timestamp = 1000;
    for (size_t i = 0; i < count; ++i) {
        p.io->data_handler(packets[i], lengths[i], timestamp);
        timestamp += 1000 + lengths[i] * 8;
    }
    p.io->parse_end_handler();
    size_t rows = 0;
    for (LargeTreeModel* m : { p.package, p.transfers, p.data })
        rows += dump_model_rows(*m, RowFields::Pairs).size();
    rows += dump_model_rows(*p.parse, RowFields::Triples).size();
    // Every input starts from a fresh window's state, as an Open does.
    p.io->discardLive();
    for (LargeTreeModel* m : { p.package, p.transfers, p.data, p.parse })
        m->clear();
    return rows;
}
