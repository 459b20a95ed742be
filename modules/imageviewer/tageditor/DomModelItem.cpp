/*
 * Wraps one DOM node as a row of the tag tree, reading its columns from attributes and text and
 * writing edits back to the same node. Child items are made on first request and owned by their
 * parent. Inserting or removing a child changes the DOM first, then the item list, then the row
 * numbers, so a refused DOM change leaves the list as it was. Typed tags are parsed to numbers,
 * from which DCMTK's dictionary gives VR and name. After an edit, updateLength has DCMTK build the
 * element to count its bytes.
 */
#include "DomModelItem.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QTextCodec>

#include <memory>


namespace {

ElementKind kindOfName(const QString &name)
{
    if (name == QLatin1String("meta-header"))
        return MetaHeader;
    if (name == QLatin1String("data-set"))
        return DataSet;
    if (name == QLatin1String("element"))
        return Element;
    if (name == QLatin1String("sequence"))
        return Sequence;
    if (name == QLatin1String("item"))
        return Item;
    return Other;
}

// Only these three kinds can be created by the user; the null result for others makes insertChild
// refuse them.
const char *nodeNameOfKind(ElementKind kind)
{
    switch (kind) {
    case Element:
        return "element";
    case Sequence:
        return "sequence";
    case Item:
        return "item";
    default:
        return nullptr;
    }
}

// One part of a typed tag: one to four hexadecimal digits, spaces around
// them allowed. A longer number is no 16-bit part: cut to 16 bits,
// "0010,11030" would be taken as (0010,1030), another element.
bool parseTagPart(const QString &text, unsigned &part)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 4)
        return false;
    bool ok = false;
    part = digits.toUInt(&ok, 16);
    // The sign is tested separately because toUInt can accept a leading one as part of the number.
    return ok && !digits.startsWith(QLatin1Char('+')) && !digits.startsWith(QLatin1Char('-'));
}

// Group and element of a typed tag: exactly two comma-separated parts.
bool parseTagText(const QString &text, unsigned &group, unsigned &element)
{
    // "0010,0010" gives 0x0010 twice. With brackets, "(0010,0010)" is refused, since "(0010" has
    // five characters. On failure the outputs may be partly set, so callers use them only after a
    // true result.
    const QStringList parts = text.split(QLatin1Char(','));
    return parts.size() == 2 && parseTagPart(parts[0], group) && parseTagPart(parts[1], element);
}

} // namespace

ElementKind elementKindOfNode(const QDomNode &node)
{
    if (node.isText())
        return Text;
    if (node.isElement())
        return kindOfName(node.toElement().tagName());
    return Other;
}

// Compares numbers and not spelling, so "10,10" and "0010,0010" name the same tag. Text that is no
// tag names none.
bool tagTextNames(const QString &text, quint16 group, quint16 element)
{
    unsigned typedGroup = 0;
    unsigned typedElement = 0;
    return parseTagText(text, typedGroup, typedElement) && typedGroup == group && typedElement == element;
}

ElementKind elementKindOf(const QModelIndex &index)
{
    if (!index.isValid() || !index.internalPointer())
        return None;
    // The cast relies on the index coming from a DomModel, whose indexes carry DomModelItem
    // pointers.
    return elementKindOfNode(static_cast<DomModelItem *>(index.internalPointer())->node());
}

DomModelItem::DomModelItem(const QDomNode &node, int row, DomModelItem *parent)
    : m_node(node), m_parent(parent), m_row(row),
      m_kind(node.isText() ? Text : kindOfName(node.nodeName()))
{
}

DomModelItem::~DomModelItem()
{
    qDeleteAll(m_children);
}

// Builds the child items once, on first need, so opening a large file does not wrap every node. In
// a mixed list each child node gets an item, whatever its kind, because insertChild uses a
// position in m_children as the position in the DOM's child list.
void DomModelItem::listChildren()
{
    if (m_childrenListed)
        return;
    m_childrenListed = true;
    const QDomNode first = m_node.firstChild();
    // A single text child is the node's value, shown in the Text column.
    if (first.isText() && first.nextSibling().isNull())
        return;
    int row = 0;
    for (QDomNode child = first; !child.isNull(); child = child.nextSibling())
        m_children.append(new DomModelItem(child, row++, this));
}

