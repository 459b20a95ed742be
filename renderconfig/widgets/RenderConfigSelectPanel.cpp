/*
 * Offers window level, transfer function and render configuration as one tool bar action, and
 * keeps the preview object and the editor forms on the chosen configuration. m_currentConfigId is
 * the shared state: a menu choice or a form's report changes it and calls refreshWidgets(), which
 * takes this action out of its containers and puts it back so that Qt calls createWidget() again.
 * There fillConfigMenu() ticks the current entry, stores the id in the preview object and emits
 * configIndexChanged(). The announcement therefore comes from the rebuild, not from the setter,
 * and a panel that sits in no container announces nothing.
 */
#include "RenderConfigSelectPanel.h"

#include "CreateRenderConfigFormAction.h"
#include "HotkeySettings.h"
#include "ImageWindowLevelAction.h"
#include "Logger.h"
#include "RenderConfigForm.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "ShowTransferFunctionAction.h"
#include "Study.h"
#include "WLSelectDialog.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QMap>
#include <QMenu>
#include <QToolButton>

RenderConfigSelectPanel::RenderConfigSelectPanel(QObject *parent)
    : QWidgetAction(parent)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (manager) {
        const QList<int> ids = manager->renderConfigIds();
        if (!ids.isEmpty())
            m_currentConfigId = ids.first();
    }
    // Comes before the early return, because createWidget() and setPreviewObject() use these
    // actions even when there is no manager.
    createActions();
    if (!manager) {
        Logger::warn() << "RenderConfigSelectPanel::RenderConfigSelectPanel() - no render configurations";
        return;
    }
    connect(manager, &RenderConfigManager::renderConfigAdded, this, &RenderConfigSelectPanel::onRenderConfigAdded);
    connect(manager, &RenderConfigManager::renderConfigUpdated, this,
            &RenderConfigSelectPanel::onRenderConfigUpdated);
    connect(manager, &RenderConfigManager::renderConfigRemoved, this,
            &RenderConfigSelectPanel::onRenderConfigRemoved);
    connect(manager, &RenderConfigManager::groupAdded, this, &RenderConfigSelectPanel::onRenderConfigGroupAdded);
    connect(manager, &RenderConfigManager::groupRemoved, this, &RenderConfigSelectPanel::onRenderConfigGroupRemoved);
    connect(manager, &RenderConfigManager::renderConfigNameChanged, this,
            &RenderConfigSelectPanel::onRenderConfigNameChanged);
}

RenderConfigSelectPanel::~RenderConfigSelectPanel()
{
    // Emitted while the members still exist, so that an attached form can react before the panel
    // lets go of the preview object.
    emit panelClosed();
    m_previewObject.reset();
}

void RenderConfigSelectPanel::createActions()
{
    m_clutsAction = new CreateRenderConfigFormAction(this);
    m_transferFunctionAction = new ShowTransferFunctionAction(this);
    // Stays disabled until setCompanionWidget() supplies a widget.
    m_transferFunctionAction->setEnabled(false);
}

// ---- configuration and windows -------------------------------------------------

RenderConfig RenderConfigSelectPanel::currentRenderConfig() const
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    return manager ? manager->renderConfig(m_currentConfigId) : RenderConfig();
}

void RenderConfigSelectPanel::setCurrentConfigId(int id)
{
    // Besides rejecting negative ids this ends a loop: a form reports an id, the rebuild emits
    // configIndexChanged() back to the form, and a repeated report of the same id stops here.
    if (id == m_currentConfigId || id < 0)
        return;
    m_currentConfigId = id;
    refreshWidgets();
}

// A valid window set through setWindowLevel() wins; otherwise the recommended one applies.
WindowLevel RenderConfigSelectPanel::effectiveWindowLevel() const
{
    return m_windowLevel.isValid() ? m_windowLevel : m_recommendedWindowLevel;
}

