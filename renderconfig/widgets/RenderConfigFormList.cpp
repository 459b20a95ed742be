// The "CLUTs:" panel of the editor form: the tree of groups and
// configurations, its tool bar and the two property dialogs.

#include "RenderConfigForm.h"

#include "ChartView.h"
#include "ConfigEditorDialog.h"
#include "ConfigListDelegate.h"
#include "HotkeySettings.h"
#include "Logger.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"
#include "Study.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

// The limit is handed to the list's item delegate in createConfigListPanel; nothing else in this
// file reads it.
constexpr int MaxNameLength = 30;

// Group rows store -1 under ConfigIdRole and a null item also gives -1, so one "id < 0" test
// covers both "no row" and "this row is a group".
int configIdOf(const QTreeWidgetItem *item)
{
    return item ? item->data(0, RenderConfigForm::ConfigIdRole).toInt() : -1;
}

} // namespace

// Builds the panel and stores the actions and the tree in members, because selectConfigItem
// switches the actions on and off as rows are selected. The tree is returned empty; fillConfigTree
// adds the rows.
QWidget *RenderConfigForm::createConfigListPanel(QWidget *parent)
{
    auto *box = new QGroupBox(tr("CLUTs:"), parent);
    box->setObjectName(QStringLiteral("Configurations"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *toolBar = new QToolBar(box);
    toolBar->setIconSize(QSize(32, 32));

    // The actions are children of the form, not of the tool bar, so they live as long as the form
    // does.
    auto makeAction = [this](const char *icon, const QString &text, const QString &toolTip, void (RenderConfigForm::*slot)()) {
        auto *action = new QAction(ResourceIcons::icon(QString::fromLatin1(icon)), text, this);
        action->setToolTip(toolTip);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    m_addConfigAction = makeAction(":/VolumeViewerModule/images/config-add-24", tr("Add CLUT"),
                                   tr("Add a new CLUT as a copy of the current one"), &RenderConfigForm::onAddConfig);
    m_addGroupAction = makeAction(":/BaseImageViewerModule/images/add-multi-24", tr("Add group"), tr("Add a new group"),
                                  &RenderConfigForm::onAddConfigGroup);
    m_removeConfigAction = makeAction(":/VolumeViewerModule/images/config-remove-24", tr("Remove CLUT/group"),
                                      tr("Remove the selected CLUT/group"), &RenderConfigForm::onRemoveConfig);
    m_resetConfigAction = makeAction(":/VolumeViewerModule/images/config-reset-24", tr("Reset CLUT"),
                                     tr("Reset the selected CLUT to its original state"), &RenderConfigForm::onResetConfig);
    m_editConfigAction = makeAction(":/BaseImageViewerModule/images/edit-24", tr("Edit CLUT/group"),
                                    tr("Edit CLUT/group"), &RenderConfigForm::onEditConfig);

    m_configTree = new QTreeWidget(box);
    m_configTree->setRootIsDecorated(false);
    m_configTree->setHeaderHidden(true);
    auto *delegate = new ConfigListDelegate(m_configTree, this);
    delegate->setMaxLength(MaxNameLength);
    m_configTree->setItemDelegate(delegate);
    m_configTree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_configTree->setSelectionBehavior(QAbstractItemView::SelectRows);

    toolBar->addAction(m_addConfigAction);
    toolBar->addAction(m_addGroupAction);
    toolBar->addAction(m_removeConfigAction);
    toolBar->addSeparator();
    toolBar->addAction(m_resetConfigAction);
    toolBar->addAction(m_editConfigAction);
    // Stretch 0 against 1 keeps the tool bar at its own height and gives the tree all the
    // remaining space.
    layout->addWidget(toolBar, 0);
    layout->addWidget(m_configTree, 1);

    // onConfigNameChanged has two overloads, so the one taking an item is picked explicitly.
    // itemChanged fires for edits made in code as well as by the user, so every setText on a row
    // in the tree comes back through that slot.
    connect(m_configTree, &QTreeWidget::itemChanged, this,
            qOverload<QTreeWidgetItem *, int>(&RenderConfigForm::onConfigNameChanged));
    connect(m_configTree, &QTreeWidget::currentItemChanged, this, &RenderConfigForm::onCurrentConfigChanged);
    return box;
}

// Adds rows without clearing, so the tree and m_groupItems must be empty beforehand, as
// onGroupChanged arranges; otherwise each row would appear twice. Groups go in first because
// addConfigItem looks up its parent row in m_groupItems.
void RenderConfigForm::fillConfigTree()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_configTree || !manager)
        return;
    // The two lists are read in parallel: groups[i] must be the group whose id is groupIds[i]. The
    // same holds for the configuration lists below.
    const QList<int> groupIds = manager->groupIds();
    const QList<RenderConfigGroup> groups = manager->groups();
    for (int i = 0; i < groupIds.size(); ++i) {
        // The item joins the tree at once, so the calls below fire itemChanged before the row has
        // its id, when the unset role would read as 0. After onGroupChanged m_currentItem is null,
        // and that makes onConfigNameChanged return before it reads the id.
        auto *item = new QTreeWidgetItem(m_configTree);
        item->setText(0, groups[i].name());
        item->setData(0, ConfigIdRole, -1);
        item->setData(0, GroupIdRole, groupIds[i]);
        m_groupItems.insert(groupIds[i], item);
    }
    const QList<int> ids = manager->renderConfigIds();
    const QList<RenderConfig> configs = manager->renderConfigs();
    for (int i = 0; i < ids.size(); ++i)
        addConfigItem(ids[i], configs[i]);
    m_configTree->expandAll();
}

// Text, id and flags are set while the item is still outside the tree, so no itemChanged reaches
// onConfigNameChanged. The tree owns the row once it is inserted; the returned pointer is only for
// access.
QTreeWidgetItem *RenderConfigForm::addConfigItem(int id, const RenderConfig &config)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_configTree || !manager)
        return nullptr;
    auto *item = new QTreeWidgetItem(QStringList{config.name()});
    item->setData(0, ConfigIdRole, id);
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Built-in configurations stay selectable but cannot be renamed in place.
    if (config.origin() != RenderConfig::BuiltInOrigin)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    const int group = manager->findGroupForRenderConfig(config);
    // A configuration with no matching group, or whose group has no row, goes to the top level
    // beside the group rows.
    if (QTreeWidgetItem *groupItem = group >= 0 ? m_groupItems.value(group, nullptr) : nullptr)
        groupItem->addChild(item);
    else
        m_configTree->addTopLevelItem(item);
    return item;
}

