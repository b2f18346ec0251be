// SPDX-License-Identifier: BSD-3-Clause
// The dark colours of the main window, its menu bar and its "File" menu.
#include "app/dark_palette.h"

#include <QBrush>
#include <QColor>

namespace
{

const QColor kBackground(85, 87, 83);
const QColor kGreyedText(127, 127, 127);

void set_role(QPalette& palette, QPalette::ColorGroup group, QPalette::ColorRole role, const QColor& color)
{
    palette.setBrush(group, role, QBrush(color, Qt::SolidPattern));
}

void fill_group(QPalette& palette, QPalette::ColorGroup group)
{
    const bool disabled = group == QPalette::Disabled;
    const QColor text = disabled ? kGreyedText : QColor(Qt::white);
    set_role(palette, group, QPalette::WindowText, text);
    set_role(palette, group, QPalette::Text, text);
    set_role(palette, group, QPalette::ButtonText, text);
    for (QPalette::ColorRole role :
        { QPalette::Light, QPalette::Midlight, QPalette::BrightText, QPalette::AlternateBase, QPalette::ToolTipText })
        set_role(palette, group, role, Qt::white);
    for (QPalette::ColorRole role : { QPalette::Button, QPalette::Base, QPalette::Window })
        set_role(palette, group, role, kBackground);
    set_role(palette, group, QPalette::Dark, QColor(127, 127, 127));
    set_role(palette, group, QPalette::Mid, QColor(170, 170, 170));
    set_role(palette, group, QPalette::Shadow, Qt::black);
    set_role(palette, group, QPalette::ToolTipBase, QColor(255, 255, 220));
    // Half-transparent placeholders: light on the dark boxes, dark once a box is disabled.
    QColor placeholder = disabled ? QColor(Qt::black) : QColor(Qt::white);
    placeholder.setAlpha(128);
    set_role(palette, group, QPalette::PlaceholderText, placeholder);
}

const QPalette::ColorGroup kGroups[] = { QPalette::Active, QPalette::Inactive, QPalette::Disabled };

} // namespace

QPalette dark_window_palette()
{
    QPalette palette;
    for (QPalette::ColorGroup group : kGroups)
        fill_group(palette, group);
    return palette;
}

QPalette dark_menu_palette()
{
    QPalette palette = dark_window_palette();
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        set_role(palette, group, QPalette::WindowText, Qt::black);
        set_role(palette, group, QPalette::ButtonText, Qt::black);
    }
    for (QPalette::ColorGroup group : kGroups)
        set_role(palette, group, QPalette::ToolTipText, Qt::black);
    return palette;
}
