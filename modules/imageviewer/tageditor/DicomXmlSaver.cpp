/*
 * Turns the edited DOM back into a DCMTK file and writes it over the path it was given. A save
 * first writes the DOM out as text for the schema check, then builds the meta header and the data
 * set by recursion through items and sequences, and last writes the result. Elements the user left
 * alone are cloned from the loaded file; edited ones are rebuilt from their tag, VR and text,
 * taking over the loaded value where it still applies. The steps report failure by returning false
 * with the reason in m_errorText, and the controller can stop the work between nodes.
 */
#include "DicomXmlSaver.h"

#include "DcmtkGuard.h"
#include "DicomSaveStop.h"
#include "DicomWriter.h"
#include "MethodController.h"
#include "TagEditorSchema.h"

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QTextCodec>
#include <QTextEncoder>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>

namespace {

QString tagOf(const QDomElement &element)
{
    return element.attribute(QStringLiteral("tag"));
}

// Whether a sequence below `item` has a tag the data dictionary does not
// know. Read back in implicit VR, such a sequence is only recognised by its
// undefined length. Walked from child to child: a lookup by position walks
// each list from its head.
bool holdsUnknownSequence(DcmItem *item)
{
    for (DcmObject *child = item->nextInContainer(nullptr); child; child = item->nextInContainer(child)) {
        auto *sequence = dynamic_cast<DcmSequenceOfItems *>(child);
        if (!sequence || sequence->getTag() == DCM_PixelData)
            continue;
        // A tag built from group and element alone takes its VR from the dictionary. The
        // sequence's own tag may carry the VR it was read with, which would hide that the
        // dictionary has no entry for it.
        const DcmTagKey key = sequence->getTag();
        if (DcmTag(key.getGroup(), key.getElement()).getEVR() != EVR_SQ)
            return true;
        for (DcmObject *entry = sequence->nextInContainer(nullptr); entry;
             entry = sequence->nextInContainer(entry)) {
            auto *nested = dynamic_cast<DcmItem *>(entry);
            if (nested && holdsUnknownSequence(nested))
                return true;
        }
    }
    return false;
}

// The text the rendering gave a loaded element, decoded as the DOM holds it.
bool renderedText(DcmElement *element, QTextCodec *codec, QString &text)
{
    std::ostringstream stream;
    stream << "<?xml version=\"1.0\" encoding=\"" << codec->name().constData() << "\"?>\n";
    if (!DcmtkGuard::run("writeXML", QStringLiteral("tag editor element"), false, [&] {
            element->writeXML(stream, 0);
            return true;
        }))
        return false;
    std::string xml = stream.str();
    // A NUL, such as one padding a value to even length, is no XML character and would make the
    // parse below fail.
    xml.erase(std::remove(xml.begin(), xml.end(), '\0'), xml.end());
    QDomDocument dom;
    if (!dom.setContent(QByteArray::fromStdString(xml), false))
        return false;
    text = dom.documentElement().text();
    return true;
}

// Copies the loaded value into an element rebuilt for a new tag or VR.
// Strings keep their bytes, which need not be valid in the document's codec;
// floating-point values keep the bits their printed text would round.
// False where the value must be parsed from the text instead.
bool copyLoadedValue(DcmElement *created, DcmElement *original)
{
    // Two byte string classes need not be the same: a value may move from LO to SH, for instance.
    // The kinds handled further down must match exactly.
    if (dynamic_cast<DcmByteString *>(created) && dynamic_cast<DcmByteString *>(original)) {
        char *value = nullptr;
        Uint32 length = 0;
        if (original->getString(value, length).bad())
            return false;
        // An empty element can give a null pointer, which becomes an empty string of length 0.
        return created->putString(value ? value : "", value ? length : 0).good();
    }
    if (created->ident() != original->ident())
        return false;
    switch (created->ident()) {
    case EVR_FL:
    case EVR_OF: {
        Float32 *values = nullptr;
        // getLength counts bytes while putFloat32Array wants values: 12 bytes are 3 floats.
        const unsigned long count = original->getLength() / sizeof(Float32);
        return original->getFloat32Array(values).good() && values
               && created->putFloat32Array(values, count).good();
    }
    case EVR_FD:
    case EVR_OD: {
        Float64 *values = nullptr;
        const unsigned long count = original->getLength() / sizeof(Float64);
        return original->getFloat64Array(values).good() && values
               && created->putFloat64Array(values, count).good();
    }
    default:
        return false;
    }
}

// Writes a DOM's nodes as XML text in a codec, a piece at a time.
class StructureWriter
{
public:
    explicit StructureWriter(QTextCodec *codec)
        : m_encoder((codec ? codec : QTextCodec::codecForName("UTF-8"))->makeEncoder())
    {
    }

