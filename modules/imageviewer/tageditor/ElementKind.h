#pragma once

#include <QModelIndex>

class QDomNode;

// The kind of one node of the tag editor's tree.
enum ElementKind {
    Other = 0,
    MetaHeader = 1,
    DataSet = 2,
    Element = 3,
    Sequence = 4,
    Item = 5,
    Text = 6,
    // No current node; only the view uses it.
    None = 7,
};

ElementKind elementKindOfNode(const QDomNode &node);
// The kind of the node behind an index of the tag editor's model.
ElementKind elementKindOf(const QModelIndex &index);
