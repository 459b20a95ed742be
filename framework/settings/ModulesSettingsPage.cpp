/*
 * Shows the modules in a table and opens an information or settings dialog for the current row.
 * The table is filled once, in the constructor, from ModuleDirectory; without a directory it stays
 * empty and the button slots do nothing. The row number is passed to the directory as the module's
 * index, so the model must keep the order of moduleSummaries(). Selecting a row decides whether
 * the Settings button is enabled.
 */
#include "ModulesSettingsPage.h"

#include "DialogRunner.h"
#include "ModuleDirectory.h"
#include "ModulesListModel.h"

#include <QDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

ModulesSettingsPage::ModulesSettingsPage(QWidget *dialog)
    : SettingsPage(dialog)
{
    auto *grid = new QGridLayout(this);
    auto *label = new QLabel(tr("Installed modules"), this);

    m_model = new ModulesListModel(this);
    if (const ModuleDirectory *directory = ModuleDirectory::instance())
        m_model->setModules(directory->moduleSummaries());

    auto *infoButton = new QPushButton(tr("Module Info"), this);
    connect(infoButton, &QPushButton::clicked, this, &ModulesSettingsPage::onShowModuleInfo);
    m_settingsButton = new QPushButton(tr("Settings"), this);
    m_settingsButton->setEnabled(false);
    connect(m_settingsButton, &QPushButton::clicked, this, &ModulesSettingsPage::onShowModuleSettings);

    m_view = new ModulesView(this);
    m_view->setModel(m_model);
    auto *selection = new QItemSelectionModel(m_model, this);
    // Has to follow setModel(), which installs a selection model of its own and would replace this
    // one.
    m_view->setSelectionModel(selection);
    connect(selection, &QItemSelectionModel::selectionChanged, this, &ModulesSettingsPage::onNewModuleSelected);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Selecting after the connection lets onNewModuleSelected() set the first state of the
    // Settings button. With no rows the button stays disabled.
    m_view->selectRow(0);
    m_view->verticalHeader()->hide();

    grid->addWidget(label, 0, 0);
    grid->addWidget(m_view, 1, 0, 1, 3);
    grid->addWidget(infoButton, 2, 1);
    grid->addWidget(m_settingsButton, 2, 2);
}

// Builds the module's dialog and destroys it again unshown, so each successful probe costs a full
// construction. A null dialog means the module has no settings. A row of -1, as an invalid index
// gives, is refused.
bool ModulesSettingsPage::hasConfigDialog(int row)
{
    const ModuleDirectory *directory = ModuleDirectory::instance();
    if (!directory || row < 0)
        return false;
    // Made only to learn whether the module has one.
    std::unique_ptr<QDialog> probe(directory->createModuleConfigDialog(row, this));
    return probe != nullptr;
}

void ModulesSettingsPage::onNewModuleSelected(const QItemSelection &selected, const QItemSelection &)
{
    // A change that only deselects carries no new row, and the button keeps its state.
    if (selected.isEmpty() || selected.first().indexes().isEmpty())
        return;
    m_settingsButton->setEnabled(hasConfigDialog(selected.first().indexes().first().row()));
}

void ModulesSettingsPage::onIndexChanged()
{
    m_settingsButton->setEnabled(hasConfigDialog(m_view->currentIndex().row()));
}

void ModulesSettingsPage::onShowModuleInfo()
{
    const ModuleDirectory *directory = ModuleDirectory::instance();
    const int row = m_view->currentIndex().row();
    if (!directory || row < 0)
        return;
    // The information dialog deletes itself when it closes.
    if (QDialog *info = directory->createModuleInformation(row, this))
        DialogRunner::exec(info);
}

void ModulesSettingsPage::onShowModuleSettings()
{
    const ModuleDirectory *directory = ModuleDirectory::instance();
    const int row = m_view->currentIndex().row();
    if (!directory || row < 0)
        return;
    // A module's dialog may delete itself when it closes (exec() then
    // deletes it before returning): the page deletes only one still alive.
    // The page itself may be gone too when the settings dialog closed under
    // it, so nothing of it is touched after the run.
    QPointer<QDialog> settings = directory->createModuleConfigDialog(row, this);
    if (settings)
        DialogRunner::exec(settings);
    // The QPointer turns null when the dialog is destroyed elsewhere, and deleting null does
    // nothing.
    delete settings.data();
}
