#include "DicomXmlDocument.h"

#include "DcmtkGuard.h"
#include "DicomFileRead.h"
#include "DicomXmlEncodings.h"
#include "KeptOriginals.h"
#include "MethodController.h"
#include "PixelItemListing.h"
#include "SystemMemory.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QTextCodec>

#include <ostream>
#include <vector>

namespace {

QString tagText(const DcmTagKey &key)
{
    return QStringLiteral("%1,%2")
        .arg(key.getGroup(), 4, 16, QLatin1Char('0'))
        .arg(key.getElement(), 4, 16, QLatin1Char('0'));
}

// Walks the children of one rendered container and the elements of the
// loaded item in step. DCMTK writes them in the same order, so a mismatch
// means the two cannot be paired and the walk gives up.
bool linkItemContent(const QDomElement &container, DcmItem *item, const DicomXmlLink &path,
                     QHash<DicomXmlNodePosition, DicomXmlLink> &links)
{
    // Stepped from the previous object: DCMTK's lookup by position walks
    // its list from the start, which over a long sequence costs seconds.
    unsigned long position = 0;
    DcmObject *previous = nullptr;
    for (QDomElement child = container.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString name = child.tagName();
        if (name != QLatin1String("element") && name != QLatin1String("sequence"))
            return false;
        previous = item ? item->nextInContainer(previous) : nullptr;
        auto *element = static_cast<DcmElement *>(previous);
        if (!element || child.attribute(QStringLiteral("tag")) != tagText(element->getTag()))
            return false;
        DicomXmlLink link = path;
        link << int(position);
        links.insert(dicomXmlNodePosition(child), link);
        ++position;

        if (name != QLatin1String("sequence") || element->getTag() == DCM_PixelData)
            continue;
        auto *sequence = dynamic_cast<DcmSequenceOfItems *>(element);
        if (!sequence)
            return false;
        unsigned long itemPosition = 0;
        DcmObject *previousItem = nullptr;
        for (QDomElement itemNode = child.firstChildElement(); !itemNode.isNull();
             itemNode = itemNode.nextSiblingElement()) {
            if (itemNode.tagName() != QLatin1String("item"))
                return false;
            previousItem = sequence->nextInContainer(previousItem);
            auto *loadedItem = static_cast<DcmItem *>(previousItem);
            if (!loadedItem)
                return false;
            DicomXmlLink itemLink = link;
            itemLink << int(itemPosition);
            links.insert(dicomXmlNodePosition(itemNode), itemLink);
            if (!linkItemContent(itemNode, loadedItem, itemLink, links))
                return false;
            ++itemPosition;
        }
        if (itemPosition != sequence->card())
            return false;
    }
    return item == nullptr || position == item->card();
}

bool linkDocument(const QDomDocument &dom, DcmFileFormat &fileFormat,
                  QHash<DicomXmlNodePosition, DicomXmlLink> &links)
{
    const QDomElement root = dom.documentElement();
    if (root.tagName() != QLatin1String("file-format"))
        return false;
    const QDomElement meta = root.firstChildElement();
    const QDomElement dataSet = meta.nextSiblingElement();
    if (meta.tagName() != QLatin1String("meta-header")
        || dataSet.tagName() != QLatin1String("data-set"))
        return false;
    return linkItemContent(meta, fileFormat.getMetaInfo(), {0}, links)
           && linkItemContent(dataSet, fileFormat.getDataset(), {1}, links);
}

bool stopRequested(const MethodController *controller)
{
    return controller && controller->isStopped();
}

void announcePhase(MethodController *controller, int total, const QString &message)
{
    if (controller)
        controller->notifyTotalCount(total, message);
}

// The elements, sequences and items of the loaded file: the rows its
// rendering makes. Walked without recursion, as deep as the read let it be.
quint64 countNodes(DcmFileFormat &fileFormat)
{
    quint64 count = 0;
    std::vector<DcmItem *> pending{fileFormat.getMetaInfo(), fileFormat.getDataset()};
    while (!pending.empty()) {
        DcmItem *item = pending.back();
        pending.pop_back();
        if (!item)
            continue;
        for (DcmObject *child = item->nextInContainer(nullptr); child; child = item->nextInContainer(child)) {
            ++count;
            if (child->ident() != EVR_SQ)
                continue;
            auto *sequence = static_cast<DcmSequenceOfItems *>(child);
            for (DcmObject *entry = sequence->nextInContainer(nullptr); entry;
                 entry = sequence->nextInContainer(entry)) {
                ++count;
                pending.push_back(static_cast<DcmItem *>(entry));
            }
        }
    }
    return count;
}

QString memoryText(quint64 bytes)
{
    if (bytes >= (quint64(1) << 30))
        return QStringLiteral("%1 GB").arg(double(bytes) / double(quint64(1) << 30), 0, 'f', 1);
    return QStringLiteral("%1 MB").arg((bytes + (quint64(1) << 20) - 1) >> 20);
}

// The XML text as the DOM parser takes it: how far the parse got is the
// progress, and a stop request ends the text there, which ends the parse.
class ParsedText : public QBuffer
{
public:
    ParsedText(const QByteArray &text, MethodController *controller) : m_controller(controller)
    {
        setData(text);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (stopRequested(m_controller)) {
            m_stopped = true;
            return -1;
        }
        const qint64 read = QBuffer::readData(data, maxSize);
        const int percent = size() > 0 ? int(pos() * 100 / size()) : 100;
        if (m_controller && percent != m_percent) {
            m_percent = percent;
            m_controller->notifyCurrentStep(percent);
        }
        return read;
    }

public:
    bool stopped() const { return m_stopped; }

private:
    MethodController *m_controller;
    int m_percent = -1;
    bool m_stopped = false;
};

} // namespace

