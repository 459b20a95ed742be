/*
 * Presents a DOM tree to Qt views as a six-column model, with a DomModelItem wrapped around each
 * node shown. An index carries its item's pointer, and an invalid index stands for the root item
 * over the document node, so lookups run from index to item to DOM. Edits go through the item into
 * the shared DOM and then set flags: m_modified for a change of any origin, m_hasUnsavedEdits for
 * the user's own. Value edits also leave the node's position in m_editedNodes. Row changes must
 * happen between the matching begin and end calls.
 */
#include "DomModel.h"

#include "DomModelItem.h"

#include <QFont>

DomModel::DomModel(const QDomDocument &document, QObject *parent)
    : QAbstractItemModel(parent), m_document(document), m_rootItem(new DomModelItem(m_document, 0))
{
    // Each dataChanged marks the model modified. Inserting or removing rows emits none, so
    // insertChildNode and removeChildNode set the flags themselves.
    connect(this, &DomModel::dataChanged, this, &DomModel::modelChanged);
}

DomModel::~DomModel()
{
    delete m_rootItem;
}

DomModelItem *DomModel::itemAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return m_rootItem;
    return static_cast<DomModelItem *>(index.internalPointer());
}

QModelIndex DomModel::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex asks rowCount, so a node whose first child is text yields no child index even when
    // its item lists children.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    DomModelItem *childItem = itemAt(parent)->child(row);
    return childItem ? createIndex(row, column, childItem) : QModelIndex();
}

QModelIndex DomModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    DomModelItem *parentItem = itemAt(child)->parentItem();
    // Rows directly under the document have the root item as parent, which views know only as an
    // invalid index.
    if (!parentItem || parentItem == m_rootItem)
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int DomModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    // Counted from the item's own list: asking the DOM for its child list
    // walks every child, and views ask this once per row.
    DomModelItem *item = itemAt(parent);
    if (item->node().firstChild().isText())
        return 0;
    return item->childCount();
}

int DomModel::columnCount(const QModelIndex &) const
{
    return m_columnCount;
}

QVariant DomModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::DisplayRole)
        return itemAt(index)->data(index.column());
    if (role == Qt::FontRole && index.column() == 5) {
        QFont font;
        font.setWeight(75);
        return font;
    }
    return QVariant();
}

bool DomModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole)
        return false;
    DomModelItem *item = itemAt(index);
    bool changed = false;
    if (!item->setColumnValue(index.column(), value.toString(), &changed))
        return false;
    // For a column that cannot be written, setColumnValue returns true but leaves changed false,
    // so no position is recorded. updateLength has to come after setColumnValue, since it reads
    // the tag, VR and text just stored.
    if (changed) {
        m_editedNodes.insert(dicomXmlNodePosition(item->node()));
        item->updateLength(m_codec);
        m_hasUnsavedEdits = true;
    }
    // The Length shown follows a new value, tag or VR.
    emit dataChanged(index.sibling(index.row(), 0), index.sibling(index.row(), m_columnCount - 1));
    return true;
}

QVariant DomModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Name");
    case 1:
        return tr("Tag");
    case 2:
        return tr("VR");
    case 3:
        return tr("VM");
    case 4:
        return tr("Length");
    case 5:
        return tr("Text");
    default:
        return QVariant();
    }
}

Qt::ItemFlags DomModel::flags(const QModelIndex &index) const
{
    // Empty cells can be neither selected nor enabled. No cell gets the editable flag, so views
    // open no editor of their own and new values arrive by calls to setData.
    if (!index.isValid() || itemAt(index)->data(index.column()).isEmpty())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// Collects the hits of one level before descending, so they come ahead of deeper ones. A row is
// reported once, by its first column, however many of its cells hold the text.
void DomModel::matchBelow(const QModelIndex &parent, const QString &text, Qt::CaseSensitivity cs,
                          QModelIndexList &found) const
{
    const int rows = rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < m_columnCount; ++column) {
            const QModelIndex cell = index(row, column, parent);
            if (cell.isValid() && itemAt(cell)->data(column).contains(text, cs)) {
                found << index(row, 0, parent);
                break;
            }
        }
    }
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = index(row, 0, parent);
        if (child.isValid())
            matchBelow(child, text, cs, found);
    }
}

