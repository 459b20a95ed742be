#pragma once

#include "DicomXmlDocument.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QDomDocument>
#include <QDomElement>
#include <QSet>
#include <QString>

#include <memory>

class DcmElement;
class DcmItem;
class DcmSequenceOfItems;
class MethodController;
class QTextCodec;

// One save of a tag editor document back to a DICOM file. The document is
// checked against "dcm2xml.xsd" in the current folder, then turned into a
// new file format: every element, sequence and item that the rendering
// paired with a loaded object and that was not edited is copied from the
// loaded file as it was (binary values, compressed pixel data and private
// data included); only edited and new nodes are built from their XML. Any
// node that cannot be built fails the save, and the file is written by
// DicomUtils::saveFile, so a failed save leaves the target as it was. A
// stop is heard in every phase until the new content is whole beside the
// file.
class DicomXmlSaver
{
public:
    // `document` must outlive the saver; `editedNodes` are the positions
    // DomModel::editedNodes() reports for the document's DOM.
    DicomXmlSaver(DicomXmlDocument &document, const QSet<DicomXmlNodePosition> &editedNodes,
                  const QString &filePath);

    // Hears the phases and how far the file is built, and may stop the save
    // before its file is written; may be null.
    void setController(MethodController *controller) { m_controller = controller; }
    // Throws std::bad_alloc when memory runs out; nothing was written then.
    bool saveTagEditorDocument();
    // Whether the save stopped at the controller's request; nothing was
    // written then.
    bool stopped() const { return m_stopped; }
    // The meta header as the save wrote it (DCMTK sets its group length,
    // implementation and syntax as it writes); null before a save succeeded.
    std::shared_ptr<const DcmMetaInfo> savedMetaHeader() const { return m_savedMetaHeader; }
    bool validateTagEditorXml();
    bool domDocumentToDicom(DcmFileFormat &fileFormat, E_TransferSyntax &transferSyntax);
    QString errorText() const { return m_errorText; }
    // Why the save failed, in words for the user, without the file's name.
    QString failureReason() const { return m_reason.isEmpty() ? m_errorText : m_reason; }

    bool convertMetaHeader(DcmMetaInfo *metaInfo, const QDomElement &element);
    bool convertItemContent(DcmItem *item, const QDomElement &element);
    bool convertXmlElement(DcmItem *item, const QDomElement &element);
    bool convertSequenceItems(DcmSequenceOfItems *sequence, const QDomElement &element);
    bool createElementFromXml(DcmElement *&created, const QDomElement &element);
    bool setElementValueFromXml(DcmElement *element, const QDomElement &xmlElement);

private:
    // The loaded object a node came from, edited or not; null for a node the
    // rendering did not make.
    DcmObject *loadedObject(const QDomElement &node) const;
    // The loaded object a node came from, when the node was not edited.
    DcmObject *untouchedOriginal(const QDomElement &node) const;
    bool convertSequence(DcmItem *item, const QDomElement &element);
    // The document's text for the schema check; false on a stop.
    bool structureText(QByteArray &text);
    // Whether a stop was requested; notes it when it was.
    bool stopRequested();
    // Nodes written between looks at a stop request.
    static constexpr qint64 StopLookInterval = 4096;
    bool keepLoadedText(DcmElement *created, const QDomElement &node);
    bool keepBinaryValue(DcmElement *created, const QDomElement &node);
    bool writeFile(DcmFileFormat &fileFormat, E_TransferSyntax transferSyntax);
    // Counts one node built; false once a stop was requested.
    bool built();

    DicomXmlDocument &m_document;
    // Over the document's loaded file, which the save only reads.
    mutable DicomXmlLinkResolver m_resolver;
    QSet<DicomXmlNodePosition> m_editedNodes;
    QDomDocument m_dom;
    QString m_filePath;
    QString m_errorText = QStringLiteral("No error");
    QString m_reason;
    QTextCodec *m_codec;
    MethodController *m_controller = nullptr;
    bool m_stopped = false;
    std::shared_ptr<const DcmMetaInfo> m_savedMetaHeader;
    qint64 m_nodesBuilt = 0;
    qint64 m_nodesToBuild = 0;
    int m_percent = -1;
};