// Walks the whole tree, groups included. Negative ids are refused up front because every group row
// carries -1 and the first one would match.
QTreeWidgetItem *RenderConfigForm::findConfigItem(int id) const
{
    if (!m_configTree || id < 0)
        return nullptr;
    for (QTreeWidgetItemIterator it(m_configTree); *it; ++it) {
        if (configIdOf(*it) == id)
            return *it;
    }
    return nullptr;
}

// Detaches the row without deleting it. Ownership passes to the caller, who must insert it again
// or delete it, as editConfig does by refiling it.
QTreeWidgetItem *RenderConfigForm::takeConfigItem(int id)
{
    QTreeWidgetItem *item = findConfigItem(id);
    if (!item)
        return nullptr;
    if (QTreeWidgetItem *parent = item->parent())
        return parent->takeChild(parent->indexOfChild(item));
    return m_configTree->takeTopLevelItem(m_configTree->indexOfTopLevelItem(item));
}

// Makes a row the one being edited. Everything is first switched off, then only what the row's
// kind and origin permit is switched back on, so nothing carries over from the previous row. Runs
// on each change of the tree's current row, and directly from onResetConfig.
void RenderConfigForm::selectConfigItem(QTreeWidgetItem *item)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!item || !manager)
        return;
    const int id = configIdOf(item);
    m_currentItem = item;

    if (m_chartView)
        m_chartView->setReadOnly(true);
    if (m_colorSettingsBox)
        m_colorSettingsBox->setEnabled(false);
    m_addConfigAction->setEnabled(false);
    m_removeConfigAction->setEnabled(false);
    m_resetConfigAction->setEnabled(false);
    if (m_chartComboBox)
        m_chartComboBox->clear();

    updateChart();
    fillChartCombo(id);
    if (m_chartGroupBox)
        m_chartGroupBox->setEnabled(id >= 0);

    if (id < 0) {
        // The validity test matters because a missing role converts to 0, which would pass for
        // group id 0.
        const int group = item->data(0, GroupIdRole).isValid() ? item->data(0, GroupIdRole).toInt() : -1;
        if (group >= 0)
            m_removeConfigAction->setEnabled(manager->group(group).origin() == RenderConfig::CustomOrigin);
        // A group row ends here with adding and resetting still disabled, and renderConfigChanged
        // is not emitted for it.
        return;
    }
    m_addConfigAction->setEnabled(true);
    const RenderConfig &config = manager->renderConfig(id);
    m_removeConfigAction->setEnabled(config.origin() == RenderConfig::CustomOrigin);
    m_resetConfigAction->setEnabled(config.origin() != RenderConfig::BuiltInOrigin);
    if (m_densityLabel) {
        QString label = m_study && m_study->modality() == QLatin1String("CT") ? tr("Density (HU):") : tr("Density:");
        // The window type takes precedence over the modality: even on a CT study such a
        // configuration shows the percent label instead of HU.
        if (config.type() == RenderConfig::WindowType)
            label = tr("Density %:");
        m_densityLabel->setText(label);
    }
    emit renderConfigChanged(id);
}

