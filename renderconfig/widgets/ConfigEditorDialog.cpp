/*
 * Lays out two dialogs over one set of helpers: one edits a configuration's MIP flag, type and
 * tags, the other a group's name and required tags. Each constructor copies values from the object
 * it is given into widgets and keeps no reference to it, so nothing is written back here. The
 * getters read the widgets as they stand, which leaves applying the result to the caller. The
 * slots of both dialogs just pass their own tag list to the shared helpers.
 */
#include "ConfigEditorDialog.h"

#include "RenderConfig.h"
#include "RenderConfigGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr Qt::WindowFlags DialogFlags = Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
// Replaces an item's default flags, which do not include editing; without ItemIsEditable a tag
// could not be renamed in place.
constexpr Qt::ItemFlags TagFlags = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;

// The tag list with its two buttons, which show only while editable.
QHBoxLayout *tagEditor(QWidget *owner, QListWidget *list, bool editable, const char *addSlot, const char *removeSlot)
{
    auto *row = new QHBoxLayout;
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    row->addWidget(list);
    auto *buttons = new QVBoxLayout;
    // The buttons start as children of owner; setLayout() on the group box later reparents them to
    // the box, so its enabled state reaches them too.
    auto *add = new QPushButton(QDialog::tr("Add tag"), owner);
    auto *remove = new QPushButton(QDialog::tr("Remove tag"), owner);
    add->setObjectName(QStringLiteral("AddTagButton"));
    remove->setObjectName(QStringLiteral("RemoveTagButton"));
    // A push button in a QDialog is auto-default unless told otherwise, so Enter with the focus on
    // one of these would press it instead of OK.
    add->setAutoDefault(false);
    remove->setAutoDefault(false);
    // The two dialogs share no base class that declares these slots, so they are connected by
    // name. The names are matched at run time: after renaming a slot this still compiles, but the
    // button does nothing.
    QObject::connect(add, SIGNAL(clicked()), owner, addSlot);
    QObject::connect(remove, SIGNAL(clicked()), owner, removeSlot);
    add->setVisible(editable);
    remove->setVisible(editable);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    row->addLayout(buttons);
    return row;
}

QPushButton *okCancelRow(QDialog *dialog, QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *ok = new QPushButton(QDialog::tr("OK"), dialog);
    auto *cancel = new QPushButton(QDialog::tr("Cancel"), dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    return ok;
}

void fillTags(QListWidget *list, const QStringList &tags)
{
    for (const QString &tag : tags) {
        auto *item = new QListWidgetItem(tag, list);
        item->setFlags(TagFlags);
    }
}

QStringList listTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

void appendNewTag(QListWidget *list)
{
    auto *item = new QListWidgetItem(QDialog::tr("New tag"), list);
    // The flags must be set before editItem(), which opens no editor on an item that is not
    // editable.
    item->setFlags(TagFlags);
    list->setCurrentItem(item);
    list->editItem(item);
}

void removeCurrent(QListWidget *list)
{
    // currentRow() is -1 when there is no current item, as in an empty list. takeItem() gives up
    // ownership, so the item has to be deleted here.
    const int row = list->currentRow();
    if (row >= 0)
        delete list->takeItem(row);
}

} // namespace

ConfigEditorDialog::ConfigEditorDialog(const RenderConfig &config, bool editable, QWidget *parent)
    : QDialog(parent, DialogFlags)
    , m_editable(editable)
{
    setWindowTitle(tr("CLUT - %1").arg(config.name()));
    auto *layout = new QVBoxLayout(this);

    auto *properties = new QGroupBox(tr("Properties"), this);
    properties->setObjectName(QStringLiteral("Properties"));
    properties->setEnabled(editable);
    auto *form = new QFormLayout(properties);
    m_mipCheckBox = new QCheckBox(properties);
    m_typeComboBox = new QComboBox(properties);
    form->addRow(tr("MIP"), m_mipCheckBox);
    form->addRow(tr("Type"), m_typeComboBox);
    layout->addWidget(properties);

    auto *tagsBox = new QGroupBox(tr("Tags"), this);
    tagsBox->setObjectName(QStringLiteral("Tags"));
    // Disabling the box also locks the list inside it, although the items keep their editable
    // flag.
    tagsBox->setEnabled(editable);
    m_tagList = new QListWidget(tagsBox);
    tagsBox->setLayout(tagEditor(this, m_tagList, editable, SLOT(addTag()), SLOT(removeCurrentTag())));
    layout->addWidget(tagsBox);
    okCancelRow(this, layout);

    m_mipCheckBox->setChecked(config.mode() == RenderConfig::MipMode);
    m_typeComboBox->addItem(tr("Absolute"), 0);
    m_typeComboBox->addItem(tr("Window"), 1);
    // Selects by the stored number, not by position: type 1 finds "Window". A number without an
    // entry gives index -1, so nothing is selected and type() returns 0.
    m_typeComboBox->setCurrentIndex(m_typeComboBox->findData(config.type()));
    fillTags(m_tagList, config.tags());
}

