/*
 * Lets the user change three stored settings. The constructor builds the widgets and then fills
 * them from SettingsStore; OK writes them back and closes the dialog. Nothing is stored in
 * between, so Cancel leaves the settings untouched.
 */
#include "StudyListModuleConfigDialog.h"

#include "DateSearchWidget.h"
#include "SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// load() and onAccept() share these keys; renaming one leaves the value stored under the old name
// unread.
const char *const AutoloadingKey = "StudyList/Local_storage_autoloading";
const char *const PeriodKey = "StudyList/Autoloading_period";
const char *const AllowEditKey = "StudyList/Allow_edit_study_fields";

} // namespace

StudyListModuleConfigDialog::StudyListModuleConfigDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(tr("Study list config"));
    // Has to run before load(), which uses the widgets made here.
    createUi();
    load();
}

void StudyListModuleConfigDialog::createUi()
{
    auto *layout = new QVBoxLayout(this);
    m_autoLoadCheckBox = new QCheckBox(tr("Load local storage automatically"), this);
    m_periodGroup = new QGroupBox(this);
    auto *periodRow = new QHBoxLayout(m_periodGroup);
    periodRow->addWidget(new QLabel(tr("Period"), m_periodGroup));
    m_periodComboBox = new QComboBox(m_periodGroup);
    const QMap<int, QString> periods = DateSearchWidget::periods();
    // The label is only shown; the map key travels as item data and is what gets stored and looked
    // up. QMap iterates in ascending key order, which fixes the order of the entries.
    for (auto it = periods.cbegin(); it != periods.cend(); ++it)
        m_periodComboBox->addItem(it.value(), it.key());
    periodRow->addWidget(m_periodComboBox);
    m_editPermissionCheckBox = new QCheckBox(tr("Allow to edit patient name and discription"), this);
    m_editPermissionCheckBox->setToolTip(tr("This permission is error-prone"));

    auto *ok = new QPushButton(tr("OK"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, &StudyListModuleConfigDialog::onAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    connect(m_autoLoadCheckBox, &QCheckBox::stateChanged, this, &StudyListModuleConfigDialog::onAutoLoadStateChanged);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    layout->addWidget(m_autoLoadCheckBox);
    layout->addWidget(m_periodGroup);
    layout->addWidget(m_editPermissionCheckBox);
    layout->addLayout(buttons);
}

void StudyListModuleConfigDialog::load()
{
    SettingsStore *settings = SettingsStore::instance();
    const bool autoload = settings->value(QLatin1String(AutoloadingKey)).toBool();
    m_autoLoadCheckBox->setChecked(autoload);
    // Needed besides the stateChanged connection: a new box is unticked, so setChecked(false)
    // changes nothing and emits no signal, and the group would stay enabled.
    m_periodGroup->setEnabled(autoload);
    bool ok = false;
    // toInt() returns 0 on failure as well, so ok keeps an unreadable value from being looked up
    // as period 0. A readable key that is not in the list makes findData() return -1, with the
    // same outcome.
    const int key = settings->value(QLatin1String(PeriodKey)).toInt(&ok);
    // An unknown period leaves no item selected.
    m_periodComboBox->setCurrentIndex(ok ? m_periodComboBox->findData(key) : -1);
    m_editPermissionCheckBox->setChecked(settings->value(QLatin1String(AllowEditKey)).toBool());
}

void StudyListModuleConfigDialog::onAutoLoadStateChanged(int state)
{
    m_periodGroup->setEnabled(state == Qt::Checked);
}

void StudyListModuleConfigDialog::onAccept()
{
    // A selected period is stored even while autoloading is off and its group disabled, so the
    // choice is still there when autoloading is turned on again.
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(QLatin1String(AutoloadingKey), m_autoLoadCheckBox->isChecked());
    // With no period selected the stored one stays: writing "no value" would
    // leave a setting no reader understands.
    if (m_periodComboBox->currentIndex() >= 0)
        settings->setValue(QLatin1String(PeriodKey), m_periodComboBox->currentData());
    settings->setValue(QLatin1String(AllowEditKey), m_editPermissionCheckBox->isChecked());
    // Comes last so that the new values are already in the store when the dialog reports
    // acceptance.
    accept();
}
