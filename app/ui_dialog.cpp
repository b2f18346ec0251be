// SPDX-License-Identifier: BSD-3-Clause
// The Trace Config dialog's designer form.
#include "app/ui_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// The combo box's entries; their index + 1 is the bus speed code of the capture.
static const char* const kSpeedNames[] = { QT_TRANSLATE_NOOP("Dialog", "LowSpeed"),
    QT_TRANSLATE_NOOP("Dialog", "FullSpeed"), QT_TRANSLATE_NOOP("Dialog", "HighSpeed") };

void Ui_Dialog::setupUi(QDialog* Dialog)
{
    if (Dialog->objectName().isEmpty())
        Dialog->setObjectName(QString::fromLatin1("Dialog"));
    Dialog->resize(296, 120);
    Dialog->setStyleSheet(QString::fromLatin1("background-color: rgb(85, 87, 83);"));
    verticalLayout = new QVBoxLayout(Dialog);
    verticalLayout->setObjectName(QString::fromLatin1("verticalLayout"));
    widget = new QWidget(Dialog);
    widget->setObjectName(QString::fromLatin1("widget"));
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName(QString::fromLatin1("horizontalLayout"));
    // -1 keeps the style's default for the other three margins.
    horizontalLayout->setContentsMargins(-1, -1, 0, -1);
    label = new QLabel(widget);
    label->setObjectName(QString::fromLatin1("label"));
    horizontalLayout->addWidget(label);
    cb_speed = new QComboBox(widget);
    for (int i = 0; i < int(sizeof kSpeedNames / sizeof kSpeedNames[0]); ++i)
        cb_speed->addItem(QString());
    cb_speed->setObjectName(QString::fromLatin1("cb_speed"));
    horizontalLayout->addWidget(cb_speed);
    verticalLayout->addWidget(widget);
    buttonBox = new QDialogButtonBox(Dialog);
    buttonBox->setObjectName(QString::fromLatin1("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    retranslateUi(Dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, Dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);

    cb_speed->setCurrentIndex(2);

    QMetaObject::connectSlotsByName(Dialog);
}

void Ui_Dialog::retranslateUi(QDialog* Dialog)
{
    Dialog->setWindowTitle(QCoreApplication::translate("Dialog", "Dialog", nullptr));
    label->setText(QCoreApplication::translate("Dialog", "Select Speed:", nullptr));
    for (int i = 0; i < cb_speed->count(); ++i)
        cb_speed->setItemText(i, QCoreApplication::translate("Dialog", kSpeedNames[i], nullptr));
}
