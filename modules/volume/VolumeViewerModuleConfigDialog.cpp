/*
 * Builds a three-tab settings dialog whose controls start from the stored values and are written
 * back only on Save. The constructor runs the three tab builders, which create the controls that
 * accept() later reads, so each builder must have run before the dialog can be accepted. The
 * render device goes through RenderDeviceManager, the other two choices through SettingsStore.
 */
#include "VolumeViewerModuleConfigDialog.h"

#include "RenderDeviceManager.h"
#include "SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Read by a tab builder and written by accept(): both sides must use the same key, or a saved
// choice is not found again.
const char *const SlicesModeKey = "Volume/SeriesSlicesMode";
const char *const SaveMprViewSizesKey = "Volume/Save_mpr_view_sizes";

} // namespace

VolumeViewerModuleConfigDialog::VolumeViewerModuleConfigDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    m_saveButton = new QPushButton(tr("Save"), this);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    connect(m_saveButton, &QPushButton::clicked, this, &VolumeViewerModuleConfigDialog::accept);
    // Closing skips accept(), so changes made in the tabs are dropped.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::close);

    auto *tabs = new QTabWidget(this);
    tabs->addTab(createRenderTab(), tr("Render"));
    tabs->addTab(createReconstructionTab(), tr("Reconstruction"));
    tabs->addTab(createUiTab(), tr("UI"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);
}

QWidget *VolumeViewerModuleConfigDialog::createRenderTab()
{
    auto *tab = new QWidget(this);
    auto *form = new QFormLayout(tab);
    m_deviceComboBox = new QComboBox(tab);
    m_deviceComboBox->addItem(tr("Auto"), -1);
    const QStringList names = RenderDeviceManager::deviceNames();
    // The device index is kept as item data because rows and indexes part once a device is
    // skipped: with devices 0 and 1 disabled, device 2 sits in row 1.
    for (int i = 0; i < names.size(); ++i) {
        if (RenderDeviceManager::isDeviceEnabled(i))
            m_deviceComboBox->addItem(names.at(i), i);
    }
    // A chosen device that is disabled or gone is not listed: "Auto" shows.
    const int configured = m_deviceComboBox->findData(RenderDeviceManager::configuredDevice());
    // findData() returns -1 for no match, which qMax() turns into row 0.
    m_deviceComboBox->setCurrentIndex(qMax(0, configured));
    form->addRow(tr("Render device"), m_deviceComboBox);
    return tab;
}

QWidget *VolumeViewerModuleConfigDialog::createReconstructionTab()
{
    auto *group = new QGroupBox(tr("Use"), this);
    auto *layout = new QVBoxLayout(group);
    // The shared parent makes the two radio buttons exclude each other; no button group is needed.
    m_nonUniformSlicesButton = new QRadioButton(tr("Non uniform slices interpolation"), group);
    m_uniformRangeButton = new QRadioButton(tr("Max uniform distance slices range"), group);
    layout->addWidget(m_nonUniformSlicesButton);
    layout->addWidget(m_uniformRangeButton);
    const int mode = SettingsStore::instance()->value(QLatin1String(SlicesModeKey)).toInt();
    // A stored value other than 1 or 2, such as 0, leaves both buttons clear.
    m_nonUniformSlicesButton->setChecked(mode == 1);
    m_uniformRangeButton->setChecked(mode == 2);
    return group;
}

QWidget *VolumeViewerModuleConfigDialog::createUiTab()
{
    auto *group = new QGroupBox(tr("MPR views"), this);
    auto *layout = new QVBoxLayout(group);
    m_saveMprViewSizesCheckBox = new QCheckBox(tr("Save MPR view sizes"), group);
    const bool saveSizes = SettingsStore::instance()->value(QLatin1String(SaveMprViewSizesKey)).toBool();
    m_saveMprViewSizesCheckBox->setChecked(saveSizes);
    layout->addWidget(m_saveMprViewSizesCheckBox);
    return group;
}

void VolumeViewerModuleConfigDialog::accept()
{
    SettingsStore *settings = SettingsStore::instance();
    // currentData() is the index stored with the item, not the row number.
    RenderDeviceManager::setConfiguredDevice(m_deviceComboBox->currentData().toInt());
    // Neither button checked (a mode no build knows): the stored mode stays.
    if (m_nonUniformSlicesButton->isChecked())
        settings->setValue(QLatin1String(SlicesModeKey), 1);
    else if (m_uniformRangeButton->isChecked())
        settings->setValue(QLatin1String(SlicesModeKey), 2);
    settings->setValue(QLatin1String(SaveMprViewSizesKey), m_saveMprViewSizesCheckBox->isChecked());
    // Comes last, so that code reacting to the accepted dialog finds the new settings stored.
    QDialog::accept();
}