void RenderConfigForm::onCurrentConfigChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    // A null current row, as when the tree is emptied, is ignored and leaves m_currentItem as it
    // was. Code that deletes rows must therefore reset m_currentItem itself.
    if (current)
        selectConfigItem(current);
}

// The comparison is exact and case-sensitive, against configurations and the hot-key commands of
// every category. A configuration's own present name counts as taken, so a caller that renames
// must first rule out an unchanged name.
bool RenderConfigForm::isNameTaken(const QString &name)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (manager) {
        for (const RenderConfig &config : manager->renderConfigs()) {
            if (config.name() == name)
                return true;
        }
    }
    HotkeySettings *hotkeys = HotkeySettings::instance();
    for (HotkeySettings::Category category : hotkeys->categories()) {
        if (hotkeys->commandIds(category).contains(name))
            return true;
    }
    return false;
}

// Numbering starts at 2: with "Bone" and "Bone (2)" in use, base "Bone" gives "Bone (3)". The
// suffix is added to the whole base, so copying "Bone (2)" gives "Bone (2) (2)".
QString RenderConfigForm::freeConfigName(const QString &base) const
{
    QString name = base;
    for (int n = 2; isNameTaken(name); ++n)
        name = QStringLiteral("%1 (%2)").arg(base).arg(n);
    return name;
}

void RenderConfigForm::onConfigNameChanged(QTreeWidgetItem *item, int column)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !item || !manager)
        return;
    // Group rows stop here; their names change through editGroup.
    const int id = item->data(column, ConfigIdRole).toInt();
    if (id < 0)
        return;
    const QString newName = item->text(column);
    const QString oldName = manager->renderConfig(id).name();
    if (newName == oldName)
        return;
    // The name is the configuration's hot-key command: a second command of
    // one name would be shared and removed with either owner.
    if (newName.isEmpty() || isNameTaken(newName)) {
        Logger::warn() << "RenderConfigForm::onConfigNameChanged() - CLUT \"" << oldName
                       << "\" not renamed: the name \"" << newName << "\" is empty or already in use";
        // Restoring the text fires itemChanged again and re-enters this slot, which then finds
        // both names equal and returns.
        item->setText(column, oldName);
        return;
    }
    manager->renameRenderConfig(id, newName);
}

