/*
 * Lists the commands in a two-column tree, with categories as top-level rows, and lets the user
 * change their keys. The tree holds the pending state: column 1 of an item is the key text being
 * edited, and HotkeySettings is written only in save(). Typing and recording go through the key
 * field, whose textChanged signal runs onKeySequenceEdited(); the two resets write the items first
 * and then refresh the field. A row counts as a command when it carries an id under Qt::UserRole,
 * which category rows lack.
 */
#include "HotkeysSettingPage.h"

#include "FrameManager.h"
#include "HotkeyDelegate.h"
#include "HotkeySettings.h"
#include "ShortcutButton.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {
const QString kErrorPattern = QStringLiteral("<font color='red'>%1</font>");
const QString kConflictLinkPattern = QStringLiteral("<a href=\"#conflicts\" color='blue'>%1.</a>");

// A null item gives an empty id, just like a category row, so callers can pass currentItem()
// unchecked and test only for an empty string.
QString commandId(const QTreeWidgetItem *item)
{
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

// Parses the displayed text, so spellings such as "ctrl+k" and "Ctrl+K" compare equal as
// sequences. The item must not be null.
QKeySequence keyOf(const QTreeWidgetItem *item)
{
    return QKeySequence::fromString(item->text(1), QKeySequence::NativeText);
}

// Has to use the same format as keyOf(), or a key would not survive the trip from sequence to text
// and back.
QString nativeText(const QKeySequence &sequence)
{
    return sequence.toString(QKeySequence::NativeText);
}
} // namespace

HotkeysSettingPage::HotkeysSettingPage(QWidget *dialog)
    : SettingsPage(dialog)
{
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Filter"), this));
    m_filter = new QLineEdit(this);
    top->addWidget(m_filter);
    auto *clear = new QPushButton(tr("Clear"), this);
    top->addWidget(clear);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("HotkeyTreeView"));
    m_tree->setRootIsDecorated(false);
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({tr("Action"), tr("Key sequence")});
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Filled before any signal is connected, so building the rows runs none of the slots, and
    // before expandAll(), which opens only rows that exist.
    fillTree();
    m_tree->expandAll();
    m_tree->setItemDelegate(new HotkeyDelegate(m_tree));

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(tr("Key sequence"), this));
    m_keyField = new QLineEdit(this);
    bottom->addWidget(m_keyField);
    m_recordButton = new ShortcutButton(this);
    bottom->addWidget(m_recordButton);
    m_resetButton = new QPushButton(tr("Reset"), this);
    bottom->addWidget(m_resetButton);
    m_resetAllButton = new QPushButton(tr("Reset all"), this);
    bottom->addWidget(m_resetAllButton);

    m_warning = new QLabel(this);
    m_warning->setTextFormat(Qt::RichText);

    layout->addLayout(top);
    layout->addWidget(m_tree);
    layout->addLayout(bottom);
    layout->addWidget(m_warning);

    connect(m_filter, &QLineEdit::textChanged, this, &HotkeysSettingPage::onFilterChanged);
    connect(clear, &QPushButton::clicked, m_filter, &QLineEdit::clear);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &HotkeysSettingPage::onCurrentActionChanged);
    connect(m_keyField, &QLineEdit::textChanged, this, &HotkeysSettingPage::onKeySequenceEdited);
    connect(m_warning, &QLabel::linkActivated, this, &HotkeysSettingPage::showConflicts);
    connect(m_recordButton, &ShortcutButton::keySequenceChanged, this, &HotkeysSettingPage::setKeySequence);
    connect(m_resetButton, &QPushButton::clicked, this, &HotkeysSettingPage::setResetKeySequence);
    connect(m_resetAllButton, &QPushButton::clicked, this, &HotkeysSettingPage::setResetAllKeySequence);

    setEditControlsEnabled(false);
}

// Walks the whole tree, including rows hidden by the filter, so save() and reset all also cover
// commands that are filtered out at the moment.
QList<QTreeWidgetItem *> HotkeysSettingPage::commandItems() const
{
    QList<QTreeWidgetItem *> items;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if (!commandId(*it).isEmpty())
            items.append(*it);
    }
    return items;
}

