#pragma once

#include "DicomXmlDocument.h"
#include "FormThread.h"
#include "MethodController.h"

#include <QString>

#include <functional>

// The tag editor's read of its file, or a new rendering of a document read
// before, on a thread of its own: a large file takes minutes and gigabytes,
// which the GUI thread must not wait for. Its progress and a stop reach the
// read through a MethodController.
class TagEditorReadThread : public FormThread
{
    Q_OBJECT

public:
    // Reads the file and renders it with the encoding (the file's own
    // character set first, unless `forceEncoding`).
    TagEditorReadThread(const QString &filePath, const QString &encoding, bool forceEncoding);
    // Renders a document read before again with the encoding; the disk is
    // not read. The document comes back through takeDocument() in any case.
    TagEditorReadThread(DicomXmlDocument &&document, const QString &encoding);
    ~TagEditorReadThread() override;

    bool readsFile() const { return m_readsFile; }
    // Whether a new rendering finished (a read says so through its document).
    bool rendered() const { return m_rendered; }
    // The result; taken once the thread has finished.
    DicomXmlDocument takeDocument();

    // Runs first on the read's thread, with a check whether a stop was
    // requested: tests hold the read there. Set while no read runs.
    using Hold = std::function<void(const std::function<bool()> &stopped)>;
    static void setHold(Hold hold);

protected:
    void run() override;
    void onStop() override;

private:
    void work();

    MethodController m_controller;
    QString m_filePath;
    QString m_encoding;
    bool m_forceEncoding = false;
    bool m_readsFile = true;
    bool m_rendered = false;
    DicomXmlDocument m_document;
};