// Brings the row in line with the manager's name. The comparison spares the tree a needless
// change; when the text is set, the item overload runs, sees the manager already has that name and
// stops.
void RenderConfigForm::onConfigNameChanged(int id)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    QTreeWidgetItem *item = findConfigItem(id);
    if (!item || !manager)
        return;
    const QString name = manager->renderConfig(id).name();
    if (item->text(0) != name)
        item->setText(0, name);
}

void RenderConfigForm::onAddConfig()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return;
    RenderConfig config;
    // The add action is disabled while a group row is selected, so the current item is normally a
    // configuration here. With no current item a fresh configuration is started instead.
    if (m_currentItem) {
        config = manager->renderConfig(configIdOf(m_currentItem)).copy();
    } else {
        config.setName(tr("New CLUT"));
        config.setMode(RenderConfig::DefaultMode);
    }
    // The copy still bears its source's name, so a free one has to be found before it is added.
    config.setName(freeConfigName(config.name()));
    const int id = manager->addRenderConfig(config);
    m_modified = true;
    // The row is not created here: onConfigAdded does that, so it is looked up by the new id.
    // Making it current runs selectConfigItem before the name editor opens on it.
    if (QTreeWidgetItem *item = findConfigItem(id)) {
        m_configTree->setCurrentItem(item);
        m_configTree->editItem(item, 0);
    }
}

void RenderConfigForm::onAddConfigGroup()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return;
    ConfigGroupEditorDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    RenderConfigGroup group(dialog.name(), dialog.requiredTags());
    // The custom origin is what later enables the remove action for this group in
    // selectConfigItem.
    group.setOrigin(RenderConfig::CustomOrigin);
    manager->addGroup(group);
}

// Asks the manager only; the row itself is taken out by onConfigRemoved, which needs it still in
// the tree to choose the next selection.
void RenderConfigForm::onRemoveConfig()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    QTreeWidgetItem *item = m_configTree ? m_configTree->currentItem() : nullptr;
    if (!item || !manager)
        return;
    const int id = configIdOf(item);
    if (id < 0) {
        manager->removeGroup(item->data(0, GroupIdRole).toInt());
        return;
    }
    manager->removeRenderConfig(id);
    m_modified = true;
}

void RenderConfigForm::onResetConfig()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !manager)
        return;
    const int id = configIdOf(m_currentItem);
    manager->renderConfig(id).resetToDefault();
    m_modified = true;
    // The current row has not changed, so the tree sends no signal; the chart and controls are
    // refreshed by calling this directly.
    selectConfigItem(m_currentItem);
    notifyConfigUpdated(id);
}

void RenderConfigForm::onEditConfig()
{
    QTreeWidgetItem *item = m_configTree ? m_configTree->currentItem() : nullptr;
    if (!item)
        return;
    const int id = configIdOf(item);
    if (id >= 0)
        editConfig(id);
    else
        editGroup(item->data(0, GroupIdRole).toInt());
}

// Applies the dialog's values through the manager, then moves the row if its new type or tags
// place it in another group.
void RenderConfigForm::editConfig(int id)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return;
    const RenderConfig &config = manager->renderConfig(id);
    ConfigEditorDialog dialog(config, config.origin() == RenderConfig::CustomOrigin, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.isMip())
        manager->setRenderConfigMode(id, RenderConfig::MipMode);
    manager->setRenderConfigType(id, dialog.type());
    manager->setRenderConfigTags(id, dialog.tags());

    QTreeWidgetItem *item = findConfigItem(id);
    if (!item)
        return;
    const RenderConfig &edited = manager->renderConfig(id);
    const int type = edited.type();
    const int group = manager->findGroupForRenderConfig(edited);
    bool move = false;
    // A row under group 2 moves if the lookup now gives 5 and stays if it gives 2; one already
    // under a parent stays put when its type is WindowType. A top-level row moves once a group is
    // found or its type is WindowType.
    if (QTreeWidgetItem *parent = item->parent()) {
        if (type != RenderConfig::WindowType) {
            const int parentGroup = m_groupItems.key(parent, -1);
            move = parentGroup < 0 || parentGroup != group;
        }
    } else {
        move = group != -1 || type == RenderConfig::WindowType;
    }
    if (!move)
        return;
    const bool wasCurrent = m_configTree->currentItem() == item;
    QTreeWidgetItem *taken = takeConfigItem(id);
    if (!taken)
        return;
    const int target = manager->findGroupForRenderConfig(manager->renderConfig(id));
    if (QTreeWidgetItem *groupItem = target >= 0 ? m_groupItems.value(target, nullptr) : nullptr)
        groupItem->addChild(taken);
    else
        m_configTree->addTopLevelItem(taken);
    // Taking the row out moved the tree's current row elsewhere (a group
    // row): the edited configuration stays the one being edited.
    if (wasCurrent)
        m_configTree->setCurrentItem(taken);
    m_configTree->update();
}

