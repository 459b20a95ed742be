#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QByteArray>
#include <QDomDocument>
#include <QHash>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>
#include <unordered_map>
#include <vector>

class DcmObject;
class MethodController;
class QTextCodec;

// Where a node stood in the parsed text (QDomNode::lineNumber and
// columnNumber); nodes created after the parse answer (-1, -1).
using DicomXmlNodePosition = QPair<int, int>;

DicomXmlNodePosition dicomXmlNodePosition(const QDomNode &node);

// The way from the file format to one loaded DCMTK object: 0 for the meta
// header or 1 for the data set, then alternately the position of an element
// in its item and the position of an item in its sequence. Positions rather
// than pointers, so that a copy of the document resolves a link in its own
// copy of the file format.
using DicomXmlLink = QVector<int>;

// The object a link names in `fileFormat`, or null.
DcmObject *resolveDicomXmlLink(DcmFileFormat &fileFormat, const DicomXmlLink &link);

// The loaded object each rendered element, sequence and item came from, as
// one step from its parent's: its position in the parent's item or
// sequence. A row so costs the same at any depth; its whole link is put
// together only when asked for. Entries 0 and 1 stand for the meta header
// and the data set.
class DicomXmlLinkTable
{
public:
    static constexpr int MetaHeader = 0;
    static constexpr int DataSet = 1;

    DicomXmlLinkTable() { clear(); }
    void clear();
    // Adds the node at `node`, the child at `position` of entry `parent`;
    // its entry.
    int add(const DicomXmlNodePosition &node, int parent, int position);
    // The entry of the node parsed at `node`, or -1.
    int entryOf(const DicomXmlNodePosition &node) const { return m_entries.value(node, -1); }
    int parentOf(int entry) const { return m_steps[size_t(entry)].parent; }
    // Points an entry at another position of its parent; -1 names nothing.
    void setPosition(int entry, int position) { m_steps[size_t(entry)].position = position; }
    int positionOf(int entry) const { return m_steps[size_t(entry)].position; }
    int size() const { return int(m_steps.size()); }
    // The whole way from the file format; empty for -1.
    DicomXmlLink linkOf(int entry) const;

private:
    struct Step {
        int parent;
        int position;
    };
    std::vector<Step> m_steps;
    QHash<DicomXmlNodePosition, int> m_entries;
};

// Resolves many links into one file format, as a save does for every node.
// DCMTK finds an element or item by position by walking its list from the
// head, so resolving each node of a long sequence that way makes the save
// quadratic in its items. Here the children of a container are listed in one
// walk when a link first passes through it; an entry of a link table is
// resolved once, from its parent's object, whatever its depth. The file
// format must not change while the resolver is in use.
class DicomXmlLinkResolver
{
public:
    explicit DicomXmlLinkResolver(DcmFileFormat &fileFormat) : m_fileFormat(fileFormat) {}

    // The object a link names, or null.
    DcmObject *resolve(const DicomXmlLink &link);
    // The object an entry of `table` names, or null; the table must be the
    // same at every call.
    DcmObject *resolve(const DicomXmlLinkTable &table, int entry);

private:
    // The child at `position` of an item or a sequence, or null.
    DcmObject *child(DcmObject *container, int position);
    // The element at `position` of an item, or the item at `position` of a
    // sequence; null for anything else.
    DcmObject *step(DcmObject *container, int position);

    DcmFileFormat &m_fileFormat;
    std::unordered_map<const DcmObject *, std::vector<DcmObject *>> m_children;
    std::vector<DcmObject *> m_resolved;
    std::vector<bool> m_isResolved;
};

// The options of one load and rendering.
struct DicomXmlOptions
{
    E_TransferSyntax readTransferSyntax = EXS_Unknown;
    E_FileReadMode readMode = ERM_autoDetect;
    size_t xmlFlags = 0;
    bool loadAllData = true;
    // An encoding name of the editor; rendering replaces it by its DICOM
    // character set term.
    QString encoding;
    // Reports the phases and steps of the read and rendering, and stops them;
    // may be null.
    MethodController *controller = nullptr;
    // The memory a rendering may take at most; 0 for what can still be had
    // (renderMemoryLimit).
    quint64 memoryLimit = 0;
};

// The memory a rendering may take now: what the process can still be given
// (SystemMemory::availableMemory), less what renderings under way in other
// editors were granted and may not have taken yet.
quint64 renderMemoryLimit();

// What the renderings under way were granted, each its estimate, from its
// check until it ends.
quint64 renderMemoryGranted();

// About what the XML text, the DOM and the links of a rendering take for
// `nodes` elements, sequences and items.
quint64 renderMemoryEstimate(quint64 nodes);

// One DICOM file as DCMTK loaded it and as the tag editor shows it: the file
// rendered as XML with a declaration that names the codec of its text
// values, parsed into a DOM.
class DicomXmlDocument
{
public:
    // A document that shows nothing and says why.
    static DicomXmlDocument refused(const QString &errorText);

    bool ok() const { return m_ok; }
    QString errorText() const { return m_errorText; }
    // Where a save that did not finish kept the original of the file beside
    // it (KeptOriginals::note): the file may read with what is half new,
    // half old. Empty where no such copy lies beside it.
    QString keptOriginalNote() const { return m_keptOriginalNote; }
    QDomDocument dom() const { return m_dom; }
    DcmFileFormat &fileFormat() { return m_fileFormat; }
    const DcmFileFormat &fileFormat() const { return m_fileFormat; }
    QTextCodec *codec() const { return m_codec; }
    // Whether the read or rendering stopped at the controller's request; a
    // read so stopped is not ok and holds nothing.
    bool stopped() const { return m_stopped; }