    // Writes a node's start. An element without children is closed here as "<a/>", so close() must
    // be called only for elements that have children.
    void open(const QDomNode &node)
    {
        switch (node.nodeType()) {
        case QDomNode::ElementNode: {
            const QDomElement element = node.toElement();
            m_pending += QLatin1Char('<') + element.tagName();
            const QDomNamedNodeMap attributes = element.attributes();
            for (int at = 0; at < attributes.count(); ++at) {
                const QDomAttr attribute = attributes.item(at).toAttr();
                m_pending += QLatin1Char(' ') + attribute.name() + QStringLiteral("=\"");
                escape(attribute.value(), true);
                m_pending += QLatin1Char('"');
            }
            // No line break follows the ">" of an element with children, because it would become
            // part of the element's text.
            m_pending += element.hasChildNodes() ? QStringLiteral(">") : QStringLiteral("/>\n");
            break;
        }
        case QDomNode::TextNode:
            escape(node.toText().data(), false);
            break;
        case QDomNode::CDATASectionNode:
            m_pending += QStringLiteral("<![CDATA[") + blanked(node.toCDATASection().data()) + QStringLiteral("]]>");
            break;
        case QDomNode::ProcessingInstructionNode: {
            const QDomProcessingInstruction instruction = node.toProcessingInstruction();
            m_pending += QStringLiteral("<?") + instruction.target() + QLatin1Char(' ') + instruction.data()
                         + QStringLiteral("?>\n");
            break;
        }
        default:
            // Comments and the document type say nothing of the structure.
            break;
        }
    }

    void close(const QDomElement &element) { m_pending += QStringLiteral("</") + element.tagName() + QStringLiteral(">\n"); }

    void flush()
    {
        m_text += m_encoder->fromUnicode(m_pending);
        m_pending.clear();
    }

    QByteArray take() { return std::move(m_text); }

private:
    // Replaces one character by one blank, so lengths stay the same: ESC (0x1b) becomes a space,
    // while tab, line feed and carriage return pass.
    static QChar shown(QChar c)
    {
        const ushort code = c.unicode();
        return code < 0x20 && code != '\t' && code != '\n' && code != '\r' ? QLatin1Char(' ') : c;
    }
    static QString blanked(QString text)
    {
        for (QChar &c : text)
            c = shown(c);
        return text;
    }

    // A parser turns raw tabs and line breaks in an attribute into spaces, and a raw carriage
    // return anywhere into a line feed; character references keep them. Quotes need escaping only
    // inside attributes: a"b becomes a&quot;b there and stays a"b in text.
    void escape(const QString &text, bool inAttribute)
    {
        for (const QChar c : text) {
            switch (c.unicode()) {
            case '<': m_pending += QStringLiteral("&lt;"); break;
            case '>': m_pending += QStringLiteral("&gt;"); break;
            case '&': m_pending += QStringLiteral("&amp;"); break;
            case '"':
                m_pending += inAttribute ? QStringLiteral("&quot;") : QStringLiteral("\"");
                break;
            case '\n': m_pending += inAttribute ? QStringLiteral("&#xa;") : QStringLiteral("\n"); break;
            case '\r': m_pending += QStringLiteral("&#xd;"); break;
            case '\t': m_pending += inAttribute ? QStringLiteral("&#x9;") : QStringLiteral("\t"); break;
            default: m_pending += shown(c); break;
            }
        }
    }