quint64 renderMemoryLimit()
{
    const quint64 physical = SystemMemory::physicalMemory();
    const quint64 addressSpace = SystemMemory::addressSpace();
    return physical == 0 ? addressSpace : qMin(physical, addressSpace);
}

quint64 renderMemoryEstimate(quint64 nodes)
{
    // A file of 500 000 empty elements took 1.58 GB open: DCMTK's objects,
    // the text, the DOM's nodes and attributes, and the links.
    constexpr quint64 BytesPerNode = 3200;
    return nodes * BytesPerNode;
}

DicomXmlNodePosition dicomXmlNodePosition(const QDomNode &node)
{
    return {node.lineNumber(), node.columnNumber()};
}

DcmObject *resolveDicomXmlLink(DcmFileFormat &fileFormat, const DicomXmlLink &link)
{
    return DicomXmlLinkResolver(fileFormat).resolve(link);
}

DcmObject *DicomXmlLinkResolver::child(DcmObject *container, int position)
{
    auto found = m_children.find(container);
    if (found == m_children.end()) {
        std::vector<DcmObject *> children;
        for (DcmObject *next = container->nextInContainer(nullptr); next;
             next = container->nextInContainer(next))
            children.push_back(next);
        found = m_children.emplace(container, std::move(children)).first;
    }
    const std::vector<DcmObject *> &children = found->second;
    return size_t(position) < children.size() ? children[size_t(position)] : nullptr;
}

DcmObject *DicomXmlLinkResolver::resolve(const DicomXmlLink &link)
{
    if (link.isEmpty() || link.front() < 0 || link.front() > 1)
        return nullptr;
    DcmItem *item = link.front() == 0 ? static_cast<DcmItem *>(m_fileFormat.getMetaInfo())
                                      : m_fileFormat.getDataset();
    DcmObject *object = item;
    for (int step = 1; step < link.size() && object; ++step) {
        if (link[step] < 0)
            return nullptr;
        if (step % 2 == 1) {
            object = item ? dynamic_cast<DcmElement *>(child(item, link[step])) : nullptr;
        } else {
            auto *sequence = dynamic_cast<DcmSequenceOfItems *>(object);
            item = sequence ? dynamic_cast<DcmItem *>(child(sequence, link[step])) : nullptr;
            object = item;
        }
    }
    return object;
}

DicomXmlLink DicomXmlDocument::linkOf(const QDomNode &node) const
{
    const DicomXmlNodePosition position = dicomXmlNodePosition(node);
    if (position.first < 0)
        return {};
    return m_links.value(position);
}

