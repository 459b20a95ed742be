#include "ImageViewerForm.h"

#include "ActionGroup.h"
#include "AnnotationAction.h"
#include "BaseControllerTool.h"
#include "BasePaintTool.h"
#include "DialogRunner.h"
#include "DicomObject.h"
#include "DicomTagEditorAction.h"
#include "FlipImageAction.h"
#include "ImageArrangementAction.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "Series.h"
#include "SeriesArrangementAction.h"
#include "SeriesView.h"
#include "SettingsStore.h"
#include "StudyView.h"
#include "ToolAction.h"
#include "ToolWidgetAction.h"

#include <QContextMenuEvent>
#include <QApplication>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <functional>

namespace {

// Every image cell of every image series view of the study views.
void forEachImageView(const QVector<StudyView *> &studyViews, const std::function<void(ImageView *)> &visit)
{
    for (StudyView *studyView : studyViews) {
        for (int i = 0; i < studyView->seriesViewCount(); ++i) {
            auto *seriesView = qobject_cast<ImageSeriesView *>(studyView->seriesView(i));
            if (!seriesView)
                continue;
            for (int cell = 0; cell < seriesView->imagesPerPage(); ++cell) {
                if (ImageView *view = seriesView->imageView(cell))
                    visit(view);
            }
        }
    }
}

// The group's actions with a null entry after each separator mark.
QList<QAction *> withSeparators(ActionGroup *group)
{
    QList<QAction *> list = group->actions();
    for (const ActionGroup::SeparatorMark &mark : group->separators()) {
        const int at = mark.after ? list.indexOf(mark.after) : -1;
        if (at >= 0)
            list.insert(at + 1, nullptr);
    }
    return list;
}

} // namespace

void ImageViewerForm::initActions()
{
    Form::initActions();
    createArrangementActions();
}

void ImageViewerForm::createActions()
{
    ownActions()->setExclusiveMode(1);
    createFlipActions();

    const QString defaultTool =
            SettingsStore::instance()->value(QStringLiteral("Form/BaseImageForm/Default_tool")).toString();
    if (defaultTool.isEmpty())
        return;
    for (QAction *action : ownActions()->actions()) {
        auto *toolAction = qobject_cast<ToolAction *>(action);
        if (toolAction && toolAction->tool() && toolAction->tool()->id() == defaultTool) {
            toolAction->perform(true);
            return;
        }
    }
}

void ImageViewerForm::createFlipActions()
{
    m_flipHorizontalAction = new FlipImageAction(Qt::YAxis, this);
    m_flipVerticalAction = new FlipImageAction(Qt::XAxis, this);
    auto *menu = new QMenu(this);
    for (FlipImageAction *action : {m_flipHorizontalAction, m_flipVerticalAction}) {
        action->setIconVisibleInMenu(false);
        connect(action, &FlipImageAction::flipImage, this, &ImageViewerForm::flipImages);
        menu->addAction(action);
    }
    m_flipButton = new QToolButton(this);
    m_flipButton->setMenu(menu);
    m_flipButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_flipButton->setDefaultAction(m_flipHorizontalAction);
}

void ImageViewerForm::createArrangementActions()
{
    m_arrangementGroup->setExclusiveMode(0);
    for (int kind = 0; kind < 6; ++kind) {
        m_arrangementActions[kind] = new SeriesArrangementAction(this, kind);
        m_arrangementGroup->addAction(m_arrangementActions[kind]);
    }
    m_arrangementGroup->addSeparator();
    updateArrangementActions();
}

SeriesArrangementAction *ImageViewerForm::arrangementAction(int kind) const
{
    return kind >= 0 && kind < 6 ? m_arrangementActions[kind] : nullptr;
}

QAction *ImageViewerForm::ownActionsStart() const
{
    QToolBar *bar = toolBar();
    if (!bar)
        return nullptr;
    // One tool-bar entry per own action and per separator mark that the
    // base turned into a separator.
    const QList<QAction *> own = ownActions()->actions();
    int entries = own.size();
    for (const ActionGroup::SeparatorMark &mark : ownActions()->separators()) {
        if (!mark.after || own.contains(mark.after))
            ++entries;
    }
    const QList<QAction *> shown = bar->actions();
    if (entries == 0 || entries > shown.size())
        return nullptr;
    return shown.at(shown.size() - entries);
}

void ImageViewerForm::insertToolBarActions(QAction *before, const QList<QAction *> &actions)
{
    QToolBar *bar = toolBar();
    if (!bar)
        return;
    for (QAction *action : actions) {
        if (!action)
            bar->insertSeparator(before);
        else
            bar->insertAction(before, new ToolWidgetAction(this, action));
    }
}