    std::unique_ptr<QTextEncoder> m_encoder;
    QString m_pending;
    QByteArray m_text;
};

} // namespace

// m_dom is a second handle on the document's own tree, not a copy, and the resolver keeps a
// reference to the document's file format. The document must therefore outlive the saver.
DicomXmlSaver::DicomXmlSaver(DicomXmlDocument &document,
                             const QSet<DicomXmlNodePosition> &editedNodes,
                             const QString &filePath)
    : m_document(document), m_resolver(document.fileFormat()), m_editedNodes(editedNodes),
      m_dom(document.dom()), m_filePath(filePath), m_codec(document.codec())
{
}

// Runs the whole save: completeness check, build, write. The new file format is local, so a
// failure or stop before writeFile leaves both the loaded document and the file on disk as they
// were.
bool DicomXmlSaver::saveTagEditorDocument()
{
    // A DOM that holds only part of the file would silently cut the saved
    // file short.
    if (!m_document.ok() || !m_document.parsedCompletely() || !m_document.linksComplete()) {
        m_errorText = QStringLiteral("Xml document is incomplete");
        return false;
    }
    // The rendered elements, sequences and items: what is built, about.
    m_nodesToBuild = qMax(1, m_document.links().size() - 2);
    if (m_controller)
        m_controller->notifyTotalCount(0, QStringLiteral("Checking the document..."));
    DcmFileFormat fileFormat;
    E_TransferSyntax transferSyntax = EXS_Unknown;
    // Values parsed from the edited text go through DCMTK's own parsers.
    bool raised = true;
    bool ranOut = false;
    const bool built = DcmtkGuard::run("saveFile", m_filePath, false, [&] {
        try {
            const bool converted = domDocumentToDicom(fileFormat, transferSyntax);
            raised = false;
            return converted;
        } catch (const std::bad_alloc &) {
            // Noted inside the guarded call and thrown again outside it, since the guard would
            // otherwise report it like any other exception.
            ranOut = true;
            return false;
        }
    });
    // Memory running out is no fault of the document: the caller says so.
    if (ranOut)
        throw std::bad_alloc();
    if (!built) {
        if (raised)
            m_errorText = QStringLiteral("Can't write dcm file ") + m_filePath;
        return false;
    }
    if (stopRequested())
        return false;
    if (m_controller)
        m_controller->notifyTotalCount(0, QStringLiteral("Writing the file..."));
    return writeFile(fileFormat, transferSyntax);
}

// Counts one node and tells whether the build may go on; false means the user stopped it. With 120
// nodes to build, the 30th gives 25 percent. Nodes added in the editor can push the count past the
// total, hence the cap at 100, and the controller hears only changes of the whole percentage.
bool DicomXmlSaver::built()
{
    ++m_nodesBuilt;
    if (!m_controller)
        return true;
    if (stopRequested())
        return false;
    const int percent = int(qMin<qint64>(100, m_nodesBuilt * 100 / m_nodesToBuild));
    if (percent != m_percent) {
        m_percent = percent;
        m_controller->notifyCurrentStep(percent);
    }
    return true;
}

bool DicomXmlSaver::writeFile(DcmFileFormat &fileFormat, E_TransferSyntax transferSyntax)
{
    // The choice holds for the whole file. Explicit VR syntaxes write each sequence's VR, so they
    // keep explicit lengths and the walk through the data set is skipped.
    const E_EncodingType lengths =
        DcmXfer(transferSyntax).isImplicitVR() && holdsUnknownSequence(fileFormat.getDataset())
            ? EET_UndefinedLength
            : EET_ExplicitLength;
    // A stop is heard while the new content is written beside the file;
    // once it is whole, the file is replaced whatever comes.
    std::function<bool()> stopped;
    if (m_controller)
        stopped = [controller = m_controller] { return controller->isStopped(); };
    const OFCondition status =
        DicomSave::saveFileUnlessStopped(&fileFormat, m_filePath, transferSyntax, lengths, stopped);
    // Tested before bad() so that a stop is reported as a cancelled save and not as a write error.
    // stopRequested() is called here for the flag and text it sets.
    if (status == DicomSave::stoppedCondition()) {
        stopRequested();
        return false;
    }
    if (status.bad()) {
        m_errorText = QStringLiteral("Can't write dcm file ") + m_filePath;
        m_reason = QString::fromUtf8(status.text());
        return false;
    }
    // Copied after the write, when DCMTK has filled in the header's fields, and because
    // `fileFormat` ends with saveTagEditorDocument while the shown rows still need the header.
    m_savedMetaHeader = std::make_shared<const DcmMetaInfo>(*fileFormat.getMetaInfo());
    return true;
}

