#pragma once

#include "DicomXmlDocument.h"
#include "FormThread.h"
#include "MethodController.h"

#include <QDomElement>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>

// The tag editor's save of its document as a DICOM file, on a thread of its
// own: a large file takes a minute to build and write, which the GUI thread
// must not wait for. The thread holds the document while it saves; the
// tree keeps showing its DOM, which nobody edits meanwhile. A stop is heard
// until the file is written, and then nothing was written.
// An editor closed during its save lets the save finish: the user asked
// for it, and the edits now live only in the document the save holds.
class TagEditorSaveThread : public FormThread
{
    Q_OBJECT

public:
    // With `showsSaved` (the file saved is the one the editor shows), the
    // document takes the meta header the save wrote.
    TagEditorSaveThread(DicomXmlDocument &&document, const QSet<DicomXmlNodePosition> &editedNodes,
                        const QString &path, bool showsSaved = false);
    ~TagEditorSaveThread() override;

    QString path() const { return m_path; }
    bool saved() const { return m_saved; }
    // Why the save failed, in words for the user; empty for a stopped save.
    QString failureReason() const { return m_reason; }
    // The document saved; taken once the thread has finished.
    DicomXmlDocument takeDocument();
    // The meta header the save wrote, rendered for the rows to show; null
    // unless the save succeeded and showsSaved.
    QDomElement savedMetaHeader() const { return m_savedMetaHeader; }

    // Runs first on the save's thread, with a check whether a stop was
    // requested: tests hold the save there. Set while no save runs.
    using Hold = std::function<void(const std::function<bool()> &stopped)>;
    static void setHold(Hold hold);

    // The save goes on to the end though its editor closes; stops are no
    // longer heard.
    void finishWithoutItsEditor() { m_withoutEditor = true; }

protected:
    void run() override;
    void onStop() override;

private:
    MethodController m_controller;
    DicomXmlDocument m_document;
    QSet<DicomXmlNodePosition> m_editedNodes;
    QString m_path;
    bool m_showsSaved = false;
    QDomElement m_savedMetaHeader;
    bool m_saved = false;
    QString m_reason;
    std::atomic<bool> m_withoutEditor{false};
};
