// SPDX-License-Identifier: BSD-3-Clause
// The dark colours of the main window, its menu bar and its "File" menu: white texts on
// rgb(85, 87, 83), grey texts for disabled widgets.
//
// Rules of use: GUI thread (QPalette is a GUI type); the functions return values and keep no
// state.
#pragma once

#include <QPalette>

// The main window's palette, for the Active, Inactive and Disabled groups.
QPalette dark_window_palette();

// The window's palette with black window, button and tool-tip texts: the menu bar and the
// "File" menu carry it, and their style sheets make the texts white again.
QPalette dark_menu_palette();
