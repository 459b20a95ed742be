/*
 * Controls the scout lines through the viewer's linkage record: each slot writes its part of the
 * record and then calls update() on the viewer so that it repaints. The main switch, handled by
 * perform, lives only in the record and in m_visible, while the three menu choices also go to the
 * settings store. The line settings come from a dialog that stores them itself, so here they are
 * only copied into the record. On a form that is no image viewer the slots do nothing.
 */
#include "ShowHideSeriesLinkageLineAction.h"

#include "DialogRunner.h"
#include "HotkeyActionSetup.h"
#include "ImageViewerForm.h"
#include "SeriesLinkageDialog.h"
#include "SettingsStore.h"

#include <QMenu>

ShowHideSeriesLinkageLineAction::ShowHideSeriesLinkageLineAction(Form *form) : FormAction(form)
{
    setupHotkeyAction(this, tr("Show series scout lines"),
                      QStringLiteral(":/BaseImageViewerModule/images/tools/series_linkage-tool"),
                      QStringLiteral("series_reference_lines"), tr("Show series scout lines"));
    setCheckable(true);
    setChecked(true);

    // The menu belongs to the form and the entries to the menu, so neither is deleted by this
    // action.
    m_options = new QMenu(form);
    auto *all = new QAction(tr("Show all scout lines"), m_options);
    auto *onSelected = new QAction(tr("Scout lines on selected view"), m_options);
    auto *fromSelected = new QAction(tr("Selected view scout lines"), m_options);
    auto *settings = new QAction(tr("Line settings..."), m_options);
    // The settings entry stays uncheckable because it opens a dialog and has no state.
    for (QAction *entry : {all, onSelected, fromSelected})
        entry->setCheckable(true);
    m_options->addAction(all);
    m_options->addSeparator();
    m_options->addAction(onSelected);
    m_options->addAction(fromSelected);
    m_options->addSeparator();
    m_options->addAction(settings);
    setMenu(m_options);
    // triggered, unlike toggled, is not sent by setChecked(), so setting the check marks below
    // does not run these slots or write the settings.
    connect(all, &QAction::triggered, this, &ShowHideSeriesLinkageLineAction::setAllLinkageVisible);
    connect(onSelected, &QAction::triggered, this, &ShowHideSeriesLinkageLineAction::setLinkageOnSelectedView);
    connect(fromSelected, &QAction::triggered, this, &ShowHideSeriesLinkageLineAction::setLinkageFromSelectedView);
    connect(settings, &QAction::triggered, this, &ShowHideSeriesLinkageLineAction::setLineSettings);

    auto *viewer = qobject_cast<ImageViewerForm *>(form);
    if (!viewer)
        return;
    // A reference, so the write below lands in the viewer's own record. The three menu marks are
    // read from it.
    SeriesLinkageSettings &record = viewer->seriesLinkageSettings();
    all->setChecked(record.allLinesVisible);
    onSelected->setChecked(record.onSelectedView);
    fromSelected->setChecked(record.fromSelectedView);
    // The main switch goes the other way: it is written to the record, not read from it, so
    // creating this action turns the lines on.
    record.linesVisible = m_visible;
    viewer->update();
    setChecked(true);
}

ShowHideSeriesLinkageLineAction::~ShowHideSeriesLinkageLineAction() = default;

bool ShowHideSeriesLinkageLineAction::hasMenu() const
{
    return false;
}

QList<QAction *> ShowHideSeriesLinkageLineAction::menuActions() const
{
    return m_options->actions();
}

void ShowHideSeriesLinkageLineAction::perform(bool checked)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    m_visible = checked;
    viewer->seriesLinkageSettings().linesVisible = checked;
    viewer->update();
    setChecked(checked);
}

// Stores the choice and updates the record. The three menu choices are independent: switching one
// leaves the other two marks and flags as they are.
void ShowHideSeriesLinkageLineAction::setAllLinkageVisible(bool visible)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    SettingsStore::instance()->setValue(QStringLiteral("Form/BaseImageForm/Series_linkage_all_lines_visible"), visible);
    viewer->seriesLinkageSettings().allLinesVisible = visible;
    viewer->update();
}

void ShowHideSeriesLinkageLineAction::setLinkageOnSelectedView(bool display)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    SettingsStore::instance()->setValue(QStringLiteral("Form/BaseImageForm/Series_linkage_on_selected_view"), display);
    viewer->seriesLinkageSettings().onSelectedView = display;
    viewer->update();
}

void ShowHideSeriesLinkageLineAction::setLinkageFromSelectedView(bool display)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    SettingsStore::instance()->setValue(QStringLiteral("Form/BaseImageForm/Series_linkage_from_selected_view"),
                                        display);
    viewer->seriesLinkageSettings().fromSelectedView = display;
    viewer->update();
}

void ShowHideSeriesLinkageLineAction::setLineSettings()
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    SeriesLinkageDialog dialog(viewer);
    // Cancelling leaves both the record and the stored settings as they were.
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    // The values are read while the dialog still exists, since its widgets hold them. Without this
    // copy the record would keep the old lines although the settings are already stored.
    SeriesLinkageSettings &record = viewer->seriesLinkageSettings();
    record.currentLineColor = dialog.currentLineColor();
    record.currentLineWidth = dialog.currentLineWidth();
    record.boundLineColor = dialog.boundLineColor();
    record.boundLineWidth = dialog.boundLineWidth();
    record.baseLineColor = dialog.baseLineColor();
    record.baseLineWidth = dialog.baseLineWidth();
    viewer->update();
}
