#pragma once

#include "FileStamp.h"
#include "Form.h"

class DicomXmlDocument;
#include <QList>
#include <QModelIndex>

class CopyAction;
class DicomTagEditorView;
class EditAction;
class EditCellAction;
class EncodingSelectPanel;
class FindRowPanel;
class QPushButton;
class SaveAction;
class SaveAsAction;
class SearchAction;
class TagEditorSaveThread;
class ShowDetailAction;
class ZoomInAction;
class ZoomOutAction;
class QToolBar;

// The tag editor: one DICOM file's tags as a tree under a tool bar, with a
// find bar at the bottom.
class DicomTagEditorForm : public Form
{
    Q_OBJECT

public:
    explicit DicomTagEditorForm(int frameIndex, QWidget *parent = nullptr,
                                Qt::WindowFlags flags = Qt::WindowFlags());
    ~DicomTagEditorForm() override;

    DicomTagEditorView *view() const { return m_view; }
    QString filePath() const { return m_filePath; }
    QToolBar *bottomToolBar() const { return m_bottomToolBar; }
    EncodingSelectPanel *encodingPanel() const { return m_encodingPanel; }
    FindRowPanel *findPanel() const { return m_findPanel; }
    CopyAction *copyAction() const { return m_copyAction; }
    ShowDetailAction *detailAction() const { return m_detailAction; }
    ZoomInAction *zoomInAction() const { return m_zoomInAction; }
    ZoomOutAction *zoomOutAction() const { return m_zoomOutAction; }
    SearchAction *searchAction() const { return m_searchAction; }
    QList<EditAction *> editActions() const { return m_editActions; }
    EditCellAction *editCellAction() const { return m_editCellAction; }
    SaveAction *saveAction() const { return m_saveAction; }
    SaveAsAction *saveAsAction() const { return m_saveAsAction; }

    QString formType() const override;
    void setFormObjects(const SharedFormObjectsList &objects) override;
    bool canClose() override;
    QWidget *createContentWidget() override;
    void createToolBar() override;
    void initActions() override;
    void createActions() override;

    // The Tag, VR or Text of an element, changed through a small dialog.
    void editCell(const QModelIndex &index);
    static bool isEditableCell(const QModelIndex &index);
    // Whether the index's row is the meta header's Transfer Syntax UID,
    // which a save writes from the syntax it writes the data set in.
    static bool isTransferSyntaxRow(const QModelIndex &index);
    // Starts the save as a DICOM file on a thread of its own, under the
    // busy overlay; false when it could not start. dicomSaveFinished tells
    // how it ended, after any box it showed.
    bool saveAsDicom(const QString &path);
    bool saveAsXml(const QString &path);
    // Save as with a name of neither format: says so, writes nothing.
    void refuseFormat(const QString &path);
    // Whether the opened file is no longer the one read (or last saved here).
    bool changedOnDisk() const;
    // A message box run through the dialog seam; the button pressed.
    int showMessage(int icon, const QString &title, const QString &text, int buttons);
    // Whether the file is being read, rendered or saved on a thread of its
    // own.
    bool isReading() const { return isAsyncOperationRunning(); }
    // The Cancel button of the progress shown while reading.
    QPushButton *cancelButton() const { return m_cancelButton; }

signals:
    void findKeyPressed(bool pressed);
    void dicomSaveFinished(bool saved);
    void bottomToolbarHidden(bool hidden);

public slots:
    void changeViewEncoding();
    // Stops the read or rendering under way; the form shows what it showed
    // before, or nothing when the file was being opened.
    void cancelRead();
    void onAsyncOperationCompleted() override;
    void updateActions();
    void showBottomToolbar();
    void hideBottomToolbar();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // What a read on the read's thread is for.
    enum class ReadPurpose { Open, ReadAfterSave, Render };

    void startRead(ReadPurpose purpose, const QString &encoding);
    void finishOpen(DicomXmlDocument &&document, bool stopped);
    void finishEncodingChange(DicomXmlDocument &&document, bool stopped, bool rendered);
    void finishSave(TagEditorSaveThread *save);
    void showLoadError();
    void showKeptOriginal();
    void showSaveFailure(const char *operation, const QString &what, const QString &path, const QString &reason);

    DicomTagEditorView *m_view = nullptr;
    QString m_filePath;
    // The opened file as it was read, or as the last save here left it.
    FileStamp m_openedStamp;
    // The panel's choice the shown rendering was made with.
    QString m_shownEncoding;
    // Whether a save here wrote the file since the view read it.
    bool m_savedSinceRead = false;
    ReadPurpose m_readPurpose = ReadPurpose::Open;
    // The encoding and the file's stamp a read under way was started with.
    QString m_readEncoding;
    FileStamp m_readStamp;
    QPushButton *m_cancelButton = nullptr;
    QToolBar *m_bottomToolBar = nullptr;
    EncodingSelectPanel *m_encodingPanel = nullptr;
    CopyAction *m_copyAction = nullptr;
    ShowDetailAction *m_detailAction = nullptr;
    ZoomInAction *m_zoomInAction = nullptr;
    ZoomOutAction *m_zoomOutAction = nullptr;
    FindRowPanel *m_findPanel = nullptr;
    SearchAction *m_searchAction = nullptr;
    QList<EditAction *> m_editActions;
    EditCellAction *m_editCellAction = nullptr;
    SaveAction *m_saveAction = nullptr;
    SaveAsAction *m_saveAsAction = nullptr;
};
