/*
 * Builds the viewer form's commands and tool bar, puts tool painters into the image cells, and
 * handles marker deletion, default appearances and the context menu. createTools() wraps tools in
 * actions kept in members, and createToolBar() and contextMenuEvent() later show those same
 * actions, so the commands must be made before the bar. Activating a tool adds its painters to the
 * cells; deactivating removes them again, except overlay painters, which hold the user's markers
 * and measurements. The arrangement actions follow the selected study or, without a selection, the
 * stored settings.
 */
#include "ImageViewerForm.h"

#include "ActionGroup.h"
#include "AnnotationAction.h"
#include "ArrowTool.h"
#include "CalibrationTool.h"
#include "CobbAngleTool.h"
#include "CornerTool.h"
#include "ExportImageAction.h"
#include "HotkeySettings.h"
#include "ManualDsaAdjustmentTool.h"
#include "ModelRotationTool.h"
#include "ModelScalingTool.h"
#include "ModelShiftTool.h"
#include "OverlayControllerTool.h"
#include "OverlayPaintTool.h"
#include "OverlayRenderParams.h"
#include "PointValueTool.h"
#include "PrintableImageListAction.h"
#include "QuickExportImageAction.h"
#include "QuickSeriesViewAction.h"
#include "ResourceIcons.h"
#include "ROIEllipseTool.h"
#include "ROIPolygonTool.h"
#include "ROIRectangleTool.h"
#include "RenderConfigSelectPanel.h"
#include "RenderParamsDialog.h"
#include "RotationToolAction.h"
#include "RulerTool.h"
#include "ScalingToolAction.h"
#include "ShowHideLabelsAction.h"
#include "ShowHideSeriesLinkageLineAction.h"
#include "SyncByPointTool.h"
#include "TextTool.h"
#include "WLTool.h"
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
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>

#include <functional>

