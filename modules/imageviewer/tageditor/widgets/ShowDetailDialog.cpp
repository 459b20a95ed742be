/*
 * Shows a text in a read-only box with a Close button. The constructor does all the work, and
 * nothing is passed back to the caller.
 */
#include "ShowDetailDialog.h"

#include "ResourceIcons.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Because the dialog deletes itself when closed, it has to be created with new and not used
// afterwards.
ShowDetailDialog::ShowDetailDialog(const QString &text, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Detail..."));
    setWindowIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tag_editor/detail")));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setMinimumSize(300, 200);
    // Each command opens a new dialog; none is kept once closed.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Element text:"), this));
    auto *edit = new QPlainTextEdit(this);
    edit->setObjectName(QStringLiteral("detailText"));
    edit->setReadOnly(true);
    // Set as plain text, so angle brackets in a value appear as typed and are not taken for
    // markup.
    edit->setPlainText(text);
    layout->addWidget(edit);
    auto *close = new QPushButton(tr("Close"), this);
    layout->addWidget(close, 0, Qt::AlignRight);
    // Closing the window, rather than merely hiding it, is what sets off the deletion.
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

ShowDetailDialog::~ShowDetailDialog() = default;
