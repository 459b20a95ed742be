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

#include <mutex>
#include <new>
#include <ostream>
#include <utility>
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
bool linkItemContent(const QDomElement &container, DcmItem *item, int itemEntry, DicomXmlLinkTable &links)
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
        const int entry = links.add(dicomXmlNodePosition(child), itemEntry, int(position));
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
            const int loadedEntry = links.add(dicomXmlNodePosition(itemNode), entry, int(itemPosition));
            if (!linkItemContent(itemNode, loadedItem, loadedEntry, links))
                return false;
            ++itemPosition;
        }
        if (itemPosition != sequence->card())
            return false;
    }
    return item == nullptr || position == item->card();
}

bool linkDocument(const QDomDocument &dom, DcmFileFormat &fileFormat, DicomXmlLinkTable &links)
{
    const QDomElement root = dom.documentElement();
    if (root.tagName() != QLatin1String("file-format"))
        return false;
    const QDomElement meta = root.firstChildElement();
    const QDomElement dataSet = meta.nextSiblingElement();
    if (meta.tagName() != QLatin1String("meta-header")
        || dataSet.tagName() != QLatin1String("data-set"))
        return false;
    return linkItemContent(meta, fileFormat.getMetaInfo(), DicomXmlLinkTable::MetaHeader, links)
           && linkItemContent(dataSet, fileFormat.getDataset(), DicomXmlLinkTable::DataSet, links);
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

// The memory granted to renderings under way: several editors may check at
// once, and what one was granted shows as taken only while it builds.
class RenderGrant
{
public:
    RenderGrant() = default;
    RenderGrant(const RenderGrant &) = delete;
    RenderGrant &operator=(const RenderGrant &) = delete;
    ~RenderGrant()
    {
        if (m_bytes != 0) {
            std::lock_guard<std::mutex> lock(mutex());
            total() -= m_bytes;
        }
    }

    static quint64 granted()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return total();
    }

    // Grants `bytes` when `limit` (0: what can still be had) leaves room
    // for them beside what other renderings were granted; the limit looked
    // at otherwise.
    bool take(quint64 bytes, quint64 limit, quint64 &lookedAt)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (limit == 0) {
            const quint64 available = SystemMemory::availableMemory();
            limit = available > total() ? available - total() : 0;
        }
        lookedAt = limit;
        if (bytes > limit)
            return false;
        total() += bytes;
        m_bytes = bytes;
        return true;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex held;
        return held;
    }
    static quint64 &total()
    {
        static quint64 bytes = 0;
        return bytes;
    }

    quint64 m_bytes = 0;
};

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
        if (pos() >= m_nextMemoryLook) {
            m_nextMemoryLook = pos() + MemoryLookInterval;
            if (SystemMemory::availableMemory() < ParseMemoryMargin) {
                m_ranOut = true;
                return -1;
            }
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
    // Whether the parse was ended for the memory left: Qt's parser is built
    // without exceptions, and an allocation failing inside it would leave a
    // tree no one can safely let go of.
    bool ranOut() const { return m_ranOut; }

private:
    // The tree takes some forty times the text it is parsed from: a look
    // every megabyte of text leaves the margin for what the tree takes
    // until the next.
    static constexpr qint64 MemoryLookInterval = qint64(1) << 20;
    static constexpr quint64 ParseMemoryMargin = quint64(128) << 20;

    MethodController *m_controller;
    int m_percent = -1;
    bool m_stopped = false;
    bool m_ranOut = false;
    qint64 m_nextMemoryLook = 0;
};

} // namespace

quint64 renderMemoryLimit()
{
    const quint64 granted = RenderGrant::granted();
    const quint64 available = SystemMemory::availableMemory();
    return available > granted ? available - granted : 0;
}

quint64 renderMemoryGranted()
{
    return RenderGrant::granted();
}

