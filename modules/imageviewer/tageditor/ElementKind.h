#pragma once

#include <QModelIndex>
#include <QtGlobal>

class QDomNode;
class QString;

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
// Whether a typed tag text names the tag ("2,10" names (0002,0010)); a
// part of more than four hexadecimal digits names none.
bool tagTextNames(const QString &text, quint16 group, quint16 element);
