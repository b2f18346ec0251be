// SPDX-License-Identifier: BSD-3-Clause
// Storage for the four model pointers the dispatch appends to; set by whoever creates the models.
#include "capture/view_models.h"

LargeTreeModel* rawDataModel = nullptr;
LargeTreeModel* package_datamodel = nullptr;
LargeTreeModel* capDataModel = nullptr;
LargeTreeModel* package_parsemodel = nullptr;
