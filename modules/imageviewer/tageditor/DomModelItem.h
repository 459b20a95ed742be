#pragma once

#include "ElementKind.h"

#include <QDomNode>
#include <QList>
#include <QString>

class QTextCodec;

// One node of the tag editor's tree; its children are listed on first use.
class DomModelItem
{
public:
    DomModelItem(const QDomNode &node, int row, DomModelItem *parent = nullptr);
    ~DomModelItem();
    DomModelItem(const DomModelItem &) = delete;
    DomModelItem &operator=(const DomModelItem &) = delete;

    DomModelItem *child(int position);
    int childCount();
    DomModelItem *parentItem() const { return m_parent; }
    int row() const { return m_row; }
    ElementKind kind() const { return m_kind; }
    QDomNode node() const { return m_node; }

    // The attribute's value, or a null string when the node has none.
    QString attribute(const QString &name) const;
    QString displayName() const;
    QString valueText() const;
    QString data(int column) const;

    // Inserts a new node of `kind` before the child at `position` (appends
    // past the last); false when refused.
    bool insertChild(int position, ElementKind kind);
    bool removeChild(int position);
    // The name and tag of another element or sequence beside this node
    // with the tag the text names, as "PatientName (0010,0010)"; a null
    // string when none holds it or the text names no tag.
    QString siblingHolding(const QString &tagText) const;
    // Edits the Tag (1), VR (2) or Text (5) of an element. `changed` tells
    // whether the node was changed.
    bool setColumnValue(int column, const QString &value, bool *changed = nullptr);
    // Sets the Length of an element with a shown value to the even length
    // its text takes in a saved file, in the codec the save writes with.
    // Hidden binary values and sequences keep theirs.
    void updateLength(QTextCodec *codec);

private:
    void listChildren();
    void renumberChildren();

    QDomNode m_node;
    QList<DomModelItem *> m_children;
    DomModelItem *m_parent;
    int m_row;
    bool m_childrenListed = false;
    ElementKind m_kind;
};
