// SPDX-License-Identifier: BSD-3-Clause
// Quillon's settings store.
#include "app/app_settings.h"

QSettings app_settings()
{
    return QSettings(QStringLiteral("Quillon"), QStringLiteral("quillon"));
}