DicomXmlDocument loadDicomXmlDocument(const QString &filePath, const QString &encodingName,
                                      MethodController *controller, bool forceEncoding)
{
    DicomXmlDocument document;
    document.m_ok = true;

    DicomXmlOptions options;
    options.encoding = encodingName;
    options.controller = controller;
    announcePhase(controller, 0, QStringLiteral("Reading the file..."));

    // Values longer than this stay in the file until loadAllDataIntoMemory.
    const Uint32 maxReadLength = 4096;
    // The file is read again from disk: what the viewer refused or accepted
    // may have changed since, and a DCMTK exception must fail this load only.
    // As DcmFileFormat::loadFile reads it, through a stream that bounds how
    // deep the parse may nest: a hostile file nesting thousands of items past
    // what the viewer's header read looked at would overflow the stack. A
    // deflated dataset keeps no value in the file, so all of it is inflated
    // into memory: it may take no more than its header, and for its Pixel
    // Data the pixels that header declares, or a few megabytes of zeros
    // would take gigabytes and minutes.
    StackBound::ByteBudget budget;
    OFCondition status = DicomFileRead::wholeBudget(filePath, &budget);
    if (status.good()) {
        status = DcmtkGuard::runCondition("loadFile", filePath, [&] {
            return StackBound::readFile(document.m_fileFormat, OFFilename(QFile::encodeName(filePath).constData()),
                                        options.readTransferSyntax, maxReadLength, DCM_UndefinedTagKey,
                                        options.readMode, budget);
        });
    }
    // DCMTK's read itself cannot be stopped; what follows it can.
    if (status.good() && !stopRequested(controller))
        status = dicomToDomDocument(document, document.m_fileFormat, options, forceEncoding);
    if (stopRequested(controller) || document.m_stopped) {
        DicomXmlDocument stopped;
        stopped.m_stopped = true;
        return stopped;
    }
    // The user's content may not be lost, and a file that reads may hold
    // half of it: a save that did not finish kept it beside the file.
    const QString kept = KeptOriginals::noteFor(filePath);
    if (status.bad()) {
        // Nothing of a file read halfway is shown.
        DicomXmlDocument failed;
        failed.m_errorText = document.m_errorText.isEmpty()
                                 ? QStringLiteral("Error (") + QString::fromLocal8Bit(status.text())
                                       + QStringLiteral(") reading file ") + filePath
                                 : document.m_errorText + QStringLiteral(": ") + filePath;
        if (!kept.isEmpty())
            failed.m_errorText += QStringLiteral("; ") + kept;
        failed.m_keptOriginalNote = kept;
        return failed;
    }
    document.m_keptOriginalNote = kept;
    return document;
}

OFCondition dicomToDomDocument(DicomXmlDocument &document, DcmFileFormat &fileFormat,
                               DicomXmlOptions &options, bool forceEncoding)
{
    // A value that cannot be read stays unread, as before; only an exception
    // fails the rendering.
    if (options.loadAllData
        && !DcmtkGuard::run("loadAllDataIntoMemory", QStringLiteral("tag editor file"), false, [&] {
               fileFormat.loadAllDataIntoMemory();
               return true;
           })) {
        return DcmtkGuard::exceptionCondition();
    }
    if (stopRequested(options.controller)) {
        document.m_stopped = true;
        return EC_IllegalCall;
    }

    // The DOM takes some forty times what its text does: past what the
    // machine can give, the rendering would take it all for minutes before
    // failing, so it is refused before it starts.
    const quint64 nodes = countNodes(fileFormat);
    const quint64 estimate = renderMemoryEstimate(nodes);
    const quint64 limit = options.memoryLimit != 0 ? options.memoryLimit : renderMemoryLimit();
    if (estimate > limit) {
        document.m_errorText = QStringLiteral("The file holds %1 elements and items: showing them would take about "
                                              "%2 of memory, more than the %3 this machine can give")
                                   .arg(nodes)
                                   .arg(memoryText(estimate), memoryText(limit));
        return EC_MemoryExhausted;
    }
    announcePhase(options.controller, 0, QStringLiteral("Rendering %1 elements and items...").arg(nodes));

    options.encoding = encodingNameToCharsetTerm(options.encoding);
    const QString chosenTerm = options.encoding;

    QString charset = chosenTerm;
    const char *value = nullptr;
    DcmDataset *dataSet = fileFormat.getDataset();
    if (!forceEncoding && dataSet
        && dataSet->findAndGetString(DCM_SpecificCharacterSet, value, OFFalse).good())
        charset = QString::fromLatin1(value ? value : "");

    QString xmlEncoding = charsetTermToXmlEncoding(charset);
    if (xmlEncoding.isEmpty())
        xmlEncoding = charsetTermToXmlEncoding(chosenTerm);
    QTextCodec *codec = QTextCodec::codecForName(xmlEncoding.toUtf8());
    // Only a name outside the editor's list finds no codec; the text is then
    // declared as UTF-8 rather than with an encoding no parser knows.
    if (!codec)
        codec = QTextCodec::codecForName("UTF-8");
    document.m_codec = codec;

    const QByteArray text = renderDicomXmlText(fileFormat, codec, options.xmlFlags, options.controller);
    if (stopRequested(options.controller)) {
        document.m_stopped = true;
        return EC_IllegalCall;
    }
    if (text.isEmpty())
        return DcmtkGuard::exceptionCondition();
    announcePhase(options.controller, 100, QStringLiteral("Building the tree of %1 elements and items...").arg(nodes));
    setDicomXmlText(document, text, fileFormat, options.controller);
    return document.m_stopped ? EC_IllegalCall : EC_Normal;
}

