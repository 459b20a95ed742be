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
// Whether a typed tag text names the tag, its numbers cut to 16 bits as a
// save takes them ("2,10" and "10002,0010" name (0002,0010)).
bool tagTextNames(const QString &text, quint16 group, quint16 element);