void RenderConfigSelectPanel::setWindowLevel(const WindowLevel &windowLevel)
{
    // Stored unchecked: an invalid window makes effectiveWindowLevel() fall back to the
    // recommended one.
    m_windowLevel = windowLevel;
    emit windowLevelChanged();
}

bool RenderConfigSelectPanel::setRecommendedWindowLevel(const WindowLevel &windowLevel)
{
    // An invalid recommendation is refused and the earlier one kept, since there is nothing
    // further to fall back on.
    if (!windowLevel.isValid())
        return false;
    m_recommendedWindowLevel = windowLevel;
    return true;
}

// ---- preview object and dialog ---------------------------------------------------

void RenderConfigSelectPanel::setPreviewObject(RenderConfigFormObject *object)
{
    // The same object handed again must not get a second owner.
    if (object != m_previewObject.data())
        m_previewObject = QSharedPointer<RenderConfigFormObject>(object);
    // The panel now owns the object through m_previewObject. The actions share that ownership,
    // while the forms below receive the bare pointer.
    passPreviewObjectToActions();
    if (m_editorForm)
        m_editorForm->setPreviewObject(object);
    if (m_embeddedEditor)
        m_embeddedEditor->setPreviewObject(object);
}

void RenderConfigSelectPanel::passPreviewObjectToActions()
{
    // Without a preview object the list still has one entry, a null pointer.
    const SharedFormObjectsList objects{m_previewObject.staticCast<BaseFormObject>()};
    m_clutsAction->setFormObjects(objects);
    m_transferFunctionAction->setFormObjects(objects);
}

void RenderConfigSelectPanel::requestPreviewObject()
{
    emit previewObjectRequest();
}

// Gives the dialog the current window and the image of the previewed frame. If the object, study,
// series or frame is not available it returns false and leaves the dialog as it was.
bool RenderConfigSelectPanel::prepareWindowLevelDialog(WLSelectDialog &dialog)
{
    if (!m_previewObject)
        return false;
    const QSharedPointer<Study> study = m_previewObject->study();
    if (!study)
        return false;
    const QSharedPointer<Series> series = study->series(m_previewObject->seriesUID());
    if (!series)
        return false;
    int index = 0, group = 0, frame = 0;
    // The numbers found here count within sequence kind 0, so frameImage() below must be given the
    // same kind.
    if (!series->findFrame(0, m_previewObject->imageIdx(), index, group, frame))
        return false;
    // This is the user's own window and may be invalid; RenderConfigForm::setWL() passes the
    // recommended one separately.
    dialog.setWindowLevel(m_windowLevel);
    dialog.setImage(series->frameImage(0, index, group, frame));
    return true;
}

// ---- containers and flags ----------------------------------------------------------

void RenderConfigSelectPanel::setToolBar(QWidget *toolBar)
{
    m_toolBar = toolBar;
}

void RenderConfigSelectPanel::setCompanionWidget(QWidget *widget)
{
    m_companionWidget = widget;
    const bool present = widget != nullptr;
    m_transferFunctionAction->setEnabled(present);
    // Adjusts the button of the latest widget in place, without a rebuild; later widgets read
    // m_companionWidget themselves.
    if (m_transferFunctionButton)
        m_transferFunctionButton->setVisible(present);
}

void RenderConfigSelectPanel::setWindowLevelByType(bool enabled)
{
    // Only read in createWidget(), so it shows from the next rebuild on. The same holds for
    // setPresetsVisible().
    m_windowLevelByType = enabled;
}

void RenderConfigSelectPanel::setPresetsVisible(bool visible)
{
    m_presetsVisible = visible;
}

// ---- widgets -------------------------------------------------------------------------