ConfigEditorDialog::~ConfigEditorDialog() = default;

bool ConfigEditorDialog::isMip() const
{
    return m_mipCheckBox->isChecked();
}

int ConfigEditorDialog::type() const
{
    return m_typeComboBox->currentData().toInt();
}

QStringList ConfigEditorDialog::tags() const
{
    return listTexts(m_tagList);
}

void ConfigEditorDialog::addTag()
{
    appendNewTag(m_tagList);
}

void ConfigEditorDialog::removeCurrentTag()
{
    removeCurrent(m_tagList);
}

ConfigGroupEditorDialog::ConfigGroupEditorDialog(const RenderConfigGroup &group, bool editable, QWidget *parent)
    : QDialog(parent, DialogFlags)
    , m_editable(editable)
{
    // Reads m_editable, so that must be set first, and creates the widgets the next lines fill.
    buildWidgets();
    m_nameEdit->setText(group.name());
    fillTags(m_tagList, group.requiredTags());
    // Called directly because the signal is connected only afterwards, and setting an empty name
    // would emit no textChanged anyway.
    updateOkBtnState();
    connect(m_nameEdit, &QLineEdit::textChanged, this, &ConfigGroupEditorDialog::updateOkBtnState);
}

ConfigGroupEditorDialog::ConfigGroupEditorDialog(QWidget *parent)
    : QDialog(parent, DialogFlags)
{
    buildWidgets();
    updateOkBtnState();
    connect(m_nameEdit, &QLineEdit::textChanged, this, &ConfigGroupEditorDialog::updateOkBtnState);
}

ConfigGroupEditorDialog::~ConfigGroupEditorDialog() = default;

void ConfigGroupEditorDialog::buildWidgets()
{
    setWindowTitle(tr("CLUT group"));
    auto *layout = new QVBoxLayout(this);
    auto *groupBox = new QGroupBox(tr("Group"), this);
    groupBox->setObjectName(QStringLiteral("Group"));
    groupBox->setEnabled(m_editable);
    auto *nameRow = new QHBoxLayout(groupBox);
    nameRow->addWidget(new QLabel(tr("Name"), groupBox));
    m_nameEdit = new QLineEdit(groupBox);
    nameRow->addWidget(m_nameEdit);
    layout->addWidget(groupBox);

    auto *tagsBox = new QGroupBox(tr("Required tags"), this);
    tagsBox->setObjectName(QStringLiteral("RequiredTags"));
    tagsBox->setEnabled(m_editable);
    m_tagList = new QListWidget(tagsBox);
    tagsBox->setLayout(tagEditor(this, m_tagList, m_editable, SLOT(addTag()), SLOT(removeCurrentTag())));
    layout->addWidget(tagsBox);
    m_okButton = okCancelRow(this, layout);
}

QString ConfigGroupEditorDialog::name() const
{
    return m_nameEdit->text();
}

QStringList ConfigGroupEditorDialog::requiredTags() const
{
    return listTexts(m_tagList);
}

void ConfigGroupEditorDialog::updateOkBtnState()
{
    // Only the empty string counts as no name; a single space enables OK.
    m_okButton->setEnabled(!m_nameEdit->text().isEmpty());
}

void ConfigGroupEditorDialog::addTag()
{
    appendNewTag(m_tagList);
}

void ConfigGroupEditorDialog::removeCurrentTag()
{
    removeCurrent(m_tagList);
}
