// SPDX-License-Identifier: BSD-3-Clause
// The Trace Config dialog's designer form, written out by hand in the shape the form compiler
// gives: a "Select Speed:" label with the speed combo box above an OK/Cancel button box.
//
// Rules of use: GUI thread. setupUi parents every widget to the dialog, which owns them; the
// Ui_Dialog object only holds the pointers and is deleted by the dialog's destructor.
#pragma once

class QComboBox;
class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

class Ui_Dialog
{
public:
    QVBoxLayout* verticalLayout;
    QWidget* widget;
    QHBoxLayout* horizontalLayout;
    QLabel* label;
    QComboBox* cb_speed; // index 0 LowSpeed, 1 FullSpeed, 2 HighSpeed
    QDialogButtonBox* buttonBox;

    // Builds the form on Dialog (named "Dialog" unless it has a name), wires OK to accept() and
    // Cancel to reject(), selects HighSpeed and connects the dialog's slots by name.
    void setupUi(QDialog* Dialog);
    // Sets the texts through the translation context "Dialog".
    void retranslateUi(QDialog* Dialog);
};

namespace Ui
{
class Dialog : public Ui_Dialog
{
};
} // namespace Ui