// Checks the DOM as it stands now, edits included, before anything is built. The stop callback
// stays empty without a controller.
bool DicomXmlSaver::validateTagEditorXml()
{
    QByteArray text;
    if (!structureText(text))
        return false;
    std::function<bool()> stopped;
    if (m_controller)
        stopped = [controller = m_controller] { return controller->isStopped(); };
    switch (TagEditorSchema::check(QStringLiteral("dcm2xml.xsd"), text, stopped)) {
    case TagEditorSchema::Result::Stopped:
        stopRequested();
        return false;
    case TagEditorSchema::Result::SchemaUnreadable:
        m_errorText = QStringLiteral("Can't open validation schema dcm2xml.dtd");
        return false;
    case TagEditorSchema::Result::SchemaInvalid:
        m_errorText = QStringLiteral("Schema dcm2xml.dtd isn't valid");
        return false;
    case TagEditorSchema::Result::DocumentInvalid:
        m_errorText = QStringLiteral("Xml document isn't valid");
        return false;
    case TagEditorSchema::Result::Valid:
        break;
    }
    return true;
}

// Walks the tree in document order with a loop instead of recursion, so deep nesting costs no
// stack. For <a><b/>x</a> it opens a, steps down to b, writes <b/>, moves on to the text x, finds
// no sibling, climbs to a and closes it. `text` is set only when the walk finishes.
bool DicomXmlSaver::structureText(QByteArray &text)
{
    // The schema checks the structure only. Control characters that DCMTK
    // passes through from the values (the escape sequences of code
    // extensions) are no XML characters, so they are blanked here; the
    // text is encoded as its declaration says. Written here rather than by
    // Qt, whose writer cannot be stopped: a large file's text takes seconds.
    StructureWriter writer(m_codec);
    qint64 nodes = 0;
    QDomNode node = m_dom.firstChild();
    while (!node.isNull()) {
        // The mask works as a remainder only while StopLookInterval is a power of two: an interval
        // of 256 would look at nodes 256, 512 and so on. Flushing here also keeps the pending
        // Unicode text small.
        if ((++nodes & (StopLookInterval - 1)) == 0) {
            writer.flush();
            if (stopRequested())
                return false;
        }
        writer.open(node);
        if (node.isElement() && node.hasChildNodes()) {
            node = node.firstChild();
            continue;
        }
        // Climbs until an ancestor has a next sibling, closing each element it leaves. Only
        // elements with children are reached this way, so each close matches an open tag. Reaching
        // the document ends the walk.
        for (;;) {
            const QDomNode next = node.nextSibling();
            if (!next.isNull()) {
                node = next;
                break;
            }
            node = node.parentNode();
            if (node.isNull() || node.isDocument()) {
                node = QDomNode();
                break;
            }
            writer.close(node.toElement());
        }
    }
    writer.flush();
    if (stopRequested())
        return false;
    text = writer.take();
    return true;
}

// More than a query: when the controller has stopped, it also records the stop and sets the error
// text. Callers that return false after it need to add nothing. Without a controller it answers
// false.
bool DicomXmlSaver::stopRequested()
{
    if (!m_controller || !m_controller->isStopped())
        return false;
    m_stopped = true;
    m_errorText = QStringLiteral("The save was cancelled");
    return true;
}

