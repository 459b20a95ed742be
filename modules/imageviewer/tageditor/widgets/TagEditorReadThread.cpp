#include "TagEditorReadThread.h"

#include "FreedMemory.h"

#include <new>
#include <utility>

namespace {

TagEditorReadThread::Hold &readHold()
{
    static TagEditorReadThread::Hold held;
    return held;
}

} // namespace

TagEditorReadThread::TagEditorReadThread(const QString &filePath, const QString &encoding, bool forceEncoding)
    : m_filePath(filePath), m_encoding(encoding), m_forceEncoding(forceEncoding)
{
    relayProgressOf(&m_controller);
}

TagEditorReadThread::TagEditorReadThread(DicomXmlDocument &&document, const QString &encoding)
    : TagEditorReadThread(QString(), encoding, true)
{
    m_readsFile = false;
    m_document = std::move(document);
}

TagEditorReadThread::~TagEditorReadThread()
{
    // Deleted on the GUI thread once the work ended: what a document no
    // one took (a read stopped or left by a closed editor) held is handed
    // back here.
    const bool held = !m_document.dom().isNull();
    m_document = DicomXmlDocument();
    if (held)
        giveBackFreedMemory();
}

DicomXmlDocument TagEditorReadThread::takeDocument()
{
    // A document moved from still says it is ok.
    return std::exchange(m_document, DicomXmlDocument());
}

void TagEditorReadThread::setHold(Hold held)
{
    readHold() = std::move(held);
}

void TagEditorReadThread::run()
{
    // An exception leaving a thread ends the process, every other view and
    // unsaved edit with it: memory running out ends this read alone.
    try {
        work();
    } catch (const std::bad_alloc &) {
        // A new rendering keeps what was shown; the form says it failed.
        if (m_readsFile)
            m_document = DicomXmlDocument::refused(QStringLiteral("The memory ran out while the file was read"));
        m_rendered = false;
    }
}

void TagEditorReadThread::work()
{
    if (readHold())
        readHold()([this] { return isStopped(); });
    if (m_readsFile) {
        m_document = loadDicomXmlDocument(m_filePath, m_encoding, &m_controller, m_forceEncoding);
        // What a stopped read took goes here, not on the GUI thread.
        if (isStopped() && m_document.ok())
            m_document = DicomXmlDocument();
    } else {
        m_rendered = !isStopped() && reencodeDicomXmlDocument(m_document, m_encoding, &m_controller);
    }
}

void TagEditorReadThread::onStop()
{
    m_controller.stopMethod();
}
