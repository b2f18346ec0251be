// SPDX-License-Identifier: BSD-3-Clause
// Where the window keeps what it remembers between runs (recent files, folders, its layout).
//
// Rules of use: GUI thread; each call gives a fresh QSettings on the same store.
#pragma once

#include <QSettings>

// Quillon's settings (organisation "Quillon", application "quillon"): under XDG_CONFIG_HOME.
QSettings app_settings();
