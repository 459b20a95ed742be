/*
 * Provides a table model that holds module summaries and a table view class for showing them. The
 * model keeps its own list, which is replaced as a whole.
 */
#pragma once

#include "ModuleDirectory.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <QVector>

// The registered modules, one row each: name, shared library, version.
class ModulesListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ModulesListModel(QObject *parent);

    void setModules(const QVector<ModuleSummary> &modules);
    // Returned by value, so a caller's changes do not reach the model.
    QVector<ModuleSummary> modules() const { return m_modules; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // Header texts. Their number is also the column count, so a new title needs a matching case in
    // data().
    QStringList m_titles;
    QVector<ModuleSummary> m_modules;
};

class ModulesView : public QTableView
{
    Q_OBJECT

public:
    explicit ModulesView(QWidget *parent);

signals:
    void currentModuleChanged();
};
