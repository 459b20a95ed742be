#include "TagEditorSaveThread.h"

#include "DicomXmlSaver.h"

#include <new>
#include <utility>

namespace {

TagEditorSaveThread::Hold &hold()
{
    static TagEditorSaveThread::Hold held;
    return held;
}

} // namespace

TagEditorSaveThread::TagEditorSaveThread(DicomXmlDocument &&document, const QSet<DicomXmlNodePosition> &editedNodes,
                                         const QString &path, bool showsSaved)
    : m_document(std::move(document)), m_editedNodes(editedNodes), m_path(path), m_showsSaved(showsSaved)
{
    relayProgressOf(&m_controller);
}

// The document goes back to the editor, which hands back what it held
// when it closes: asking the allocator here would hold the GUI thread for
// seconds after every save of a large file.
TagEditorSaveThread::~TagEditorSaveThread() = default;

DicomXmlDocument TagEditorSaveThread::takeDocument()
{
    return std::exchange(m_document, DicomXmlDocument());
}

void TagEditorSaveThread::setHold(Hold held)
{
    hold() = std::move(held);
}

void TagEditorSaveThread::run()
{
    if (hold())
        hold()([this] { return isStopped(); });
    // An exception leaving a thread ends the process with every unsaved
    // edit: memory running out fails this save alone, which wrote nothing
    // over the file.
    try {
        DicomXmlSaver saver(m_document, m_editedNodes, m_path);
        saver.setController(&m_controller);
        m_saved = saver.saveTagEditorDocument();
        m_reason = m_saved || saver.stopped() ? QString() : saver.failureReason();
        if (m_saved && m_showsSaved && saver.savedMetaHeader())
            m_savedMetaHeader = adoptSavedMetaHeader(m_document, *saver.savedMetaHeader());
    } catch (const std::bad_alloc &) {
        m_saved = false;
        m_reason = QStringLiteral("the memory ran out while the file was built");
    }
}

void TagEditorSaveThread::onStop()
{
    if (m_withoutEditor)
        return;
    m_controller.stopMethod();
}