quint64 renderMemoryEstimate(quint64 nodes)
{
    // Measured in a release build: peak resident memory of the read,
    // rendering and shown tree over what the process held before, for
    // 500 000 empty private elements, an enhanced MR in a vendor's
    // per-frame layout, long sequences of small items, nested or not.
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

void DicomXmlLinkTable::clear()
{
    m_steps.clear();
    m_entries.clear();
    m_steps.push_back({-1, MetaHeader});
    m_steps.push_back({-1, DataSet});
}

int DicomXmlLinkTable::add(const DicomXmlNodePosition &node, int parent, int position)
{
    const int entry = int(m_steps.size());
    m_steps.push_back({parent, position});
    m_entries.insert(node, entry);
    return entry;
}

DicomXmlLink DicomXmlLinkTable::linkOf(int entry) const
{
    if (entry < 0 || entry >= size())
        return {};
    DicomXmlLink link;
    for (int at = entry; at >= 0; at = parentOf(at))
        link.prepend(positionOf(at));
    return link;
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

DcmObject *DicomXmlLinkResolver::step(DcmObject *container, int position)
{
    if (!container || position < 0)
        return nullptr;
    if (dynamic_cast<DcmItem *>(container))
        return dynamic_cast<DcmElement *>(child(container, position));
    if (dynamic_cast<DcmSequenceOfItems *>(container))
        return dynamic_cast<DcmItem *>(child(container, position));
    return nullptr;
}

DcmObject *DicomXmlLinkResolver::resolve(const DicomXmlLink &link)
{
    if (link.isEmpty() || link.front() < 0 || link.front() > 1)
        return nullptr;
    DcmObject *object = link.front() == 0 ? static_cast<DcmObject *>(m_fileFormat.getMetaInfo())
                                          : m_fileFormat.getDataset();
    for (int at = 1; at < link.size() && object; ++at)
        object = step(object, link[at]);
    return object;
}

DcmObject *DicomXmlLinkResolver::resolve(const DicomXmlLinkTable &table, int entry)
{
    if (entry < 0 || entry >= table.size())
        return nullptr;
    if (m_resolved.size() != size_t(table.size())) {
        m_resolved.assign(size_t(table.size()), nullptr);
        m_isResolved.assign(size_t(table.size()), false);
        m_resolved[DicomXmlLinkTable::MetaHeader] = m_fileFormat.getMetaInfo();
        m_resolved[DicomXmlLinkTable::DataSet] = m_fileFormat.getDataset();
        m_isResolved[DicomXmlLinkTable::MetaHeader] = true;
        m_isResolved[DicomXmlLinkTable::DataSet] = true;
    }
    // Up to the nearest entry resolved before, then down from it: each
    // entry is resolved once.
    std::vector<int> pending;
    for (int at = entry; !m_isResolved[size_t(at)]; at = table.parentOf(at)) {
        pending.push_back(at);
        if (table.parentOf(at) < 0)
            return nullptr;
    }
    for (auto at = pending.rbegin(); at != pending.rend(); ++at) {
        m_resolved[size_t(*at)] = step(m_resolved[size_t(table.parentOf(*at))], table.positionOf(*at));
        m_isResolved[size_t(*at)] = true;
    }
    return m_resolved[size_t(entry)];
}

DicomXmlDocument DicomXmlDocument::refused(const QString &errorText)
{
    DicomXmlDocument document;
    document.m_errorText = errorText;
    return document;
}

DicomXmlLink DicomXmlDocument::linkOf(const QDomNode &node) const
{
    return m_links.linkOf(linkEntryOf(node));
}

int DicomXmlDocument::linkEntryOf(const QDomNode &node) const
{
    const DicomXmlNodePosition position = dicomXmlNodePosition(node);
    if (position.first < 0)
        return -1;
    return m_links.entryOf(position);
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
    if (controller)
        budget.stopped = [controller] { return controller->isStopped(); };
    if (status.good()) {
        bool ranOut = false;
        status = DcmtkGuard::runCondition("loadFile", filePath, [&] {
            try {
                return StackBound::readFile(document.m_fileFormat,
                                            OFFilename(QFile::encodeName(filePath).constData()),
                                            options.readTransferSyntax, maxReadLength, DCM_UndefinedTagKey,
                                            options.readMode, budget);
            } catch (const std::bad_alloc &) {
                ranOut = true;
                return OFCondition(EC_MemoryExhausted);
            }
        });
        if (ranOut)
            document.m_errorText = QStringLiteral("The memory ran out while the file was read");
    }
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
    bool ranOut = false;
    if (options.loadAllData
        && !DcmtkGuard::run("loadAllDataIntoMemory", QStringLiteral("tag editor file"), false, [&] {
               try {
                   fileFormat.loadAllDataIntoMemory();
               } catch (const std::bad_alloc &) {
                   ranOut = true;
               }
               return !ranOut;
           })) {
        if (ranOut)
            document.m_errorText = QStringLiteral("The memory ran out while the file's values were loaded");
        return ranOut ? EC_MemoryExhausted : DcmtkGuard::exceptionCondition();
    }
    if (stopRequested(options.controller)) {
        document.m_stopped = true;
        return EC_IllegalCall;
    }

    // The DOM takes some forty times what its text does: past what can
    // still be had, the rendering would take it all for minutes before
    // failing, so it is refused before it starts.
    const quint64 nodes = countNodes(fileFormat);
    const quint64 estimate = renderMemoryEstimate(nodes);
    RenderGrant grant;
    quint64 limit = 0;
    if (!grant.take(estimate, options.memoryLimit, limit)) {
        document.m_errorText = QStringLiteral("The file holds %1 elements and items: showing them would take about "
                                              "%2 of memory, more than the %3 that can still be had")
                                   .arg(nodes)
                                   .arg(memoryText(estimate), memoryText(limit));
        return EC_MemoryExhausted;
    }
    // The estimate is no promise: other work may take memory meanwhile.
    // Whatever runs out ends this rendering, never the viewer.
    try {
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
    } catch (const std::bad_alloc &) {
        document.m_dom = QDomDocument();
        document.m_links.clear();
        document.m_parsedCompletely = false;
        document.m_linksComplete = false;
        document.m_errorText = QStringLiteral("The file holds %1 elements and items: the memory ran out while "
                                              "showing them (about %2 was reckoned)")
                                   .arg(nodes)
                                   .arg(memoryText(estimate));
        return EC_MemoryExhausted;
    }
}

QByteArray renderDicomXmlText(DcmFileFormat &fileFormat, QTextCodec *codec, size_t xmlFlags,
                              MethodController *controller)
{
    PixelItemListing listing("<?xml version=\"1.0\" encoding=\"" + codec->name() + "\"?>\n");
    if (controller)
        listing.setStopCheck([controller] { return controller->isStopped(); });
    std::ostream stream(&listing);
    bool ranOut = false;
    if (!DcmtkGuard::run("writeXML", QStringLiteral("tag editor file"), false, [&] {
            try {
                fileFormat.writeXML(stream, xmlFlags);
            } catch (const std::bad_alloc &) {
                ranOut = true;
            }
            return !ranOut;
        })) {
        // Memory running out is no fault of the file: the caller says so.
        if (ranOut)
            throw std::bad_alloc();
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
    if (parsed.ranOut()) {
        document.m_dom = QDomDocument();
        document.m_parsedCompletely = false;
        document.m_linksComplete = false;
        throw std::bad_alloc();
    }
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
    // a handle onto the same DOM and the links moved aside, no copy of them.
    const QDomDocument dom = document.m_dom;
    DicomXmlLinkTable links = std::move(document.m_links);
    document.m_links.clear();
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
        document.m_links = std::move(links);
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

QDomElement adoptSavedMetaHeader(DicomXmlDocument &document, const DcmMetaInfo &saved)
{
    DcmMetaInfo *loaded = document.fileFormat().getMetaInfo();
    if (!loaded)
        return QDomElement();
    *loaded = saved;

    QHash<QString, int> positions;
    int position = 0;
    for (DcmObject *element = loaded->nextInContainer(nullptr); element;
         element = loaded->nextInContainer(element), ++position)
        positions.insert(tagText(element->getTag()), position);
    const QDomElement meta = document.m_dom.documentElement().firstChildElement(QStringLiteral("meta-header"));
    for (QDomElement row = meta.firstChildElement(); !row.isNull(); row = row.nextSiblingElement()) {
        const int entry = document.linkEntryOf(row);
        if (entry >= 0 && document.m_links.parentOf(entry) == DicomXmlLinkTable::MetaHeader)
            document.m_links.setPosition(entry, positions.value(row.attribute(QStringLiteral("tag")), -1));
    }

    QTextCodec *codec = document.m_codec ? document.m_codec : QTextCodec::codecForName("UTF-8");
    PixelItemListing listing("<?xml version=\"1.0\" encoding=\"" + codec->name() + "\"?>\n");
    std::ostream stream(&listing);
    const bool written = DcmtkGuard::run("writeXML", QStringLiteral("saved meta header"), false, [&] {
        loaded->writeXML(stream, 0);
        return true;
    });
    QDomDocument rendered;
    if (!written || !rendered.setContent(listing.takeText(), false))
        return QDomElement();
    return rendered.documentElement();
}

QString documentEncodingName(const DicomXmlDocument &document, bool asEncodingName)
{
    if (!document.codec())
        return QString();
    const QString name = QString::fromLatin1(document.codec()->name());
    return asEncodingName ? codecNameToEncodingName(name) : name;
}
