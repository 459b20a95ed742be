#pragma once

// Every row and cell of a tag editor tree visited as a view would visit
// them, then searched as the find bar searches. Iterative, so that the walk
// itself does not limit the depth an input can reach.

#include "DomModel.h"

#include <QModelIndex>
#include <QVector>

inline void walkTagEditorModel(DomModel &model)
{
    QVector<QModelIndex> pending{QModelIndex()};
    int visited = 0;
    while (!pending.isEmpty() && visited < 200000) {
        const QModelIndex parent = pending.takeLast();
        const int rows = model.rowCount(parent);
        for (int row = 0; row < rows; ++row, ++visited) {
            for (int column = 0; column < model.columnCount(parent); ++column) {
                const QModelIndex cell = model.index(row, column, parent);
                model.data(cell, Qt::DisplayRole);
                model.flags(cell);
                model.parent(cell);
            }
            pending.append(model.index(row, 0, parent));
        }
    }
    model.match(model.index(1, 0), Qt::DisplayRole, QStringLiteral("a"), -1, Qt::MatchFlags());
}