QWidget *RenderConfigSelectPanel::createWidget(QWidget *parent)
{
    // Remembered so that refreshWidgets() also reaches a container that was never passed to
    // setToolBar().
    m_lastParent = parent;
    auto *widget = new QWidget(parent);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *windowLevelButton = new QToolButton(widget);
    windowLevelButton->setIconSize(QSize(32, 32));
    auto *windowLevelAction = new ImageWindowLevelAction(m_presetsVisible, this);
    windowLevelAction->setupToolButton(windowLevelButton);
    // The action and its menu serve this widget only: a rebuild must not leave
    // one more behind (with its shortcuts) for the panel's whole life.
    connect(widget, &QObject::destroyed, windowLevelAction, [windowLevelAction] { delete windowLevelAction; });

    auto *transferFunctionButton = new QToolButton(widget);
    transferFunctionButton->setIconSize(QSize(32, 32));
    // This action and m_clutsAction belong to the panel and outlive each widget; only the window
    // level action is made anew every time.
    transferFunctionButton->setDefaultAction(m_transferFunctionAction);
    m_transferFunctionButton = transferFunctionButton;

    auto *clutsButton = new QToolButton(widget);
    clutsButton->setIconSize(QSize(32, 32));
    m_clutsAction->setupToolButton(clutsButton);
    m_clutsAction->setEnabled(true);

    layout->addWidget(windowLevelButton);
    layout->addWidget(transferFunctionButton);
    layout->addWidget(clutsButton);
    layout->addSpacing(5);

    // A child of the widget, so the menu and its entries disappear with it on a rebuild.
    auto *menu = new QMenu(widget);
    menu->setObjectName(QStringLiteral("configMenu"));
    auto *menuButton = new QToolButton(widget);
    menuButton->setFixedWidth(200);
    menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setMenu(menu);
    layout->addWidget(menuButton);
    // Has effects beyond the menu: it updates the preview object and emits configIndexChanged()
    // before this function returns.
    fillConfigMenu(menu, menuButton);

    // With this flag set, the window level button is shown only for configurations of WindowType.
    if (m_windowLevelByType) {
        const bool windowType = currentRenderConfig().type() == RenderConfig::WindowType;
        windowLevelAction->setEnabled(windowType);
        windowLevelButton->setVisible(windowType);
    }

    const bool companion = m_companionWidget != nullptr;
    m_transferFunctionAction->setEnabled(companion);
    transferFunctionButton->setVisible(companion);
    return widget;
}

// Makes one submenu per group, sorts the configurations into them, and then passes the current id
// on to the preview object and the listeners.
void RenderConfigSelectPanel::fillConfigMenu(QMenu *menu, QToolButton *menuButton)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    QAction *currentAction = nullptr;
    if (manager) {
        QMap<int, QMenu *> groupMenus;
        const QList<int> groupIds = manager->groupIds();
        const QList<RenderConfigGroup> groups = manager->groups();
        // Ids and groups come as two lists matched by position; the loop stops at the shorter one.
        // The configurations below are handled likewise.
        for (int i = 0; i < groupIds.size() && i < groups.size(); ++i) {
            QMenu *subMenu = menu->addMenu(groups.at(i).name());
            subMenu->setObjectName(QStringLiteral("configSubMenu"));
            groupMenus.insert(groupIds.at(i), subMenu);
        }
        HotkeySettings *hotkeys = HotkeySettings::instance();
        const QList<int> ids = manager->renderConfigIds();
        const QList<RenderConfig> configs = manager->renderConfigs();
        for (int i = 0; i < ids.size() && i < configs.size(); ++i) {
            const RenderConfig &config = configs.at(i);
            // The top menu owns the entry even when a submenu shows it.
            auto *action = new QAction(config.name(), menu);
            action->setCheckable(true);
            action->setData(ids.at(i));
            // Shortcuts are looked up by name, so a renamed configuration needs the rebuild that
            // onRenderConfigNameChanged() starts.
            action->setShortcut(hotkeys->keySequence(config.name()));
            connect(action, &QAction::triggered, this, &RenderConfigSelectPanel::onConfigActionTriggered);
            if (ids.at(i) == m_currentConfigId)
                currentAction = action;
            // A configuration whose group has no submenu goes directly into the top menu.
            QMenu *target = groupMenus.value(manager->findGroupForRenderConfig(config), menu);
            target->addAction(action);
        }
    }
    // If the current id is not in the list, no entry is ticked and the button stays without text.
    if (currentAction) {
        currentAction->setChecked(true);
        menuButton->setIcon(currentAction->icon());
        menuButton->setText(currentAction->text());
    }
    if (m_currentConfigId >= 0 && m_previewObject) {
        m_previewObject->setConfigIdx(m_currentConfigId);
        passPreviewObjectToActions();
    }
    // Sent on every rebuild, even for an unchanged or negative id, so receivers must cope with
    // both.
    emit configIndexChanged(m_currentConfigId);
}

