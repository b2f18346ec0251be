// SPDX-License-Identifier: BSD-3-Clause
// The packet detail dialog and its form.
#include "views/datadialog.h"

#include "views/hex_dump.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QMenu>
#include <QStringList>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <memory>

namespace Ui
{

// The dialog's form: one text browser filling a vertical layout on a dark grey background.
class DataDialog
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QTextBrowser* textBrowser = nullptr;

    // Creates the widgets as children of the dialog, which deletes them; the form object only
    // keeps pointers to them.
    void setupUi(QDialog* dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("DataDialog"));
        dialog->resize(400, 300);
        dialog->setStyleSheet(QStringLiteral("background-color: rgb(85, 87, 83);"));
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        textBrowser = new QTextBrowser(dialog);
        textBrowser->setObjectName(QStringLiteral("textBrowser"));
        verticalLayout->addWidget(textBrowser);
        retranslateUi(dialog);
        // Qt matches slots to children by object name, so this must follow the setObjectName
        // calls.
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog* dialog) { dialog->setWindowTitle(QCoreApplication::translate("DataDialog", "Dialog")); }
};

} // namespace Ui

DataDialog::DataDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::DataDialog)
{
    ui->setupUi(this);
    // Must come after setupUi(), which sets the form's own title through retranslateUi().
    setWindowTitle(tr("Data Disp"));
    // Without a parent there is nothing to take half of; the form's own size stays.
    if (parent != nullptr)
        resize(parent->width() / 2, parent->height() / 2);
    // With this policy the browser emits customContextMenuRequested instead of opening its own
    // menu, so the handler below can extend the standard one.
    ui->textBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->textBrowser, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The caller owns the menu Qt creates here. exec() blocks until the menu closes, so the
        // unique_ptr keeps it alive for as long as it is shown.
        std::unique_ptr<QMenu> menu(ui->textBrowser->createStandardContextMenu(at));
        menu->addSeparator();
        menu->addAction(tr("Copy payload as hex"), this, &DataDialog::copyPayloadHex);
        menu->exec(ui->textBrowser->viewport()->mapToGlobal(at));
    });
}

void DataDialog::copyPayloadHex()
{
    // Copies the stored text, not the browser's contents, so the offsets and the ASCII column of
    // the dump stay out of the clipboard.
    QApplication::clipboard()->setText(m_payloadHex);
}

DataDialog::~DataDialog()
{
    // Frees only the form object; its layout and browser go with the base class, as children of
    // the dialog.
    delete ui;
}

void DataDialog::dispCapData(char* text)
{
    // Payload texts are shown as they are, never interpreted as markup.
    m_payloadHex = text == nullptr ? QString() : QString::fromUtf8(text);
    ui->textBrowser->setPlainText(m_payloadHex);
}

// Keeps two forms of the same bytes: the pairs for the clipboard and the dump for the browser.
// Bytes 0x0A and 0xFF are stored as "0A FF", and zero bytes give an empty string.
void DataDialog::showPayload(const unsigned char* bytes, size_t n)
{
    QStringList pairs;
    for (size_t i = 0; i < n; ++i)
        pairs << QStringLiteral("%1").arg(unsigned(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
    m_payloadHex = pairs.join(QLatin1Char(' '));
    // The dump's columns line up only with a fixed-pitch font and unwrapped lines.
    ui->textBrowser->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ui->textBrowser->setLineWrapMode(QTextEdit::NoWrap);
    ui->textBrowser->setPlainText(QString::fromStdString(hex_dump(bytes, n)));
}

QTextBrowser* DataDialog::textBrowser() const
{
    return ui->textBrowser;
}
