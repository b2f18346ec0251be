// SPDX-License-Identifier: BSD-3-Clause
// The program's translations: the interface is written in English, and the texts of its
// progress dialogs and messages come in Chinese (zh_CN) on a desktop whose locale asks for it.
//
// Rules of use: GUI thread, after the application object exists. The translator lives as
// long as the application.
#pragma once

class QCoreApplication;
class QLocale;

// Installs the translation the locale asks for, and Qt's own for its standard dialogs; false
// when Quillon has none for it (English stays).
bool install_translation(QCoreApplication& app, const QLocale& locale);