void RenderConfigSelectPanel::refreshWidgets()
{
    // Taken before the tool bar's rebuild makes the tool bar the last parent.
    QList<QWidget *> containers;
    if (m_toolBar)
        containers.append(m_toolBar);
    // The tool bar is often the last parent too; adding it twice would rebuild the widget twice.
    if (m_lastParent && m_lastParent != m_toolBar)
        containers.append(m_lastParent);
    for (QWidget *container : qAsConst(containers)) {
        if (!container)
            continue;
        const QList<QAction *> actions = container->actions();
        const int position = actions.indexOf(this);
        if (position < 0)
            continue;
        // Remembers the neighbour so that the action returns to its old place. In the list A,
        // this, B the position is 1 and before is B; at the end of the list before is null, and
        // insertAction() then appends.
        QAction *before = position + 1 < actions.size() ? actions.at(position + 1) : nullptr;
        // Qt drops the old widget and asks createWidget() for a new one.
        container->removeAction(this);
        container->insertAction(before, this);
    }
}

// ---- editor forms ----------------------------------------------------------------------

void RenderConfigSelectPanel::connectForm(RenderConfigForm *form)
{
    // Shared by the attached and the embedded editor. Configuration ids travel both ways by
    // signal; windows go to the form by signal and come back through its direct call of
    // setWindowLevel().
    connect(this, &RenderConfigSelectPanel::configIndexChanged, form,
            &RenderConfigForm::onViewerConfigComboBoxChanged);
    connect(form, &RenderConfigForm::renderConfigChanged, this, &RenderConfigSelectPanel::onRenderConfigChanged);
    connect(this, &RenderConfigSelectPanel::windowLevelChanged, form, &RenderConfigForm::onWindowLevelChanged);
}

void RenderConfigSelectPanel::attachEditorForm(RenderConfigForm *form)
{
    // One attached form at a time: another is ignored until onRenderConfigFormClosed() clears the
    // pointer.
    if (!form || m_editorForm)
        return;
    m_editorForm = form;
    connectForm(form);
    // Only an attached form needs these two links, as it can close on its own; the embedded editor
    // is removed by showEmbeddedEditor().
    connect(form, &Form::formClosed, this, &RenderConfigSelectPanel::onRenderConfigFormClosed);
    connect(this, &RenderConfigSelectPanel::panelClosed, form, &RenderConfigForm::onRenderConfigSelectPanelClosed);
}

