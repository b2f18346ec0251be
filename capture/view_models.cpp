// SPDX-License-Identifier: BSD-3-Clause
// Storage for the four model pointers the dispatch appends to (set by whoever creates the models),
// and the table of the four views.
#include "capture/view_models.h"

#include <QtGlobal>

LargeTreeModel* packageViewModel = nullptr;
LargeTreeModel* transfersViewModel = nullptr;
LargeTreeModel* dataViewModel = nullptr;
LargeTreeModel* enumerationViewModel = nullptr;

const ViewFacts kViewFacts[kViewSlotCount] = {
    { QT_TRANSLATE_NOOP("MainWindow", "Package View"), "transfer_value.tavlo", "transfer_index.tavlo", &packageViewModel },
    { QT_TRANSLATE_NOOP("MainWindow", "Transfers View"), "package.tavlo", "index.tavlo", &transfersViewModel },
    { QT_TRANSLATE_NOOP("MainWindow", "Data View"), "cData.tavlo", "cIndex.tavlo", &dataViewModel },
    { QT_TRANSLATE_NOOP("MainWindow", "Parse View"), "parse_value.tavlo", "parse_index.tavlo", &enumerationViewModel },
};
