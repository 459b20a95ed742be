#include "DicomXmlDocument.h"

#include "DcmtkGuard.h"
#include "DicomFileRead.h"
#include "DicomXmlEncodings.h"
#include "KeptOriginals.h"
#include "PixelItemListing.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QByteArray>
#include <QFile>
#include <QTextCodec>

#include <ostream>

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

void renderWithOptions(DicomXmlDocument &document, const QString &encodingName, bool force)
{
    DicomXmlOptions options;
    options.encoding = encodingName;
    dicomToDomDocument(document, document.fileFormat(), options, force);
}

} // namespace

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

DicomXmlDocument loadDicomXmlDocument(const QString &filePath, const QString &encodingName)
{
    DicomXmlDocument document;
    document.m_ok = true;

    DicomXmlOptions options;
    options.encoding = encodingName;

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
    if (status.good())
        status = dicomToDomDocument(document, document.m_fileFormat, options, false);
    // The user's content may not be lost, and a file that reads may hold
    // half of it: a save that did not finish kept it beside the file.
    const QString kept = KeptOriginals::noteFor(filePath);
    if (status.bad()) {
        // Nothing of a file read halfway is shown.
        DicomXmlDocument failed;
        failed.m_errorText = QStringLiteral("Error (") + QString::fromLocal8Bit(status.text())
                             + QStringLiteral(") reading file ") + filePath;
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

    const QByteArray text = renderDicomXmlText(fileFormat, codec, options.xmlFlags);
    if (text.isEmpty())
        return DcmtkGuard::exceptionCondition();
    setDicomXmlText(document, text, fileFormat);
    return EC_Normal;
}

QByteArray renderDicomXmlText(DcmFileFormat &fileFormat, QTextCodec *codec, size_t xmlFlags)
{
    PixelItemListing listing("<?xml version=\"1.0\" encoding=\"" + codec->name() + "\"?>\n");
    std::ostream stream(&listing);
    if (!DcmtkGuard::run("writeXML", QStringLiteral("tag editor file"), false, [&] {
            fileFormat.writeXML(stream, xmlFlags);
            return true;
        })) {
        return QByteArray();
    }
    return listing.takeText();
}

void setDicomXmlText(DicomXmlDocument &document, const QByteArray &text, DcmFileFormat &fileFormat)
{
    document.m_dom = QDomDocument();
    document.m_links.clear();
    QString errorText;
    int errorLine = 0;
    int errorColumn = 0;
    document.m_parsedCompletely =
        document.m_dom.setContent(text, false, &errorText, &errorLine, &errorColumn);
    document.m_parseErrorText = document.m_parsedCompletely ? QString() : errorText;
    document.m_parseErrorLine = document.m_parsedCompletely ? 0 : errorLine;
    document.m_linksComplete = document.m_parsedCompletely
                               && linkDocument(document.m_dom, fileFormat, document.m_links);
}

void reencodeDicomXmlDocument(DicomXmlDocument &document, const QString &encodingName)
{
    renderWithOptions(document, encodingName, true);
    QTextCodec *codec = QTextCodec::codecForName(
        charsetTermToXmlEncoding(encodingNameToCharsetTerm(encodingName)).toUtf8());
    if (codec)
        document.m_codec = codec;
}

QString documentEncodingName(const DicomXmlDocument &document, bool asEncodingName)
{
    if (!document.codec())
        return QString();
    const QString name = QString::fromLatin1(document.codec()->name());
    return asEncodingName ? codecNameToEncodingName(name) : name;
}