void RenderConfigForm::editGroup(int groupId)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return;
    // A copy taken before the dialog opens, so both comparisons below are against the old values
    // even after the name has been set. Only fields that differ are written.
    const RenderConfigGroup group = manager->group(groupId);
    ConfigGroupEditorDialog dialog(group, group.origin() == RenderConfig::CustomOrigin, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.name() != group.name())
        manager->setGroupName(groupId, dialog.name());
    if (dialog.requiredTags() != group.requiredTags())
        manager->setGroupRequiredTags(groupId, dialog.requiredTags());
}

void RenderConfigForm::onConfigAdded(int id)
{
    if (RenderConfigManager *manager = RenderConfigManager::instance())
        addConfigItem(id, manager->renderConfig(id));
}

// Drops the row and, if it was the one being edited, moves the selection to the nearest
// configuration above it.
void RenderConfigForm::onConfigRemoved(int id)
{
    const bool isCurrent = m_currentItem && configIdOf(m_currentItem) == id;
    QTreeWidgetItem *target = isCurrent ? m_currentItem : findConfigItem(id);
    if (!target || !m_configTree)
        return;
    // Must be found while the row is still in the tree. Group rows are skipped: with rows A, a1,
    // B, b1, where A and B are groups, removing b1 passes over B and selects a1. If no
    // configuration lies above, the result is null and nothing is selected.
    QTreeWidgetItem *above = m_configTree->itemAbove(target);
    while (above && configIdOf(above) < 0)
        above = m_configTree->itemAbove(above);
    // Cleared before the row goes, because taking it out can change the current row and run
    // selectConfigItem, and no pointer to the deleted item may remain.
    if (isCurrent)
        m_currentItem = nullptr;
    if (QTreeWidgetItem *parent = target->parent())
        parent->takeChild(parent->indexOfChild(target));
    else
        m_configTree->takeTopLevelItem(m_configTree->indexOfTopLevelItem(target));
    // Taking an item out of the tree hands over its ownership, so it has to be deleted here.
    delete target;
    if (isCurrent) {
        m_configTree->setCurrentItem(above);
        // Needed when the new current row is null: onCurrentConfigChanged ignores null, so
        // m_currentItem could otherwise keep a row picked while the old one was being taken out.
        m_currentItem = m_configTree->currentItem();
    }
}

void RenderConfigForm::onConfigTypeChanged(int)
{
}

void RenderConfigForm::onConfigTagsChanged(int)
{
}

// Rebuilds the whole tree whichever group changed, since any configuration may now belong
// elsewhere. The selection is not restored.
void RenderConfigForm::onGroupChanged(int)
{
    if (!m_configTree)
        return;
    // The pointer and the map go first because clear() deletes the items they refer to.
    m_currentItem = nullptr;
    m_groupItems.clear();
    m_configTree->clear();
    fillConfigTree();
}

// A new name cannot move any row, so only the text is updated and the selection survives. The
// itemChanged this fires is dropped by onConfigNameChanged, as the row's configuration id is -1.
void RenderConfigForm::onGroupNameChanged(int groupId)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    QTreeWidgetItem *item = m_groupItems.value(groupId, nullptr);
    if (item && manager)
        item->setText(0, manager->group(groupId).name());
}
