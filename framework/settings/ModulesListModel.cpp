/*
 * Serves a list of module summaries as a flat, read-only table whose column count follows the
 * header titles. setModules() swaps the whole list at once, and data() picks the field for each
 * cell.
 */
#include "ModulesListModel.h"

ModulesListModel::ModulesListModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_titles{tr("Module name"), tr("Shared library name"), tr("Version")}
{
}

void ModulesListModel::setModules(const QVector<ModuleSummary> &modules)
{
    // The reset pair must enclose the assignment, so that attached views drop their old indexes
    // along with the old rows.
    beginResetModel();
    m_modules = modules;
    endResetModel();
}

int ModulesListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : m_modules.size();
}

int ModulesListModel::columnCount(const QModelIndex &) const
{
    return m_titles.size();
}

QVariant ModulesListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_modules.size())
        return QVariant();
    const ModuleSummary &module = m_modules.at(index.row());
    switch (index.column()) {
    case 0:
        return module.name;
    case 1:
        return module.libraryName;
    case 2:
        return module.available ? module.version : tr("not available");
    default:
        return QVariant();
    }
}

QVariant ModulesListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_titles.size())
        return QVariant();
    return m_titles.at(section);
}

ModulesView::ModulesView(QWidget *parent)
    : QTableView(parent)
{
}