// The schema check comes first because the build relies on the structure: the meta header must be
// the root's first child node and the data set its second, as both are taken by position.
bool DicomXmlSaver::domDocumentToDicom(DcmFileFormat &fileFormat, E_TransferSyntax &transferSyntax)
{
    if (!validateTagEditorXml())
        return false;
    if (m_controller)
        m_controller->notifyTotalCount(100, QStringLiteral("Building the file of %1 elements and items...")
                                                .arg(m_nodesToBuild));
    const QDomElement root = m_dom.documentElement();
    if (root.tagName() != QLatin1String("file-format"))
        return true;

    if (!convertMetaHeader(fileFormat.getMetaInfo(), root.firstChild().toElement())) {
        m_errorText = QStringLiteral("Incorrect Meta-Header");
        return false;
    }
    const QDomElement dataSet = root.firstChild().nextSibling().toElement();
    // Without the attribute, the transfer syntax stays as the caller set it, EXS_Unknown.
    if (dataSet.hasAttribute(QStringLiteral("xfer")))
        transferSyntax = DcmXfer(dataSet.attribute(QStringLiteral("xfer")).toLatin1().constData()).getXfer();
    if (!convertItemContent(fileFormat.getDataset(), dataSet)) {
        m_errorText += QStringLiteral(". Incorrect Dataset");
        return false;
    }
    return true;
}

// A missing header arrives as a null element with an empty tag name, so it fails the same test as
// a wrong one.
bool DicomXmlSaver::convertMetaHeader(DcmMetaInfo *metaInfo, const QDomElement &element)
{
    if (element.tagName() != QLatin1String("meta-header"))
        return false;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        if (child.tagName() == QLatin1String("element") && !convertXmlElement(metaInfo, child))
            return false;
    return true;
}

// Fills an item from the children of its node and, through convertSequence and
// convertSequenceItems, comes back here for each nested item. Children of other names are skipped
// without an error. built() is asked first, so a stop ends the work before the next node is
// converted.
bool DicomXmlSaver::convertItemContent(DcmItem *item, const QDomElement &element)
{
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString name = child.tagName();
        if (name == QLatin1String("element")) {
            if (!built() || !convertXmlElement(item, child))
                return false;
        } else if (name == QLatin1String("sequence")) {
            if (!built() || !convertSequence(item, child))
                return false;
        }
    }
    return true;
}

// Creates the sequence in one of three ways, inserts it, then fills it from the DOM. An untouched
// sequence is not cloned, since a clone would bring the loaded items along beside those built from
// the DOM, and edits or removals below it would be lost.
bool DicomXmlSaver::convertSequence(DcmItem *item, const QDomElement &element)
{
    DcmObject *original = untouchedOriginal(element);
    auto *originalSequence = dynamic_cast<DcmSequenceOfItems *>(original);
    DcmElement *created = nullptr;
    if (original && !originalSequence) {
        // Encapsulated pixel data: its fragments are not in the XML, so the
        // loaded element is kept whole.
        created = dynamic_cast<DcmElement *>(original->clone());
    } else if (originalSequence) {
        created = new DcmSequenceOfItems(originalSequence->getTag());
    } else if (!createElementFromXml(created, element)) {
        return false;
    }
    if (!created) {
        m_errorText = QStringLiteral("Can't create sequence ") + tagOf(element);
        return false;
    }
    auto *sequence = dynamic_cast<DcmSequenceOfItems *>(created);
    // The one non-sequence allowed here is the clone of an untouched loaded element; an edited
    // node must have yielded a real sequence.
    if (!sequence && !(original && !originalSequence)) {
        // Items must never be added to an element of another class.
        delete created;
        m_errorText = QStringLiteral("Not a sequence ") + tagOf(element);
        return false;
    }
    // After a good insert the item owns the element, so it is deleted here only on failure. OFTrue
    // lets a later element with the same tag replace an earlier one. Inserting before the items
    // are built means a failure further down needs no cleanup.
    if (item->insert(created, OFTrue, OFFalse).bad()) {
        delete created;
        m_errorText = QStringLiteral("Can't insert sequence ") + tagOf(element);
        return false;
    }
    return !sequence || convertSequenceItems(sequence, element);
}