void HotkeysSettingPage::fillTree()
{
    HotkeySettings *hotkeys = HotkeySettings::instance();
    for (HotkeySettings::Category category : hotkeys->categories()) {
        auto *categoryItem = new QTreeWidgetItem(m_tree);
        categoryItem->setText(0, hotkeys->categoryName(category));
        QFont bold = categoryItem->font(0);
        bold.setBold(true);
        categoryItem->setFont(0, bold);
        for (const QString &id : hotkeys->commandIds(category)) {
            auto *item = new QTreeWidgetItem(categoryItem);
            item->setText(0, hotkeys->commandInfo(id).description);
            item->setText(1, nativeText(hotkeys->keySequence(id)));
            item->setData(0, Qt::UserRole, id);
            if (hotkeys->keySequence(id) != hotkeys->defaultKeySequence(id))
                setItemModified(item, true);
            // Only rows added so far can be compared, but both sides of a clash get flagged, so a
            // pair is found when its later row is added. Text and id must be set first, since the
            // check reads both.
            markConflicts(item);
        }
    }
}

// Compares key texts without regard to case and flags the clashing rows as well as the item
// itself. If the item has "ctrl+s" and another row "Ctrl+S", both are flagged, provided their
// forms can clash. An item with no key matches nothing.
bool HotkeysSettingPage::markConflicts(QTreeWidgetItem *item)
{
    const QString text = item->text(1);
    const HotkeySettings *hotkeys = HotkeySettings::instance();
    const HotkeyCommand::Forms forms = hotkeys->commandInfo(commandId(item)).forms;
    bool conflict = false;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        QTreeWidgetItem *other = *it;
        // The empty-text test also drops category rows, which have no id for the commandInfo()
        // lookup below.
        if (other == item || other->text(1).isEmpty() || other->text(1).compare(text, Qt::CaseInsensitive) != 0)
            continue;
        // A 2-D tool and a 3-D tool never share a form: one key serves both.
        if (!HotkeyCommand::canClash(forms, hotkeys->commandInfo(commandId(other)).forms))
            continue;
        other->setData(1, HotkeyDelegate::ConflictRole, true);
        conflict = true;
    }
    item->setData(1, HotkeyDelegate::ConflictRole, conflict);
    return conflict;
}

// When the new text differs from what the field held, setting it runs onKeySequenceEdited(), which
// writes the same key back to the item and refreshes the conflict warning.
void HotkeysSettingPage::onCurrentActionChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!current)
        return;
    const QString id = commandId(current);
    setEditControlsEnabled(!id.isEmpty());
    if (!id.isEmpty()) {
        m_keyField->setText(current->text(1));
        m_keyField->setFocus();
    }
}

void HotkeysSettingPage::setEditControlsEnabled(bool enabled)
{
    m_recordButton->setEnabled(enabled);
    m_resetButton->setEnabled(enabled);
    m_keyField->setEnabled(enabled);
    // If the field had text, this runs onKeySequenceEdited(), which finds a category row current
    // and changes no key.
    if (!enabled)
        m_keyField->clear();
}

// An empty sequence is rejected here, yet an empty field is a legal way to remove a key, so the
// caller tests for that first.
bool HotkeysSettingPage::isValidKeySequence(const QKeySequence &sequence)
{
    if (sequence.isEmpty())
        return false;
    for (int i = 0; i < sequence.count(); ++i) {
        // A part holds key and modifiers in one value. Masking the modifier bits off makes Ctrl
        // plus an unknown key count as unknown too.
        if ((sequence[i] & ~Qt::KeyboardModifierMask) == Qt::Key_unknown)
            return false;
    }
    return true;
}

// Runs on each change of the field, typed or set by code. Text that does not parse only shows an
// error and leaves the item with its last valid key, so a half-typed key is not saved.
void HotkeysSettingPage::onKeySequenceEdited(const QString &keySequence)
{
    m_warning->clear();
    QTreeWidgetItem *item = m_tree->currentItem();
    const QString id = commandId(item);
    if (id.isEmpty())
        return;
    const QKeySequence sequence = QKeySequence::fromString(keySequence, QKeySequence::NativeText);
    if (!keySequence.isEmpty() && !isValidKeySequence(sequence)) {
        m_warning->setText(kErrorPattern.arg(tr("Invalid key sequence.")));
        return;
    }
    item->setText(1, keySequence);
    setItemModified(item, sequence != HotkeySettings::instance()->defaultKeySequence(id));
    // A conflict only warns: the key is already in the item and can be saved.
    if (markConflicts(item)) {
        m_warning->setText(kErrorPattern.arg(tr("Key sequence has potential conflicts.")) + QLatin1Char(' ')
                           + kConflictLinkPattern.arg(tr("Show")));
    }
}

