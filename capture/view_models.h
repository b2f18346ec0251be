// SPDX-License-Identifier: BSD-3-Clause
// The four tree models the dispatch appends rows to: the Package View, the Transfers View, the Data
// View and the Enumeration View. They live here in the capture layer, not in the window, so the window
// and the headless command-line tool feed the same dispatch.
//
// Rules of use:
// - Ownership: whoever builds the views (the window, the command-line tool, a test) creates the
//   models, sets these pointers before the first capture or replay starts and keeps the models
//   alive until the consumer thread has ended. The dispatch never creates or deletes a model.
// - Threads: the pointers are set and cleared on the GUI (or main) thread while no capture runs;
//   the consumer thread only reads them and calls the models' append operations.
// - A null pointer means "no such view": the dispatch releases that model's rows instead.
#pragma once

class LargeTreeModel;

// Package View: one top-level row per packet.
extern LargeTreeModel* packageViewModel;
// Transfers View: transfers with their transactions and packets (or transactions with packets).
extern LargeTreeModel* transfersViewModel;
// Data View: one row per data packet.
extern LargeTreeModel* dataViewModel;
// Enumeration View: the decoded control requests and descriptors.
extern LargeTreeModel* enumerationViewModel;

// The four views, in the order every list of them follows (the window's, the command-line
// tool's, the reports of lost rows).
enum ViewSlot : int { kPackageViewSlot, kTransfersViewSlot, kDataViewSlot, kEnumerationViewSlot, kViewSlotCount };

// What a view is, once for every builder of the views.
struct ViewFacts {
    const char* vf_title; // the model's header and the view's name in reports; translated in context "MainWindow"
    const char* vf_valueFile; // its row files, in the folder of the run's row files
    const char* vf_indexFile;
    LargeTreeModel** vf_model; // the pointer above that the dispatch appends through
};
extern const ViewFacts kViewFacts[kViewSlotCount];