bool DicomXmlSaver::convertSequenceItems(DcmSequenceOfItems *sequence, const QDomElement &element)
{
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() != QLatin1String("item"))
            continue;
        if (!built())
            return false;
        // Appended while still empty, so that the sequence owns it and frees it should its content
        // fail to convert.
        auto *item = new DcmItem();
        if (sequence->append(item).bad()) {
            delete item;
            m_errorText = QStringLiteral("Can't add item to ") + tagOf(element);
            return false;
        }
        if (!convertItemContent(item, child))
            return false;
    }
    return true;
}

// An untouched element is cloned, which keeps its value without a trip through text. For a rebuilt
// one the order matters: the loaded value is tried first, then the text is parsed, and
// keepBinaryValue last fills what setElementValueFromXml passed over as binary.
bool DicomXmlSaver::convertXmlElement(DcmItem *item, const QDomElement &element)
{
    DcmElement *created = nullptr;
    if (DcmObject *original = untouchedOriginal(element)) {
        created = dynamic_cast<DcmElement *>(original->clone());
        if (!created) {
            m_errorText = QStringLiteral("Can't copy element ") + tagOf(element);
            return false;
        }
    } else {
        if (!createElementFromXml(created, element))
            return false;
        if (!keepLoadedText(created, element)
            && (!setElementValueFromXml(created, element) || !keepBinaryValue(created, element))) {
            delete created;
            return false;
        }
    }
    if (item->insert(created, OFTrue, OFFalse).bad()) {
        delete created;
        m_errorText = QStringLiteral("Can't insert element ") + tagOf(element);
        return false;
    }
    return true;
}

// On success the caller owns `created`; on failure it is null, so there is nothing to delete.
bool DicomXmlSaver::createElementFromXml(DcmElement *&created, const QDomElement &element)
{
    created = nullptr;
    unsigned group = 0;
    unsigned number = 0;
    const QByteArray tagText = tagOf(element).toLocal8Bit();
    // Both halves are read as hexadecimal: "7fe0,0010" gives group 0x7fe0 and element 0x0010.
    if (std::sscanf(tagText.constData(), "%x,%x", &group, &number) != 2) {
        m_errorText = QStringLiteral("Element without a tag");
        return false;
    }
    DcmTag tag(Uint16(group & 0xffff), Uint16(number & 0xffff));
    const DcmVR vr(element.attribute(QStringLiteral("vr")).toLatin1().constData());
    // A VR the node names takes precedence over the dictionary's. A missing or unrecognised one
    // leaves the VR the dictionary gave the tag.
    if (vr.getEVR() != EVR_UNKNOWN && vr.getEVR() != EVR_UNKNOWN2B)
        tag.setVR(vr);
    if (DcmItem::newDicomElementWithVR(created, tag).bad() || !created) {
        delete created;
        created = nullptr;
        m_errorText = QStringLiteral("Can't create element ") + tagOf(element);
        return false;
    }
    return true;
}

// Returns true without setting anything for hidden or base64 values, which keepBinaryValue
// supplies, for sequences, whose content is items, and for empty text, which leaves the new
// element empty.
bool DicomXmlSaver::setElementValueFromXml(DcmElement *element, const QDomElement &xmlElement)
{
    const QString binary = xmlElement.attribute(QStringLiteral("binary"));
    if (binary == QLatin1String("hidden") || binary == QLatin1String("base64"))
        return true;
    if (dynamic_cast<DcmSequenceOfItems *>(element))
        return true;
    const QString text = xmlElement.text();
    if (text.isEmpty())
        return true;
    // A character the file's codec cannot hold would otherwise be written
    // as "?"; a replacement character stands for bytes the codec could not
    // decode, which writing it would lose.
    if (!m_codec || !m_codec->canEncode(text) || text.contains(QChar::ReplacementCharacter)) {
        m_errorText = QStringLiteral("Can't encode the text of ") + tagOf(xmlElement);
        return false;
    }
    // The length passed on is in encoded bytes, not characters: "é" counts as 2 in UTF-8.
    const QByteArray bytes = m_codec->fromUnicode(text);
    if (element->putString(bytes.constData(), Uint32(bytes.size())).bad()) {
        m_errorText = QStringLiteral("Can't set the value of ") + tagOf(xmlElement);
        return false;
    }
    return true;
}