namespace {

// Every image cell of every image series view of the study views.
void forEachImageView(const QVector<StudyView *> &studyViews, const std::function<void(ImageView *)> &visit)
{
    for (StudyView *studyView : studyViews) {
        for (int i = 0; i < studyView->seriesViewCount(); ++i) {
            // Other kinds of series view have no image cells and are skipped, and so is a cell
            // without a view; the visitor therefore gets no null pointer.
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
        // The position is looked up afresh for each mark because earlier nulls shift the list.
        // With actions A, B, C and marks after A and C, the first pass gives A, null, B, C; C is
        // then at 3 and its null goes to 4. A mark with no action, or with one not in the list,
        // adds nothing.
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
    // Uses m_arrangementGroup without a null test, so the group has to exist by now.
    createArrangementActions();
}

void ImageViewerForm::createActions()
{
    ownActions()->setExclusiveMode(1);
    createFlipActions();
    // Must run before chooseDefaultTool(), which searches the actions stored here.
    createTools();
    chooseDefaultTool();
}

void ImageViewerForm::createTools()
{
    auto *rotation = new ModelRotationTool(this);
    auto *scaling = new ModelScalingTool(this);
    auto *shift = new ModelShiftTool(this);
    auto *arrow = new ArrowTool(this);
    auto *text = new TextTool(this);
    // Polygon and ellipse tools are made twice: with false for the annotation drop-down and,
    // further down, with true for the measurement one.
    auto *polygon = new ROIPolygonTool(this, false);
    auto *ellipse = new ROIEllipseTool(this, false);
    auto *ruler = new RulerTool(this);
    auto *cobbAngle = new CobbAngleTool(this);
    auto *corner = new CornerTool(this);
    auto *pointValue = new PointValueTool(this);
    auto *roiRectangle = new ROIRectangleTool(this, true);
    auto *roiEllipse = new ROIEllipseTool(this, true);
    auto *roiPolygon = new ROIPolygonTool(this, true);
    auto *windowLevel = new WLTool(this, m_renderConfigPanel);
    auto *calibration = new CalibrationTool(this);
    auto *syncByPoint = new SyncByPointTool(this);
    // Kept in a member and given no action here, unlike the tools above.
    m_manualDsaTool = new ManualDsaAdjustmentTool(this);

    m_rotationAction = new RotationToolAction(rotation, this);
    m_scalingAction = new ScalingToolAction(scaling, this);
    m_shiftAction = new ToolAction(shift, this, false);
    m_windowLevelToolAction = new ToolAction(windowLevel, this, false);

    // The overlay tools' painters live in every image view from its start,
    // so their commands leave the painters alone.
    const auto overlay = [this](BaseControllerTool *tool) -> QAction * { return new ToolAction(tool, this, true); };
    auto *annotationDefaults = new QAction(tr("Set default annotation render params..."), this);
    connect(annotationDefaults, &QAction::triggered, this, &ImageViewerForm::setDefaultAnnotationRenderParams);
    m_annotationAction = new AnnotationAction(
            this, {overlay(arrow), overlay(text), overlay(polygon), overlay(ellipse), nullptr, annotationDefaults});

    QAction *rulerAction = overlay(ruler);
    QAction *cobbAngleAction = overlay(cobbAngle);
    QAction *cornerAction = overlay(corner);
    auto *roiDefaults = new QAction(tr("Set default ROI render params..."), this);
    connect(roiDefaults, &QAction::triggered, this, &ImageViewerForm::setDefaultRoiRenderParams);
    m_measurementAction = new AnnotationAction(
            this, {rulerAction, cornerAction, cobbAngleAction, overlay(pointValue), overlay(roiRectangle),
                   overlay(roiEllipse), overlay(roiPolygon), nullptr, roiDefaults});

    m_eraseAction = new QAction(ResourceIcons::icon(QStringLiteral(":/Common/images/eraser-32")),
                                tr("Delete markers and measurements"), this);
    const QKeySequence eraseKey = HotkeySettings::instance()->keySequence(QStringLiteral("remove_overlay"));
    m_eraseAction->setShortcut(eraseKey);
    // With no key assigned the tooltip is the plain text; otherwise the key follows in brackets in
    // the platform's notation, for instance "(Del)".
    m_eraseAction->setToolTip(eraseKey.isEmpty() ? m_eraseAction->text()
                                                 : m_eraseAction->text() + QStringLiteral(" (%1)").arg(
                                                           eraseKey.toString(QKeySequence::NativeText)));
    connect(m_eraseAction, &QAction::triggered, this, &ImageViewerForm::eraseMeasuringTools);

    // Three actions and two separator marks are added here. ownActionsStart() counts both kinds to
    // find where the own commands begin on the bar, so it adapts when entries are added.
    ActionGroup *own = ownActions();
    own->addAction(m_eraseAction);
    own->addSeparator();
    own->addAction(new ToolAction(calibration, this, false));
    own->addSeparator();
    own->addAction(new ToolAction(syncByPoint, this, false));
}

void ImageViewerForm::chooseDefaultTool()
{
    // The settings dialog writes this same key and stores a tool id under it. An empty value, or
    // an id that no candidate has, leaves the form without a default tool started.
    const QString defaultTool =
            SettingsStore::instance()->value(QStringLiteral("Form/BaseImageForm/Default_tool")).toString();
    if (defaultTool.isEmpty())
        return;
    // The own group first; then every other tool command, so that each tool
    // the settings page offers can open active.
    QList<QAction *> candidates = ownActions()->actions();
    // The rotation and scaling commands are not searched themselves; the tool action they hand out
    // is, since the loop below matches only ToolAction objects.
    if (auto *rotation = qobject_cast<RotationToolAction *>(m_rotationAction))
        candidates.append(rotation->toolAction());
    if (auto *scaling = qobject_cast<ScalingToolAction *>(m_scalingAction))
        candidates.append(scaling->toolAction());
    candidates << m_shiftAction << m_windowLevelToolAction;
    for (AnnotationAction *dropDown : {m_annotationAction, m_measurementAction}) {
        if (dropDown)
            candidates.append(dropDown->actions());
    }
    for (QAction *action : qAsConst(candidates)) {
        // The cast gives null for a null entry and for plain commands such as the erase action, so
        // both are passed over. The first match wins and ends the search.
        auto *toolAction = qobject_cast<ToolAction *>(action);
        if (toolAction && toolAction->tool() && toolAction->tool()->id() == defaultTool) {
            toolAction->perform(true);
            return;
        }
    }
}

void ImageViewerForm::createFlipActions()
{
    // Mirroring left to right happens about the vertical axis, hence YAxis for the horizontal flip
    // and XAxis for the vertical one.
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
    // Splits the button in two: its face runs the default action, the horizontal flip, and its
    // arrow opens the menu with both flips.
    m_flipButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_flipButton->setDefaultAction(m_flipHorizontalAction);
}

void ImageViewerForm::createArrangementActions()
{
    m_arrangementGroup->setExclusiveMode(0);
    // The kind is at once the array index, the action's argument and the number
    // onSetRowsColsArrangement() computes, so all three must change together.
    for (int kind = 0; kind < 6; ++kind) {
        m_arrangementActions[kind] = new SeriesArrangementAction(this, kind);
        m_arrangementGroup->addAction(m_arrangementActions[kind]);
    }
    m_arrangementGroup->addSeparator();
    // Comes last because it checks one of the actions just made.
    updateArrangementActions();
}

SeriesArrangementAction *ImageViewerForm::arrangementAction(int kind) const
{
    // A kind outside 0 to 5 gives null instead of reading past the array.
    return kind >= 0 && kind < 6 ? m_arrangementActions[kind] : nullptr;
}

// Finds the first own command on the bar by counting back from its end, which holds only while the
// own commands are the last entries. With 3 actions, 2 separators and 12 entries on the bar, the
// result is entry 12 - 5 = 7. Null means there is no such place, and QToolBar then appends
// whatever is inserted before it.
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
        // A mark without a preceding action still counts as an entry; a mark whose action has left
        // the group does not.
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
    // Each entry goes directly in front of the same fixed action, so the list's order is kept. A
    // null entry stands for a separator, as withSeparators() produces it.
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

    // Records whether a button was really inserted, so that no separator appears with nothing in
    // front of it.
    bool tools = false;
    if (m_flipButton) {
        bar->insertWidget(before, m_flipButton);
        tools = true;
    }
    // The cast gives the braced list a single element type; without it the loop's type deduction
    // fails on mixed pointer types.
    for (QAction *action : {m_rotationAction, m_scalingAction, m_shiftAction,
                            static_cast<QAction *>(m_windowLevelToolAction)}) {
        if (action) {
            bar->insertAction(before, action);
            tools = true;
        }
    }
    if (tools)
        bar->insertSeparator(before);

    // createArrangementActions() ends the group with a separator mark, so this block also brings
    // the separator that sets it off from the drop-downs below.
    if (m_arrangementGroup)
        insertToolBarActions(before, withSeparators(m_arrangementGroup));

    for (QAction *action : {static_cast<QAction *>(m_annotationAction), static_cast<QAction *>(m_measurementAction)}) {
        if (action)
            bar->insertAction(before, action);
    }
}

// The order of the calls is the order on the bar. m_quickSeriesViewAction and m_renderConfigPanel
// are used but not assigned in this body, so they must be set by the time their lines run. The
// other actions are created on the spot, and a second call would create them again.
void ImageViewerForm::addToolBarTail(QToolBar *bar)
{
    m_seriesLinkageAction = new ShowHideSeriesLinkageLineAction(this);
    bar->addAction(m_seriesLinkageAction);
    createSyncActions(bar);
    addDisplayModeActions(bar);
    m_labelsAction = new ShowHideLabelsAction(this);
    bar->addAction(m_labelsAction);
    bar->addAction(m_quickSeriesViewAction);
    bar->addSeparator();

    m_quickExportAction = new QuickExportImageAction(this);
    auto *exportMenu = new QMenu(this);
    exportMenu->addAction(new ExportImageAction(this));
    m_quickExportAction->setMenu(exportMenu);
    bar->addAction(m_quickExportAction);
    m_printableListAction = new PrintableImageListAction(this);
    bar->addAction(m_printableListAction);

    // Pushes the render-configuration selector to the right end.
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    m_renderConfigPanel->setToolBar(bar);
    bar->addAction(m_renderConfigPanel);
}

// ---------------------------------------------------------------------------
// Tools

void ImageViewerForm::onToolActivated(BaseControllerTool *tool)
{
    if (!tool)
        return;
    // Overlay painters stay in the views whichever tool is active; only a
    // view that lacks one (the calibration line is made on demand) gets it.
    const bool overlay = qobject_cast<OverlayControllerTool *>(tool) != nullptr;
    // The lambda captures this by reference, which holds because forEachImageView() has finished
    // with it before this method returns.
    const QString id = tool->id();
    forEachImageView(m_studyViews, [tool, overlay, &id](ImageView *view) {
        // Other tools get a new painter on each activation, relying on onToolDeactivated() to have
        // removed the previous one by the same id. For an overlay tool a second painter under one
        // id would split its objects, hence the lookup first.
        if (!overlay || !view->paintTool(id)) {
            if (BasePaintTool *painter = tool->createPaintTool())
                view->addPaintTool(painter);
        }
        view->update();
    });
}

void ImageViewerForm::onToolDeactivated(BaseControllerTool *tool)
{
    if (!tool)
        return;
    // Removing an overlay painter would take its markers and measurements with it.
    const bool overlay = qobject_cast<OverlayControllerTool *>(tool) != nullptr;
    const QString id = tool->id();
    forEachImageView(m_studyViews, [overlay, &id](ImageView *view) {
        if (!overlay)
            view->removePaintTool(id);
        // The cursor is reset for overlay tools too, although their painters stay.
        view->setCursor(Qt::ArrowCursor);
        view->update();
    });
}

int ImageViewerForm::overlayObjectCount() const
{
    // Sums over the overlay painters of all image cells, whichever tool is active; other painters
    // fail the cast and count for nothing.
    int count = 0;
    forEachImageView(m_studyViews, [&count](ImageView *view) {
        for (int i = 0; i < view->paintToolCount(); ++i) {
            if (auto *painter = qobject_cast<OverlayPaintTool *>(view->paintTool(i)))
                count += painter->objectCount();
        }
    });
    return count;
}

void ImageViewerForm::eraseMeasuringTools()
{
    // Without objects there is nothing to confirm, so the question is not shown.
    if (overlayObjectCount() == 0)
        return;
    QMessageBox question(QMessageBox::Question, tr("Delete markers and measurements"),
                         tr("Do you really want to delete all markers and measurements?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    // A result other than Yes, such as closing the box, keeps everything.
    if (DialogRunner::exec(&question) != QMessageBox::Yes)
        return;
    // Covers all study views, not just the selected one. The painters are told to erase but are
    // not taken out of the views, because the overlay commands count on finding them there.
    forEachImageView(m_studyViews, [](ImageView *view) {
        for (int i = 0; i < view->paintToolCount(); ++i) {
            if (auto *painter = qobject_cast<OverlayPaintTool *>(view->paintTool(i)))
                painter->erase();
        }
        view->update();
    });
}

namespace {

// The stored appearance of one family of overlay tools.
OverlayRenderParams storedRenderParams(const QString &family, bool withFootnote)
{
    SettingsStore *settings = SettingsStore::instance();
    OverlayRenderParams params;
    // A setting without a value converts to an invalid colour here, and to 0 for the width and the
    // size below.
    params.color = settings->value(family + QStringLiteral("/Color")).value<QColor>();
    params.lineWidth = settings->value(family + QStringLiteral("/Line_width")).toFloat();
    params.textSize = settings->value(family + QStringLiteral("/Text_size")).toInt();
    // The footnote key is fixed and lies outside the family, so it is read and written only for
    // the family that asks for it; otherwise the field keeps its initial value.
    if (withFootnote)
        params.footnoteLine =
                settings->value(QStringLiteral("Tools/Measuring_tool/Is_footnote_line_visible")).toBool();
    return params;
}

// Asks for the family's new appearance; on OK hands it to the drop-down's
// tools, for their new objects, and stores it.
void editRenderParams(AnnotationAction *dropDown, const QString &family, bool withFootnote)
{
    RenderParamsDialog dialog(storedRenderParams(family, withFootnote), withFootnote ? 15 : 7);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    const OverlayRenderParams params = dialog.renderParams();
    // Without a drop-down the choice is still stored. Entries that are not overlay tool actions,
    // such as the command that opened this dialog, drop out through the two casts.
    if (dropDown) {
        for (QAction *action : dropDown->actions()) {
            auto *toolAction = qobject_cast<ToolAction *>(action);
            if (auto *tool = toolAction ? qobject_cast<OverlayControllerTool *>(toolAction->tool()) : nullptr)
                tool->setDefaultRenderParams(params);
        }
    }
    // These keys must stay the same as those storedRenderParams() reads.
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(family + QStringLiteral("/Color"), params.color);
    settings->setValue(family + QStringLiteral("/Line_width"), params.lineWidth);
    settings->setValue(family + QStringLiteral("/Text_size"), params.textSize);
    if (withFootnote)
        settings->setValue(QStringLiteral("Tools/Measuring_tool/Is_footnote_line_visible"), params.footnoteLine);
}

} // namespace

void ImageViewerForm::setDefaultAnnotationRenderParams()
{
    editRenderParams(m_annotationAction, QStringLiteral("Tools/Annotation_tool"), false);
}

void ImageViewerForm::setDefaultRoiRenderParams()
{
    // True adds the footnote line, which the annotation family does without.
    editRenderParams(m_measurementAction, QStringLiteral("Tools/Roi_tool"), true);
}

// ---------------------------------------------------------------------------
// Arrangement commands and the context menu

void ImageViewerForm::onSetRowsColsArrangement(int rows, int cols)
{
    // Kind 5 takes all sizes not listed below. So 2 by 3 gives kind 4, while 3 by 2 stays at 5; 0
    // by 0 is the automatic arrangement.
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
    // setChecked() emits toggled() but not triggered(), so handlers connected to triggered() do
    // not run when the mark merely follows the current layout.
    if (m_arrangementActions[kind])
        m_arrangementActions[kind]->setChecked(true);
}

// Takes the layout from the selected study, else from the study of the selected series, else from
// the stored defaults. A selected series outside a study counts as 0 by 0, the automatic kind, and
// does not fall back to the settings.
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
    // While a tool is active no menu opens.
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
    // The form is its parent, so it does not go with the local menu and is deleted by hand at the
    // end.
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
    // Climbs from the innermost widget under the pointer towards the form. An image view without a
    // series is passed over; the first one with a series ends the search, even when it yields no
    // object and the file name stays empty.
    for (QWidget *widget = QApplication::widgetAt(event->globalPos()); widget && widget != this;
         widget = widget->parentWidget()) {
        auto *view = qobject_cast<ImageView *>(widget);
        if (!view || !view->seriesView() || !view->seriesView()->series())
            continue;
        if (DicomObject *object = view->seriesView()->series()->imageObject(view->frameRef()))
            imageFile = object->filePath();
        break;
    }
    // Owned by the menu, so it is destroyed together with it when this method returns.
    auto *tags = new DicomTagEditorAction(imageFile, frameIndex(), &menu);
    menu.addSeparator();
    menu.addAction(tags);

    if (!menu.isEmpty())
        DialogRunner::execMenu(&menu, event->globalPos());
    // Must come after the menu has run, since the menu shows this action. Left out, each opening
    // would add one more child to the form until the form itself is destroyed.
    delete arrangement;
}