// Must run after each change to m_children: DomModel::parent builds indexes from these row
// numbers, and stale ones would point at the wrong row.
void DomModelItem::renumberChildren()
{
    for (int i = 0; i < m_children.size(); ++i)
        m_children[i]->m_row = i;
}

DomModelItem *DomModelItem::child(int position)
{
    listChildren();
    return position >= 0 && position < m_children.size() ? m_children.at(position) : nullptr;
}

int DomModelItem::childCount()
{
    listChildren();
    return m_children.size();
}

// A null string means the attribute is absent, which callers test with isNull. Nodes that are not
// elements have no attributes and give null too.
QString DomModelItem::attribute(const QString &name) const
{
    const QDomNamedNodeMap attributes = m_node.attributes();
    const QDomNode attributeNode = attributes.namedItem(name);
    return attributeNode.isNull() ? QString() : attributeNode.nodeValue();
}

QString DomModelItem::displayName() const
{
    const QString name = attribute(QStringLiteral("name"));
    if (name.isNull())
        return m_node.nodeName();
    // For these two kinds the name attribute is shown as the transfer syntax: a data-set named X
    // reads "data-set (xfer: X)".
    if (m_kind == MetaHeader || m_kind == DataSet)
        return m_node.nodeName() + QStringLiteral(" (xfer: ") + name + QLatin1Char(')');
    return name;
}

QString DomModelItem::valueText() const
{
    // The mere presence of the attribute hides the value, whatever it says. This placeholder is
    // not the element's value, so code that needs the real text has to test for the attribute
    // first, as updateLength does.
    if (!attribute(QStringLiteral("binary")).isNull())
        return QStringLiteral("Bynary content. Hidden.");
    const QDomNode first = m_node.firstChild();
    if (first.isText())
        return first.nodeValue();
    return m_node.nodeValue();
}

QString DomModelItem::data(int column) const
{
    switch (column) {
    case 0:
        return displayName();
    case 1:
        return attribute(QStringLiteral("tag"));
    case 2:
        return attribute(QStringLiteral("vr"));
    case 3:
        return attribute(QStringLiteral("vm"));
    case 4:
        return attribute(QStringLiteral("len"));
    case 5:
        return valueText();
    default:
        return QString();
    }
}

bool DomModelItem::insertChild(int position, ElementKind kind)
{
    listChildren();
    const char *name = nodeNameOfKind(kind);
    if (!name || position < 0 || position > m_children.size() || m_node.isText())
        return false;
    QDomDocument document = m_node.ownerDocument();
    // The root item wraps the document node, which is itself the document to create the element
    // in.
    if (m_node.isDocument())
        document = m_node.toDocument();
    const QDomElement created = document.createElement(QString::fromLatin1(name));
    const QDomNodeList nodes = m_node.childNodes();
    const QDomNode inserted = position < nodes.count()
                                  ? m_node.insertBefore(created, nodes.at(position))
                                  : m_node.appendChild(created);
    if (inserted.isNull())
        return false;
    // The item is added only once the DOM has accepted the node, which keeps list and DOM in step.
    m_children.insert(position, new DomModelItem(inserted, position, this));
    renumberChildren();
    return true;
}

bool DomModelItem::removeChild(int position)
{
    listChildren();
    if (position < 0 || position >= m_children.size())
        return false;
    const QDomNode removed = m_node.removeChild(m_children.at(position)->node());
    if (removed.isNull())
        return false;
    // Deletes the item's whole subtree, so no index to it may be used afterwards.
    delete m_children.takeAt(position);
    renumberChildren();
    return true;
}

// Looks only among the children of the same parent, so the same tag inside another item is no
// clash. The node itself is skipped, so retyping its own tag reports nothing. Typing "10,10"
// beside a PatientName returns "PatientName (0010,0010)".
QString DomModelItem::siblingHolding(const QString &tagText) const
{
    unsigned group = 0;
    unsigned element = 0;
    if (!parseTagText(tagText, group, element))
        return QString();
    for (QDomElement sibling = m_node.parentNode().firstChildElement(); !sibling.isNull();
         sibling = sibling.nextSiblingElement()) {
        const ElementKind kind = kindOfName(sibling.tagName());
        if (sibling == m_node || (kind != Element && kind != Sequence))
            continue;
        const QString held = sibling.attribute(QStringLiteral("tag"));
        if (tagTextNames(held, quint16(group), quint16(element)))
            return sibling.attribute(QStringLiteral("name")) + QStringLiteral(" (") + held + QLatin1Char(')');
    }
    return QString();
}