void HotkeysSettingPage::setItemModified(QTreeWidgetItem *item, bool changed)
{
    if (item)
        item->setData(1, HotkeyDelegate::ChangedRole, changed);
}

// Filters by the current key to bring up the rows that share it. The filter matches substrings, so
// F1 also shows F10 and F11.
void HotkeysSettingPage::showConflicts()
{
    QTreeWidgetItem *item = m_tree->currentItem();
    if (!commandId(item).isEmpty())
        m_filter->setText(item->text(1));
}

void HotkeysSettingPage::onFilterChanged(const QString &filterString)
{
    for (int c = 0; c < m_tree->topLevelItemCount(); ++c) {
        QTreeWidgetItem *category = m_tree->topLevelItem(c);
        bool anyShown = false;
        for (int i = 0; i < category->childCount(); ++i) {
            QTreeWidgetItem *item = category->child(i);
            const bool shown = filterString.isEmpty() || item->text(0).contains(filterString, Qt::CaseInsensitive)
                || item->text(1).contains(filterString, Qt::CaseInsensitive);
            item->setHidden(!shown);
            anyShown = anyShown || shown;
        }
        // With an empty filter every category comes back, even one without commands.
        category->setHidden(!filterString.isEmpty() && !anyShown);
    }
}

// Goes through the field, so a recorded key gets the same checks as a typed one.
void HotkeysSettingPage::setKeySequence(const QKeySequence &sequence)
{
    m_keyField->setText(nativeText(sequence));
}

void HotkeysSettingPage::setResetKeySequence()
{
    QTreeWidgetItem *item = m_tree->currentItem();
    const QString id = commandId(item);
    if (id.isEmpty())
        return;
    const QString defaultText = nativeText(HotkeySettings::instance()->defaultKeySequence(id));
    // The item is updated here as well, since setText() on the field emits nothing when the text
    // stays the same.
    item->setText(1, defaultText);
    setItemModified(item, false);
    m_keyField->setText(defaultText);
}

void HotkeysSettingPage::setResetAllKeySequence()
{
    HotkeySettings *hotkeys = HotkeySettings::instance();
    for (QTreeWidgetItem *item : commandItems()) {
        const QKeySequence defaultKey = hotkeys->defaultKeySequence(commandId(item));
        if (keyOf(item) != defaultKey) {
            item->setText(1, nativeText(defaultKey));
            setItemModified(item, false);
        }
    }
    QTreeWidgetItem *current = m_tree->currentItem();
    m_keyField->setText(current ? current->text(1) : QString());
}

void HotkeysSettingPage::load()
{
    HotkeySettings *hotkeys = HotkeySettings::instance();
    for (QTreeWidgetItem *item : commandItems()) {
        const QKeySequence stored = hotkeys->keySequence(commandId(item));
        if (keyOf(item) != stored)
            item->setText(1, nativeText(stored));
    }
}

// Compares with the stored keys, not the defaults, so a custom key that is already saved is no
// modification.
bool HotkeysSettingPage::isModified()
{
    HotkeySettings *hotkeys = HotkeySettings::instance();
    for (QTreeWidgetItem *item : commandItems()) {
        if (keyOf(item) != hotkeys->keySequence(commandId(item)))
            return true;
    }
    return false;
}

// Both conditions come before the first write: if the restart is declined or the frames do not all
// close, the stored keys stay untouched.
bool HotkeysSettingPage::save()
{
    if (!confirmRestart())
        return false;
    FrameManager *frames = FrameManager::instance();
    if (frames && !frames->closeAll())
        return false;

    HotkeySettings *hotkeys = HotkeySettings::instance();
    for (QTreeWidgetItem *item : commandItems()) {
        const QString id = commandId(item);
        // Rows whose key equals the stored one are not passed on as custom keys.
        if (keyOf(item) != hotkeys->keySequence(id))
            hotkeys->setCustomKeySequence(id, keyOf(item));
    }
    hotkeys->saveCustomKeys();

    if (frames)
        frames->setRestart(true);
    if (auto *owner = qobject_cast<QDialog *>(dialog()))
        owner->accept();
    return true;
}