QByteArray renderDicomXmlText(DcmFileFormat &fileFormat, QTextCodec *codec, size_t xmlFlags,
                              MethodController *controller)
{
    PixelItemListing listing("<?xml version=\"1.0\" encoding=\"" + codec->name() + "\"?>\n");
    if (controller)
        listing.setStopCheck([controller] { return controller->isStopped(); });
    std::ostream stream(&listing);
    if (!DcmtkGuard::run("writeXML", QStringLiteral("tag editor file"), false, [&] {
            fileFormat.writeXML(stream, xmlFlags);
            return true;
        })) {
        return QByteArray();
    }
    if (stopRequested(controller))
        return QByteArray();
    return listing.takeText();
}

void setDicomXmlText(DicomXmlDocument &document, const QByteArray &text, DcmFileFormat &fileFormat,
                     MethodController *controller)
{
    document.m_dom = QDomDocument();
    document.m_links.clear();
    QString errorText;
    int errorLine = 0;
    int errorColumn = 0;
    // Parsed from a device, as QDomDocument parses an array: the same nodes
    // at the same lines and columns.
    ParsedText parsed(text, controller);
    document.m_parsedCompletely = document.m_dom.setContent(&parsed, false, &errorText, &errorLine, &errorColumn);
    if (parsed.stopped()) {
        document.m_dom = QDomDocument();
        document.m_parsedCompletely = false;
        document.m_linksComplete = false;
        document.m_stopped = true;
        return;
    }
    document.m_parseErrorText = document.m_parsedCompletely ? QString() : errorText;
    document.m_parseErrorLine = document.m_parsedCompletely ? 0 : errorLine;
    document.m_linksComplete = document.m_parsedCompletely
                               && linkDocument(document.m_dom, fileFormat, document.m_links);
}

bool reencodeDicomXmlDocument(DicomXmlDocument &document, const QString &encodingName,
                              MethodController *controller)
{
    // The shown rendering is kept for a rendering that does not finish:
    // handles onto the same DOM and links, no copy of them.
    const QDomDocument dom = document.m_dom;
    const QHash<DicomXmlNodePosition, DicomXmlLink> links = document.m_links;
    QTextCodec *const codec = document.m_codec;
    const bool parsedCompletely = document.m_parsedCompletely;
    const QString parseErrorText = document.m_parseErrorText;
    const int parseErrorLine = document.m_parseErrorLine;
    const bool linksComplete = document.m_linksComplete;

    document.m_errorText.clear();
    document.m_stopped = false;
    DicomXmlOptions options;
    options.encoding = encodingName;
    options.controller = controller;
    const OFCondition status = dicomToDomDocument(document, document.fileFormat(), options, true);
    if (status.bad() || document.m_stopped) {
        document.m_dom = dom;
        document.m_links = links;
        document.m_codec = codec;
        document.m_parsedCompletely = parsedCompletely;
        document.m_parseErrorText = parseErrorText;
        document.m_parseErrorLine = parseErrorLine;
        document.m_linksComplete = linksComplete;
        return false;
    }
    QTextCodec *chosen = QTextCodec::codecForName(
        charsetTermToXmlEncoding(encodingNameToCharsetTerm(encodingName)).toUtf8());
    if (chosen)
        document.m_codec = chosen;
    return true;
}

QString documentEncodingName(const DicomXmlDocument &document, bool asEncodingName)
{
    if (!document.codec())
        return QString();
    const QString name = QString::fromLatin1(document.codec()->name());
    return asEncodingName ? codecNameToEncodingName(name) : name;
}