// Here start is the parent to search below, not the first row to test as in Qt's base class; an
// invalid one searches the whole tree. The role and the hit limit are ignored. Case counts only
// when flags is exactly MatchCaseSensitive; combined with MatchWrap, for example, the search
// ignores case.
QModelIndexList DomModel::match(const QModelIndex &start, int, const QVariant &value, int,
                                Qt::MatchFlags flags) const
{
    const Qt::CaseSensitivity cs =
        flags == Qt::MatchFlags(Qt::MatchCaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QModelIndexList found;
    matchBelow(start, value.toString(), cs, found);
    return found;
}

QString DomModel::siblingHolding(const QModelIndex &index, const QString &tagText) const
{
    return index.isValid() ? itemAt(index)->siblingHolding(tagText) : QString();
}

bool DomModel::insertChildNode(int row, const QModelIndex &parent, ElementKind kind)
{
    DomModelItem *parentItem = itemAt(parent);
    // Checked before beginInsertRows, which already announces the new row to the views. Position
    // equal to childCount is allowed and appends.
    if (row < 0 || row > parentItem->childCount() || parentItem->node().isText()
        || (kind != Element && kind != Sequence && kind != Item))
        return false;
    beginInsertRows(parent, row, row);
    const bool inserted = parentItem->insertChild(row, kind);
    endInsertRows();
    if (inserted)
        m_modified = m_hasUnsavedEdits = true;
    return inserted;
}

bool DomModel::removeChildNode(int row, const QModelIndex &parent)
{
    DomModelItem *parentItem = itemAt(parent);
    if (row < 0 || row >= parentItem->childCount())
        return false;
    // Views must let go of their indexes while the item still exists, because removeChild deletes
    // it with everything below it.
    beginRemoveRows(parent, row, row);
    const bool removed = parentItem->removeChild(row);
    endRemoveRows();
    if (removed)
        m_modified = m_hasUnsavedEdits = true;
    return removed;
}

// Walks the saved elements and the shown rows together; rows before `row` already match. With rows
// A, B, C and saved tags A, C, D, A is kept, B is removed so that C moves up to row 1, and D is
// inserted at row 2. Rows are kept only where both sides have the same order: rows A, B against
// saved B, A drop A and insert it again with a new node.
void DomModel::showMetaHeader(const QDomElement &rendered)
{
    const QModelIndex fileFormat = index(1, 0);
    const QModelIndex meta = index(0, 0, fileFormat);
    // elementKindOf gives None for an invalid index, so a tree without a meta header in this place
    // is left unchanged.
    if (rendered.tagName() != QLatin1String("meta-header") || elementKindOf(meta) != MetaHeader)
        return;
    DomModelItem *metaItem = itemAt(meta);
    QDomElement metaNode = metaItem->node().toElement();
    for (const QString &name : {QStringLiteral("xfer"), QStringLiteral("name")})
        metaNode.setAttribute(name, rendered.attribute(name));
    emit dataChanged(meta, meta.sibling(meta.row(), m_columnCount - 1));

    const auto rowOfTag = [&](const QString &tag, int from) {
        for (int row = from; row < metaItem->childCount(); ++row)
            if (metaItem->child(row)->attribute(QStringLiteral("tag")) == tag)
                return row;
        return -1;
    };
    int row = 0;
    for (QDomElement saved = rendered.firstChildElement(); !saved.isNull(); saved = saved.nextSiblingElement(), ++row) {
        const QString tag = saved.attribute(QStringLiteral("tag"));
        const int at = rowOfTag(tag, row);
        // Rows before it hold tags the save did not write.
        if (at > row) {
            beginRemoveRows(meta, row, at - 1);
            // The same row is removed each time, because the rows after it move up.
            for (int removed = row; removed < at; ++removed)
                metaItem->removeChild(row);
            endRemoveRows();
        } else if (at < 0) {
            beginInsertRows(meta, row, row);
            metaItem->insertChild(row, Element);
            endInsertRows();
        }
        DomModelItem *item = metaItem->child(row);
        QDomElement node = item->node().toElement();
        const QDomNamedNodeMap attributes = saved.attributes();
        for (int i = 0; i < attributes.count(); ++i)
            node.setAttribute(attributes.item(i).nodeName(), attributes.item(i).nodeValue());
        const QString text = saved.text();
        // Writes to the item and not through setData, so these rows do not count as the user's
        // edits, though dataChanged still sets m_modified. An empty text creates no text node
        // where there was none.
        if (!node.firstChild().isNull() && node.firstChild().isText())
            node.firstChild().toText().setData(text);
        else if (!text.isEmpty())
            item->setColumnValue(5, text);
        emit dataChanged(index(row, 0, meta), index(row, m_columnCount - 1, meta));
    }
    // Rows after the last the save wrote go.
    if (row < metaItem->childCount()) {
        beginRemoveRows(meta, row, metaItem->childCount() - 1);
        while (metaItem->childCount() > row)
            metaItem->removeChild(row);
        endRemoveRows();
    }
}

QString DomModel::toXmlText() const
{
    return m_document.toString(1);
}

bool DomModel::isEdited(const QDomNode &node) const
{
    const DicomXmlNodePosition position = dicomXmlNodePosition(node);
    // A negative first part means the node has no usable position, so it is reported as not edited
    // whatever the set holds.
    return position.first >= 0 && m_editedNodes.contains(position);
}

void DomModel::modelChanged()
{
    m_modified = true;
}

void DomModel::modelSaved()
{
    // m_editedNodes is kept on purpose: a later save must still build these nodes from the XML, or
    // it would copy their loaded values over the edits.
    m_modified = false;
    m_hasUnsavedEdits = false;
}