void ImageViewerForm::createToolBar()
{
    // Module commands, object commands and the form's own commands.
    Form::createToolBar();
    QToolBar *bar = toolBar();
    if (!bar)
        return;
    // The viewer's commands go between the object commands and the own ones.
    QAction *before = ownActionsStart();

    bool tools = false;
    if (m_flipButton) {
        bar->insertWidget(before, m_flipButton);
        tools = true;
    }
    for (QAction *action : {m_rotationAction, m_scalingAction, m_shiftAction,
                            static_cast<QAction *>(m_windowLevelToolAction)}) {
        if (action) {
            bar->insertAction(before, action);
            tools = true;
        }
    }
    if (tools)
        bar->insertSeparator(before);

    if (m_arrangementGroup)
        insertToolBarActions(before, withSeparators(m_arrangementGroup));

    for (QAction *action : {static_cast<QAction *>(m_annotationAction), static_cast<QAction *>(m_measurementAction)}) {
        if (action)
            bar->insertAction(before, action);
    }
}

// ---------------------------------------------------------------------------
// Tools

void ImageViewerForm::onToolActivated(BaseControllerTool *tool)
{
    if (!tool)
        return;
    forEachImageView(m_studyViews, [tool](ImageView *view) {
        if (BasePaintTool *painter = tool->createPaintTool())
            view->addPaintTool(painter);
        view->update();
    });
}

void ImageViewerForm::onToolDeactivated(BaseControllerTool *tool)
{
    if (!tool)
        return;
    const QString id = tool->id();
    forEachImageView(m_studyViews, [&id](ImageView *view) {
        view->removePaintTool(id);
        view->setCursor(Qt::ArrowCursor);
        view->update();
    });
}

// ---------------------------------------------------------------------------
// Arrangement commands and the context menu

void ImageViewerForm::onSetRowsColsArrangement(int rows, int cols)
{
    int kind = 5;
    if (rows == 0 && cols == 0)
        kind = 0;
    else if (rows == 1 && cols == 1)
        kind = 1;
    else if (rows == 1 && cols == 2)
        kind = 2;
    else if (rows == 2 && cols == 2)
        kind = 3;
    else if (rows == 2 && cols == 3)
        kind = 4;
    if (m_arrangementActions[kind])
        m_arrangementActions[kind]->setChecked(true);
}

void ImageViewerForm::updateArrangementActions()
{
    if (m_selectedStudyView) {
        onSetRowsColsArrangement(m_selectedStudyView->rowCount(), m_selectedStudyView->columnCount());
        return;
    }
    if (m_selectedSeriesView) {
        StudyView *studyView = m_selectedSeriesView->studyView();
        if (studyView)
            onSetRowsColsArrangement(studyView->rowCount(), studyView->columnCount());
        else
            onSetRowsColsArrangement(0, 0);
        return;
    }
    SettingsStore *settings = SettingsStore::instance();
    onSetRowsColsArrangement(settings->value(QStringLiteral("View/Series_arrangement/Row_count")).toInt(),
                             settings->value(QStringLiteral("View/Series_arrangement/Column_count")).toInt());
}

void ImageViewerForm::contextMenuEvent(QContextMenuEvent *event)
{
    if (activeTool())
        return;
    QMenu menu(this);
    addFormActionsToMenu(&menu);
    for (QAction *action : {m_rotationAction, m_scalingAction, m_shiftAction}) {
        if (action)
            menu.addAction(action);
    }
    menu.addSeparator();
    addActionGroupToMenu(&menu, m_arrangementGroup);

    // Made for this menu only, and gone with it.
    ActionGroup imageArrangement(nullptr);
    auto *arrangement = new ImageArrangementAction(this);
    imageArrangement.addSeparator();
    imageArrangement.addAction(arrangement);
    imageArrangement.addSeparator();
    addActionGroupToMenu(&menu, &imageArrangement);

    for (QAction *action : {static_cast<QAction *>(m_annotationAction), static_cast<QAction *>(m_measurementAction)}) {
        if (action)
            menu.addAction(action);
    }
    addOwnActionsToMenu(&menu);

    // The tags of the image under the pointer.
    QString imageFile;
    for (QWidget *widget = QApplication::widgetAt(event->globalPos()); widget && widget != this;
         widget = widget->parentWidget()) {
        auto *view = qobject_cast<ImageView *>(widget);
        if (!view || !view->seriesView() || !view->seriesView()->series())
            continue;
        if (DicomObject *object = view->seriesView()->series()->imageObject(view->frameRef()))
            imageFile = object->filePath();
        break;
    }
    auto *tags = new DicomTagEditorAction(imageFile, frameIndex(), &menu);
    menu.addSeparator();
    menu.addAction(tags);

    if (!menu.isEmpty())
        DialogRunner::execMenu(&menu, event->globalPos());
    delete arrangement;
}