void RenderConfigSelectPanel::showEmbeddedEditor(bool shown)
{
    if (!m_companionWidget)
        return;
    // Asking for the state already in place does nothing, so repeated calls neither stack editors
    // nor delete one twice.
    if (shown && !m_embeddedEditor) {
        auto *editor = new RenderConfigForm(-1, nullptr);
        editor->setFixedHeight(250);
        editor->setEmbedded(true);
        editor->setFormObjects(SharedFormObjectsList{m_previewObject.staticCast<BaseFormObject>()});
        connectForm(editor);
        // addWidget() gives the editor the companion widget as its parent. Without a layout the
        // parent is set by hand, so that the editor still has an owner.
        if (QLayout *layout = m_companionWidget->layout()) {
            layout->addWidget(editor);
        } else {
            Logger::warn() << "RenderConfigSelectPanel::showEmbeddedEditor() - the companion widget has no layout";
            editor->setParent(m_companionWidget);
        }
        editor->createContent();
        editor->initialize();
        editor->setPreviewObject(m_previewObject.data());
        editor->setSelectPanel(this);
        // Set only once the editor is complete, since setPreviewObject() forwards to whatever this
        // pointer holds.
        m_embeddedEditor = editor;
        m_companionWidget->show();
    } else if (!shown && m_embeddedEditor) {
        RenderConfigForm *editor = m_embeddedEditor;
        // deleteLater() keeps the editor alive until control is back in the event loop; cutting
        // the links stops configuration ids from passing between it and the panel meanwhile.
        disconnect(this, &RenderConfigSelectPanel::configIndexChanged, editor,
                   &RenderConfigForm::onViewerConfigComboBoxChanged);
        disconnect(editor, &RenderConfigForm::renderConfigChanged, this,
                   &RenderConfigSelectPanel::onRenderConfigChanged);
        m_companionWidget->hide();
        if (QLayout *layout = m_companionWidget->layout())
            layout->removeWidget(editor);
        editor->deleteLater();
        // Cleared at once, so that showing again builds a new editor instead of using the one
        // awaiting deletion.
        m_embeddedEditor = nullptr;
    }
}

// ---- slots -------------------------------------------------------------------------------

void RenderConfigSelectPanel::onConfigActionTriggered()
{
    auto *action = qobject_cast<QAction *>(sender());
    // sender() is null when the slot is called directly; the id then becomes -1, meaning no
    // configuration.
    m_currentConfigId = action ? action->data().toInt() : -1;
    // Bypasses setCurrentConfigId() and its test for an equal id: clicking the ticked entry
    // unticks it, and the rebuild restores the tick.
    refreshWidgets();
}

void RenderConfigSelectPanel::onRenderConfigChanged(int id)
{
    setCurrentConfigId(id);
}

void RenderConfigSelectPanel::onRenderConfigFormClosed()
{
    // The pointer is cleared before anything else, so that attachEditorForm() accepts a new form
    // even if the old one is already gone.
    RenderConfigForm *form = m_editorForm;
    m_editorForm = nullptr;
    if (!form)
        return;
    // The closed form may still exist, so it must no longer follow the panel or change its
    // configuration.
    disconnect(this, &RenderConfigSelectPanel::configIndexChanged, form,
               &RenderConfigForm::onViewerConfigComboBoxChanged);
    disconnect(form, &RenderConfigForm::renderConfigChanged, this, &RenderConfigSelectPanel::onRenderConfigChanged);
    disconnect(form, &Form::formClosed, this, &RenderConfigSelectPanel::onRenderConfigFormClosed);
    disconnect(this, &RenderConfigSelectPanel::panelClosed, form, &RenderConfigForm::onRenderConfigSelectPanelClosed);
}

void RenderConfigSelectPanel::onRenderConfigAdded(int)
{
    // The menu is filled only while a widget is created, so a changed list of configurations calls
    // for a rebuild.
    refreshWidgets();
}

void RenderConfigSelectPanel::onRenderConfigUpdated(int id)
{
    // No rebuild here, as the set of menu entries is unchanged; a new name arrives through its own
    // signal.
    if (id == m_currentConfigId)
        emit currentConfigChanged();
    emit configUpdated(id);
}

void RenderConfigSelectPanel::onRenderConfigNameChanged(int)
{
    refreshWidgets();
}

void RenderConfigSelectPanel::onRenderConfigRemoved(int id)
{
    // Listeners learn of the removal before the rebuild emits configIndexChanged().
    emit configRemoved(id);
    refreshWidgets();
}

void RenderConfigSelectPanel::onRenderConfigGroupAdded(int)
{
    // Groups are the submenus, so a new one changes the layout of the menu; the removal of one
    // below does too.
    refreshWidgets();
}

void RenderConfigSelectPanel::onRenderConfigGroupRemoved(int)
{
    refreshWidgets();
}