    // Whether the XML of the last rendering parsed to its end. A DOM that
    // did not holds only what was read before the error, and must not be
    // saved over the file it came from.
    bool parsedCompletely() const { return m_parsedCompletely; }
    QString parseErrorText() const { return m_parseErrorText; }
    int parseErrorLine() const { return m_parseErrorLine; }

    // The loaded object each rendered element, sequence and item came from.
    // linksComplete is false when the rendering and the loaded file could
    // not be walked in step to the end.
    const DicomXmlLinkTable &links() const { return m_links; }
    bool linksComplete() const { return m_linksComplete; }
    DicomXmlLink linkOf(const QDomNode &node) const;
    // The node's entry in links(), or -1 for a node the rendering did not
    // make.
    int linkEntryOf(const QDomNode &node) const;

private:
    // The loaded file: a copy of the document copies it, a move hands it
    // over. DCMTK's file format has no move, so a document held by value
    // would copy every element and item of its file on each return and
    // assignment, another file's worth of memory each time.
    class HeldFileFormat
    {
    public:
        HeldFileFormat() : m_held(std::make_unique<DcmFileFormat>()) {}
        HeldFileFormat(const HeldFileFormat &other) : m_held(std::make_unique<DcmFileFormat>(*other.m_held)) {}
        HeldFileFormat(HeldFileFormat &&other) : HeldFileFormat() { m_held.swap(other.m_held); }
        HeldFileFormat &operator=(const HeldFileFormat &other)
        {
            *m_held = *other.m_held;
            return *this;
        }
        HeldFileFormat &operator=(HeldFileFormat &&other) noexcept
        {
            m_held.swap(other.m_held);
            return *this;
        }
        operator DcmFileFormat &() const { return *m_held; }

    private:
        std::unique_ptr<DcmFileFormat> m_held;
    };

    friend DicomXmlDocument loadDicomXmlDocument(const QString &, const QString &, MethodController *, bool);
    friend OFCondition dicomToDomDocument(DicomXmlDocument &, DcmFileFormat &, DicomXmlOptions &,
                                          bool);
    friend bool reencodeDicomXmlDocument(DicomXmlDocument &, const QString &, MethodController *);
    friend void setDicomXmlText(DicomXmlDocument &, const QByteArray &, DcmFileFormat &, MethodController *);
    friend QDomElement adoptSavedMetaHeader(DicomXmlDocument &, const DcmMetaInfo &);

    bool m_ok = false;
    bool m_stopped = false;
    QString m_errorText;
    QString m_keptOriginalNote;
    QDomDocument m_dom;
    HeldFileFormat m_fileFormat;
    QTextCodec *m_codec = nullptr;

    bool m_parsedCompletely = false;
    QString m_parseErrorText;
    int m_parseErrorLine = 0;
    DicomXmlLinkTable m_links;
    bool m_linksComplete = false;
};

// Loads the file and renders it with the given encoding name, or the file's
// own character set unless `forceEncoding`; a file DCMTK cannot read, or one
// whose rendering would take more memory than the machine can give, gives a
// document that is not ok, with an error text. The controller, which may be
// null, hears the progress and may stop the read.
DicomXmlDocument loadDicomXmlDocument(const QString &filePath, const QString &encodingName,
                                      MethodController *controller = nullptr, bool forceEncoding = false);

// Renders `fileFormat` into the document's DOM and sets its codec. The file's
// own Specific Character Set decides the codec unless it is unknown or
// `forceEncoding` is set; then the options' encoding decides. A rendering
// that would take more than the options' memory limit is refused before it
// starts, with the document's error text naming the element count; one
// stopped through the options' controller leaves the document stopped.
OFCondition dicomToDomDocument(DicomXmlDocument &document, DcmFileFormat &fileFormat,
                               DicomXmlOptions &options, bool forceEncoding);

// The XML text of a loaded file: a declaration naming the codec, then
// DCMTK's XML form of the file, without NUL bytes, and with the items of
// encapsulated Pixel Data past the first PixelItemListing::ListedItems
// given as one "pixel-items" node. Empty when DCMTK raised an exception
// while writing it, or when the controller (may be null) stopped it.
QByteArray renderDicomXmlText(DcmFileFormat &fileFormat, QTextCodec *codec, size_t xmlFlags,
                              MethodController *controller = nullptr);

// Parses an XML text into the document's DOM, records whether it parsed to
// its end, and pairs its nodes with the objects of `fileFormat`. The
// controller (may be null) hears how far the parse got and may stop it: the
// document is then stopped, its DOM empty. Throws std::bad_alloc, the DOM
// left empty, where the memory left ran too low to go on.
void setDicomXmlText(DicomXmlDocument &document, const QByteArray &text,
                     DcmFileFormat &fileFormat, MethodController *controller = nullptr);

// Renders the document's own loaded file again with the chosen encoding,
// whatever the file declares. The disk is not read again. False when the
// rendering failed, was refused (the error text says why) or was stopped
// (stopped()): the document then shows what it showed before.
bool reencodeDicomXmlDocument(DicomXmlDocument &document, const QString &encodingName,
                              MethodController *controller = nullptr);

// Makes the meta header a save wrote the document's loaded one, and points
// the links of its shown rows at the saved elements of their tags (-1 where
// the save wrote none). Returns the saved meta header rendered as the
// document renders one, for the rows to show: DCMTK sets the group length,
// the implementation and the syntax as it writes.
QDomElement adoptSavedMetaHeader(DicomXmlDocument &document, const DcmMetaInfo &saved);

// The name of the document's codec as the codec reports it, or mapped to the
// editor's encoding name; empty without a codec.
QString documentEncodingName(const DicomXmlDocument &document, bool asEncodingName);