// False is no error here and sets no text; it tells convertXmlElement to take the value from the
// XML. The comparison is by content, so text that was changed and then typed back also keeps the
// loaded value.
bool DicomXmlSaver::keepLoadedText(DcmElement *created, const QDomElement &node)
{
    // Only the tag or VR of a node whose text is still what the rendering
    // showed was edited: its value is the loaded one, not its printed form.
    if (!m_codec || !node.attribute(QStringLiteral("binary")).isNull())
        return false;
    auto *original = dynamic_cast<DcmElement *>(loadedObject(node));
    QString shown;
    if (!original || dynamic_cast<DcmSequenceOfItems *>(original)
        || !renderedText(original, m_codec, shown) || shown != node.text())
        return false;
    return copyLoadedValue(created, original);
}

bool DicomXmlSaver::keepBinaryValue(DcmElement *created, const QDomElement &node)
{
    // A hidden binary value is not in the XML. When its tag or VR was
    // edited, the loaded bytes move to the rebuilt element; a value that
    // cannot move fails the save rather than being written empty.
    const QString binary = node.attribute(QStringLiteral("binary"));
    if (binary != QLatin1String("hidden") && binary != QLatin1String("base64"))
        return true;
    auto *original = dynamic_cast<DcmElement *>(loadedObject(node));
    // With no loaded value, or an empty one, there is nothing to lose, so the rebuilt element
    // stays empty and the save goes on.
    if (!original || original->getLength() == 0)
        return true;
    const Uint32 length = original->getLength();
    QByteArray bytes(int(length), '\0');
    OFCondition status = original->getPartialValue(bytes.data(), 0, length);
    if (status.good()) {
        switch (created->ident()) {
        case EVR_OB:
        case EVR_UN:
            status = created->putUint8Array(reinterpret_cast<const Uint8 *>(bytes.constData()), length);
            break;
        case EVR_OW:
        case EVR_PixelData:
            // The value is handed over as 16-bit words, so 6 bytes go in as 3 words while 5 bytes
            // are refused. Reading and putting both use the machine's byte order, so nothing is
            // swapped.
            status = length % 2 == 0
                         ? created->putUint16Array(reinterpret_cast<const Uint16 *>(bytes.constData()), length / 2)
                         : EC_IllegalCall;
            break;
        default:
            // Other VRs have no raw byte form to take the value, so the change of VR fails the
            // save.
            status = EC_IllegalCall;
            break;
        }
    }
    if (status.bad()) {
        m_errorText = QStringLiteral("Can't keep the value of ") + tagOf(node);
        return false;
    }
    return true;
}

// Finds the loaded object whether or not the node was edited, which lets a rebuilt element fetch
// its old value. A node added after the parse has entry -1 and gives null.
DcmObject *DicomXmlSaver::loadedObject(const QDomElement &node) const
{
    return m_resolver.resolve(m_document.links(), m_document.linkEntryOf(node));
}

// Gives the loaded object only if it can stand for the node as it is: null for a node created
// after the parse, for an edited one, and for one whose tag differs. A null sends the caller to
// rebuild from the XML.
DcmObject *DicomXmlSaver::untouchedOriginal(const QDomElement &node) const
{
    const DicomXmlNodePosition position = dicomXmlNodePosition(node);
    if (position.first < 0 || m_editedNodes.contains(position))
        return nullptr;
    DcmObject *original = loadedObject(node);
    // A node is only its original while it still names the same tag.
    auto *element = dynamic_cast<DcmElement *>(original);
    if (!element)
        return nullptr;
    const DcmTagKey key = element->getTag();
    // Four lower-case hexadecimal digits each, zero-padded: group 0x7fe0 and element 0x10 give
    // "7fe0,0010". The comparison is exact, so a tag spelled in another way counts as changed.
    const QString tag = QStringLiteral("%1,%2")
                            .arg(key.getGroup(), 4, 16, QLatin1Char('0'))
                            .arg(key.getElement(), 4, 16, QLatin1Char('0'));
    return tag == tagOf(node) ? original : nullptr;
}
