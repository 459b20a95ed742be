/*
 * Asks for a parent folder and a name for the export, and hands both back through targetPath() and
 * targetName(); nothing is written to disk here. The path field starts with the path last
 * accepted, kept in the settings store, and the name field with the caller's proposal. Edits to
 * either field pass through lineEditTextChanged, which decides whether OK can be pressed.
 */
#include "SaveStudyListToFolderDialog.h"

#include "SettingsStore.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const LastUsedPathKey = "StudyList/LastUsedPath";

} // namespace

SaveStudyListToFolderDialog::SaveStudyListToFolderDialog(const QString &proposedName, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(tr("Saving studies list to the folder"));

    m_pathLabel = new QLabel(tr("Path to save:"), this);
    m_pathEdit = new QLineEdit(SettingsStore::instance()->value(QLatin1String(LastUsedPathKey)).toString(), this);
    // The slot uses both fields and the OK button, which are created further down. The initial
    // texts are passed to the constructors so that no textChanged arrives before those exist; a
    // setText in between would break that.
    connect(m_pathEdit, &QLineEdit::textChanged, this, &SaveStudyListToFolderDialog::lineEditTextChanged);

    m_selectPathButton = new QPushButton(QStringLiteral("..."), this);
    m_selectPathButton->setToolTip(tr("Select path"));
    connect(m_selectPathButton, &QPushButton::clicked, this, &SaveStudyListToFolderDialog::selectPath);

    m_nameLabel = new QLabel(this);
    m_nameEdit = new QLineEdit(proposedName, this);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &SaveStudyListToFolderDialog::lineEditTextChanged);

    // No archive format is offered: the export is always a folder.
    m_compressCheckBox = new QCheckBox(tr("Compress files"), this);
    connect(m_compressCheckBox, &QCheckBox::clicked, this, &SaveStudyListToFolderDialog::checkBoxTriggered);
    m_compressCheckBox->setChecked(false);
    m_compressCheckBox->setEnabled(false);
    // setChecked does not emit clicked, so the label needs this first call to get its text.
    updateNameLabel();

    auto *grid = new QGridLayout;
    grid->addWidget(m_pathLabel, 0, 0);
    grid->addWidget(m_pathEdit, 0, 1);
    grid->addWidget(m_selectPathButton, 0, 2);
    grid->addWidget(m_nameLabel, 1, 0);
    grid->addWidget(m_nameEdit, 1, 1, 1, 2);

    m_okButton = new QPushButton(tr("OK"), this);
    connect(m_okButton, &QPushButton::clicked, this, &SaveStudyListToFolderDialog::accept);
    m_okButton->setEnabled(true);
    // Enter in either field saves; it must not open the folder chooser.
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    connect(m_cancelButton, &QPushButton::clicked, this, &SaveStudyListToFolderDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_compressCheckBox);
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    setMinimumWidth(512);
    setFixedHeight(106);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
}

QString SaveStudyListToFolderDialog::targetPath() const
{
    return m_pathEdit->text();
}

// Returns the field as it stands, which differs from the proposal once the user has edited it.
QString SaveStudyListToFolderDialog::targetName() const
{
    return m_nameEdit->text();
}

bool SaveStudyListToFolderDialog::compressFiles() const
{
    return m_compressCheckBox->isChecked();
}

// Joins the names with underscores, then replaces slashes, backslashes and control characters one
// for one: "A/B" and "C" give "A_B_C", and "../x" alone gives ".._x". An empty list gives an empty
// name.
QString SaveStudyListToFolderDialog::proposedFolderName(const QStringList &patientNames)
{
    // Patient names come from the files: a name such as "../x" must not lead
    // the proposal out of the folder the user picked.
    QString name = patientNames.join(QLatin1Char('_'));
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    // These two hold no character that the loop replaces, yet as a whole name they mean the folder
    // itself or its parent. Dots within a longer name are kept.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_");
    return name;
}

// The path is remembered only on this way out, so cancelling keeps the earlier one. It is stored
// as typed, without a look at whether the folder exists.
void SaveStudyListToFolderDialog::accept()
{
    SettingsStore::instance()->setValue(QLatin1String(LastUsedPathKey), m_pathEdit->text());
    QDialog::accept();
}

void SaveStudyListToFolderDialog::selectPath()
{
    QFileDialog dialog(this, QString(), QString(), QString());
    dialog.setDirectory(m_pathEdit->text());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // A cancelled chooser leaves the typed path alone. setText emits textChanged, so the OK button
    // is judged again for the new path.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_pathEdit->setText(dialog.selectedFiles().first());
}

void SaveStudyListToFolderDialog::lineEditTextChanged(const QString &)
{
    // Either field may have sent the signal, so both are read afresh and the argument is ignored.
    m_okButton->setEnabled(!m_nameEdit->text().isEmpty() && !m_pathEdit->text().isEmpty());
}

void SaveStudyListToFolderDialog::checkBoxTriggered()
{
    updateNameLabel();
}

void SaveStudyListToFolderDialog::updateNameLabel()
{
    m_nameLabel->setText(m_compressCheckBox->isChecked() ? tr("File name:") : tr("Folder name:"));
}