// Returns false only for a tag that cannot be parsed. A column or node that takes no value returns
// true with changed left false. changed tells that something was written, not that the new value
// differs from the old.
bool DomModelItem::setColumnValue(int column, const QString &value, bool *changed)
{
    if (changed)
        *changed = false;
    if (!m_node.isElement())
        return true;
    QDomElement element = m_node.toElement();
    switch (column) {
    case 1: {
        unsigned group = 0;
        unsigned elementNumber = 0;
        if (!parseTagText(value, group, elementNumber))
            return false;
        DcmTag tag(Uint16(group & 0xffff), Uint16(elementNumber & 0xffff));
        element.setAttribute(QStringLiteral("tag"), value);
        // A tag the dictionary does not know keeps the VR it had, while its name is replaced in
        // any case. Typing "0010,0010" sets VR PN and name PatientName.
        if (tag.getEVR() != EVR_UNKNOWN)
            element.setAttribute(QStringLiteral("vr"), QString::fromLatin1(tag.getVRName()));
        element.setAttribute(QStringLiteral("name"), QString::fromLatin1(tag.getTagName()));
        break;
    }
    case 2:
        element.setAttribute(QStringLiteral("vr"), value);
        break;
    case 5: {
        if (!m_node.hasChildNodes()) {
            m_node.appendChild(m_node.ownerDocument().createTextNode(QString()));
            // If the list was already built, the text node needs an item to match the DOM;
            // otherwise listChildren later treats it as the node's value. Either way
            // DomModel::rowCount shows no row for it.
            if (m_childrenListed) {
                m_children.insert(0, new DomModelItem(m_node.firstChild(), 0, this));
                renumberChildren();
            }
        }
        QDomText text = m_node.firstChild().toText();
        // The first child is no text, as in a sequence holding items, so there is no value to
        // replace.
        if (text.isNull())
            return true;
        text.setData(value);
        break;
    }
    default:
        return true;
    }
    if (changed)
        *changed = true;
    return true;
}

void DomModelItem::updateLength(QTextCodec *codec)
{
    // Sequences and items keep the length they have, as do binary values, whose bytes are not in
    // the text.
    if (m_kind != Element || !m_node.isElement() || !attribute(QStringLiteral("binary")).isNull())
        return;
    unsigned group = 0;
    unsigned number = 0;
    if (!parseTagText(attribute(QStringLiteral("tag")), group, number))
        return;
    DcmTag tag(Uint16(group & 0xffff), Uint16(number & 0xffff));
    const DcmVR vr(attribute(QStringLiteral("vr")).toLatin1().constData());
    // An unrecognised VR leaves the one the dictionary gave the tag.
    if (vr.getEVR() != EVR_UNKNOWN && vr.getEVR() != EVR_UNKNOWN2B)
        tag.setVR(vr);
    // The element DCMTK writes for the text, padding included, as the save makes it.
    DcmElement *created = nullptr;
    if (DcmItem::newDicomElementWithVR(created, tag).bad() || !created)
        return;
    std::unique_ptr<DcmElement> element(created);
    const QString text = valueText();
    // Lengths count encoded bytes, not characters, so the codec matters for text beyond ASCII;
    // without one UTF-8 is assumed.
    const QByteArray bytes = codec ? codec->fromUnicode(text) : text.toUtf8();
    // Empty text skips putString and gives length 0. Text the VR cannot take leaves the old length
    // in place.
    if (!bytes.isEmpty() && element->putString(bytes.constData(), Uint32(bytes.size())).bad())
        return;
    // The VR decides the count: "ABC" as PN gives 4 with its padding, while "512" as US gives 2,
    // the size of one 16-bit number.
    m_node.toElement().setAttribute(QStringLiteral("len"),
                                    QString::number(element->getLength(EXS_LittleEndianExplicit)));
}
