#include "DicomTagEditorForm.h"

#include "DialogRunner.h"
#include "DicomTagEditorFormObject.h"
#include "DicomTagEditorView.h"
#include "DicomFileEvents.h"
#include "DicomXmlSaver.h"
#include "DomModel.h"
#include "EncodingSelectPanel.h"
#include "FileWriteCause.h"
#include "FindRowPanel.h"
#include "FreedMemory.h"
#include "Logger.h"
#include "ProgressPanel.h"
#include "ResourceIcons.h"
#include "TagEditorActions.h"
#include "TagEditorReadThread.h"
#include "TagEditorSaveThread.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>
#include <QToolBar>
#include <QVBoxLayout>

#include <cerrno>
#include <memory>
#include <utility>

DicomTagEditorForm::DicomTagEditorForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    setWindowTitle(tr("Dicom tag viewer"));
    setWindowIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tag_editor/editor")));
    setTabToolTip(tr("Dicom tag viewer"));
}

namespace {

// What the editor's completion handler would have done, for a save that
// outlives its editor: the views are told of the saved file, and a failure
// is logged, there being no editor left to show it.
void finishSaveWithoutItsEditor(TagEditorSaveThread *save)
{
    save->finishWithoutItsEditor();
    const QPointer<TagEditorSaveThread> pending(save);
    auto announced = std::make_shared<bool>(false);
    auto announce = [pending, announced] {
        if (!pending || std::exchange(*announced, true))
            return;
        if (pending->saved()) {
            DicomFileEvents::instance()->announceSaved(pending->path());
        } else if (!pending->failureReason().isEmpty()) {
            Logger::error() << "DicomTagEditorForm::saveAsDicom() - Can't save DCM-file "
                            << QDir::toNativeSeparators(pending->path()) << ": " << pending->failureReason();
        }
    };
    QObject::connect(save, &QThread::finished, DicomFileEvents::instance(), announce, Qt::QueuedConnection);
    // Finished already, its completion handler queued for this editor,
    // which goes before it runs.
    if (save->isFinished())
        QMetaObject::invokeMethod(DicomFileEvents::instance(), announce, Qt::QueuedConnection);
}

} // namespace

DicomTagEditorForm::~DicomTagEditorForm()
{
    if (auto *save = qobject_cast<TagEditorSaveThread *>(asyncOperation()))
        finishSaveWithoutItsEditor(save);
    // The tree, its model and the loaded file go first, so that what they
    // held can be handed back; a read or save under way hands back its
    // own when it ends.
    if (DicomTagEditorView *view = std::exchange(m_view, nullptr)) {
        view->disconnect(this);
        delete view;
    }
    giveBackFreedMemory();
}

QString DicomTagEditorForm::formType() const
{
    return QStringLiteral("DICOM_TAG_EDITOR_FORM");
}

void DicomTagEditorForm::setFormObjects(const SharedFormObjectsList &objects)
{
    if (objects.size() != 1)
        return;
    if (auto *object = qobject_cast<DicomTagEditorFormObject *>(objects.first().data()))
        m_filePath = object->filePath();
}

bool DicomTagEditorForm::canClose()
{
    return true;
}

void DicomTagEditorForm::initActions()
{
    m_copyAction = new CopyAction(this);
    m_detailAction = new ShowDetailAction(this);
    m_zoomInAction = new ZoomInAction(this);
    m_zoomOutAction = new ZoomOutAction(this);
    initFormActions();
    createActions();
}

void DicomTagEditorForm::createActions()
{
}

void DicomTagEditorForm::createToolBar()
{
    Form::createToolBar();
    QToolBar *bar = toolBar();
    QAction *first = bar->actions().value(0);
    bar->insertAction(first, m_copyAction);
    bar->insertAction(first, m_detailAction);
    bar->insertSeparator(first);
    bar->addSeparator();
    bar->addAction(m_zoomInAction);
    bar->addAction(m_zoomOutAction);

    // The editing and saving commands, which the form offers beside the
    // viewing ones.
    m_editActions = {new AddElementAction(this), new AddSequenceAction(this),
                     new AddItemAction(this), new RemoveAction(this)};
    m_editCellAction = new EditCellAction(this);
    m_saveAction = new SaveAction(this);
    m_saveAsAction = new SaveAsAction(this);
    bar->addSeparator();
    for (EditAction *action : m_editActions)
        bar->addAction(action);
    bar->addSeparator();
    bar->addAction(m_saveAction);
    bar->addAction(m_saveAsAction);
}

QWidget *DicomTagEditorForm::createContentWidget()
{
    auto *content = new QWidget(this);
    initActions();
    createToolBar();
    m_encodingPanel = new EncodingSelectPanel(toolBar());
    // Taken before the read: a change while it reads then shows as a change.
    m_openedStamp = FileStamp::of(m_filePath);
    m_view = new DicomTagEditorView(m_filePath, m_encodingPanel->currentEncoding(), this);
    m_bottomToolBar = new QToolBar(this);
    m_findPanel = new FindRowPanel(m_bottomToolBar);
    m_searchAction = new SearchAction(this);

    toolBar()->addSeparator();
    toolBar()->addAction(m_encodingPanel);
    toolBar()->addSeparator();
    toolBar()->addAction(m_searchAction);
    m_bottomToolBar->addAction(m_findPanel);
    m_bottomToolBar->hide();

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolBar());
    layout->addWidget(m_view);
    layout->addWidget(m_bottomToolBar);

    m_shownEncoding = m_encodingPanel->currentEncoding();

    connect(m_encodingPanel, &EncodingSelectPanel::currentIndexChangedByForm, this,
            &DicomTagEditorForm::changeViewEncoding);
    connect(m_findPanel, &FindRowPanel::findRequestChanged, m_view,
            &DicomTagEditorView::changeFoundIndexesByRequest);
    connect(m_findPanel, &FindRowPanel::close, this, &DicomTagEditorForm::hideBottomToolbar);
    connect(this, &DicomTagEditorForm::findKeyPressed, m_findPanel, &FindRowPanel::setFocusOnLineEdit);
    connect(this, &DicomTagEditorForm::bottomToolbarHidden, m_findPanel, &FindRowPanel::clearLineEdit);
    connect(this, &DicomTagEditorForm::findKeyPressed, m_searchAction, &QAction::setChecked);
    connect(this, &DicomTagEditorForm::bottomToolbarHidden, m_searchAction, &QAction::setChecked);
    connect(m_view, &DicomTagEditorView::searchComplete, m_findPanel, &FindRowPanel::setFindResult);
    connect(m_view, &DicomTagEditorView::currentElementChanged, this, &DicomTagEditorForm::updateActions);
    connect(m_view, &DicomTagEditorView::zoomMaxReached, m_zoomInAction, &QAction::setDisabled);
    connect(m_view, &DicomTagEditorView::zoomMinReached, m_zoomOutAction, &QAction::setDisabled);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &DicomTagEditorForm::editCell);

    if (ProgressPanel *panel = progressPanel()) {
        m_cancelButton = new QPushButton(tr("Cancel"), panel);
        panel->addBelowMessage(m_cancelButton);
        connect(m_cancelButton, &QPushButton::clicked, this, &DicomTagEditorForm::cancelRead);
    }
    // The form is not yet the content's owner: the busy overlay cannot
    // disable it before the first read ends.
    startRead(ReadPurpose::Open, m_encodingPanel->currentEncoding());
    content->setEnabled(!isReading());
    updateActions();
    return content;
}

void DicomTagEditorForm::startRead(ReadPurpose purpose, const QString &encoding)
{
    TagEditorReadThread *read = purpose == ReadPurpose::Render
                                    ? new TagEditorReadThread(m_view->takeDocument(), encoding)
                                    : new TagEditorReadThread(m_filePath, encoding, purpose != ReadPurpose::Open);
    m_readPurpose = purpose;
    m_readEncoding = encoding;
    // Taken before the read: a change while it reads then shows as a change.
    m_readStamp = FileStamp::of(m_filePath);
    if (!startAsyncOperation(read)) {
        if (purpose == ReadPurpose::Render)
            m_view->keepDocument(read->takeDocument());
        delete read;
        return;
    }
    updateActions();
}

void DicomTagEditorForm::cancelRead()
{
    if (FormThread *read = asyncOperation())
        read->stop();
}

void DicomTagEditorForm::onAsyncOperationCompleted()
{
    FormThread *finished = asyncOperation();
    Form::onAsyncOperationCompleted();
    if (auto *save = qobject_cast<TagEditorSaveThread *>(finished)) {
        finishSave(save);
        return;
    }
    auto *read = qobject_cast<TagEditorReadThread *>(finished);
    if (!read)
        return;
    const bool stopped = read->isStopped();
    if (m_readPurpose == ReadPurpose::Open)
        finishOpen(read->takeDocument(), stopped);
    else
        finishEncodingChange(read->takeDocument(), stopped, read->rendered());
}

void DicomTagEditorForm::finishOpen(DicomXmlDocument &&document, bool stopped)
{
    // A cancelled open shows nothing and offers nothing to save; the empty
    // tree says why.
    if (stopped) {
        auto *said = new QLabel(tr("Reading stopped"), m_view->viewport());
        said->setObjectName(QStringLiteral("readStoppedLabel"));
        said->setAlignment(Qt::AlignCenter);
        auto *layout = new QVBoxLayout(m_view->viewport());
        layout->addWidget(said);
        said->show();
        updateActions();
        return;
    }
    m_view->showDocument(std::move(document), false);
    updateActions();
    if (!m_view->document().ok()) {
        showLoadError();
        return;
    }
    m_encodingPanel->setCurrentEncoding(m_view->documentEncodingName());
    m_shownEncoding = m_encodingPanel->currentEncoding();
    if (!m_view->document().keptOriginalNote().isEmpty())
        showKeptOriginal();
}

void DicomTagEditorForm::finishEncodingChange(DicomXmlDocument &&document, bool stopped, bool rendered)
{
    bool shown = false;
    QString failure;
    if (m_readPurpose == ReadPurpose::Render) {
        shown = rendered;
        if (shown) {
            m_view->showDocument(std::move(document), true);
        } else {
            failure = document.errorText();
            if (failure.isEmpty())
                failure = tr("The file cannot be shown in the encoding %1").arg(m_readEncoding);
            m_view->keepDocument(std::move(document));
        }
    } else {
        shown = !stopped && document.ok();
        if (shown) {
            m_view->showDocument(std::move(document), true);
            m_openedStamp = m_readStamp;
            m_savedSinceRead = false;
        } else {
            // Rendering what was read before the save would show, and a
            // later save write back, the values the save replaced.
            failure = tr("The file could not be read again, so its encoding was not changed: %1")
                          .arg(document.errorText());
        }
    }
    if (shown)
        m_shownEncoding = m_readEncoding;
    else
        m_encodingPanel->setCurrentEncoding(m_shownEncoding);
    updateActions();
    if (shown && m_bottomToolBar->isVisible())
        hideBottomToolbar();
    if (!shown && !stopped)
        showMessage(QMessageBox::Warning, tr("Warning"), failure, QMessageBox::Ok);
}

void DicomTagEditorForm::showLoadError()
{
    showMessage(QMessageBox::Critical, tr("Error"), m_view->document().errorText(), QMessageBox::Ok);
}

// A file that reads may still be half new, half old.
void DicomTagEditorForm::showKeptOriginal()
{
    showMessage(QMessageBox::Warning, tr("Warning"),
                tr("The file %1 may be damaged: %2").arg(m_filePath, m_view->document().keptOriginalNote()),
                QMessageBox::Ok);
}

int DicomTagEditorForm::showMessage(int icon, const QString &title, const QString &text, int buttons)
{
    QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::StandardButtons(buttons), this);
    return DialogRunner::exec(&box);
}

void DicomTagEditorForm::changeViewEncoding()
{
    if (isReading() || !m_view->document().ok()) {
        m_encodingPanel->setCurrentEncoding(m_shownEncoding);
        return;
    }
    // Rendering again starts from the data set as loaded, without the edits
    // made here: they go only when the user says so. No leaves the encoding
    // and the edits as they were.
    if (m_view->domModel()->hasUnsavedEdits()
        && showMessage(QMessageBox::Question, tr("Message"),
                       tr("Changing the encoding discards the unsaved changes.") + QLatin1Char('\n')
                           + tr("Continue?"),
                       QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes) {
        m_encodingPanel->setCurrentEncoding(m_shownEncoding);
        return;
    }
    // After a save here the file holds values the data set read at opening
    // lacks: rendered again, it would show, and a later save write back,
    // the values from before the save. The file is read again instead.
    // Otherwise the opened stamp stays: the rendering reads no file, so a
    // change on disk is still one the user has not seen.
    startRead(m_savedSinceRead ? ReadPurpose::ReadAfterSave : ReadPurpose::Render,
              m_encodingPanel->currentEncoding());
}

void DicomTagEditorForm::updateActions()
{
    // Nothing is edited or saved while the file is read, nor when nothing
    // was read.
    const bool shown = m_view && !isReading() && m_view->document().ok();
    const ElementKind kind = shown ? m_view->currentElementKind() : None;
    const QModelIndex current = shown ? m_view->currentIndex() : QModelIndex();
    m_copyAction->setEnabled(kind != None);
    m_detailAction->setEnabled(kind != None && current.column() == 5);
    for (EditAction *action : m_editActions) {
        action->updateForElementKind(kind);
        if (!shown)
            action->setEnabled(false);
        // A save writes the Transfer Syntax UID whatever the rows hold: its
        // removal would be undone unsaid.
        if (qobject_cast<RemoveAction *>(action) && isTransferSyntaxRow(current))
            action->setEnabled(false);
    }
    if (m_editCellAction)
        m_editCellAction->setEnabled(isEditableCell(current));
    // Another encoding renders what was read: after a cancelled or failed
    // open that is an empty file, which a save would write over the file.
    if (m_encodingPanel)
        m_encodingPanel->setEnabled(shown);
    if (m_saveAction)
        m_saveAction->setEnabled(shown);
    if (m_saveAsAction)
        m_saveAsAction->setEnabled(shown);
}

void DicomTagEditorForm::showBottomToolbar()
{
    m_bottomToolBar->show();
    emit findKeyPressed(true);
}

void DicomTagEditorForm::hideBottomToolbar()
{
    m_bottomToolBar->hide();
    setFocus(Qt::OtherFocusReason);
    emit bottomToolbarHidden(false);
}

void DicomTagEditorForm::keyPressEvent(QKeyEvent *event)
{
    if ((event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_F) {
        m_bottomToolBar->show();
        emit findKeyPressed(true);
    } else if (event->key() == Qt::Key_Escape && m_bottomToolBar && m_bottomToolBar->isVisible()) {
        hideBottomToolbar();
    }
    Form::keyPressEvent(event);
}

void DicomTagEditorForm::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(m_copyAction);
    menu.addAction(m_detailAction);
    menu.addSeparator();
    for (EditAction *action : m_editActions)
        menu.addAction(action);
    menu.addAction(m_editCellAction);
    DialogRunner::execMenu(&menu, event->globalPos());
}

// Whether the tag text names the Transfer Syntax UID in the meta header
// holding the index's row.
static bool namesTransferSyntax(const QModelIndex &index, const QString &tagText)
{
    return elementKindOf(index.parent()) == MetaHeader && tagTextNames(tagText, 0x0002, 0x0010);
}

bool DicomTagEditorForm::isTransferSyntaxRow(const QModelIndex &index)
{
    return elementKindOf(index) == Element
           && namesTransferSyntax(index, index.sibling(index.row(), 1).data().toString());
}

bool DicomTagEditorForm::isEditableCell(const QModelIndex &index)
{
    if (elementKindOf(index) != Element)
        return false;
    // A save writes the meta header's Transfer Syntax UID from the syntax it
    // writes the data set in: an edit of that row would be dropped unsaid.
    if (namesTransferSyntax(index, index.sibling(index.row(), 1).data().toString()))
        return false;
    const int column = index.column();
    if (column == 5) {
        // The shown text of a binary value is no value: editing it would
        // replace the data with nothing.
        const QString binary = index.sibling(index.row(), 5).data().toString();
        return binary != QLatin1String("Bynary content. Hidden.");
    }
    return column == 1 || column == 2;
}

void DicomTagEditorForm::editCell(const QModelIndex &index)
{
    if (isReading() || !isEditableCell(index))
        return;
    QInputDialog dialog(this);
    dialog.setWindowTitle(tr("Edit"));
    dialog.setLabelText(m_view->model()->headerData(index.column(), Qt::Horizontal).toString());
    dialog.setTextValue(index.data().toString());
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    // A save keeps one element per tag of an item: the other row would be
    // dropped unsaid.
    const QString held = index.column() == 1 ? m_view->domModel()->siblingHolding(index, dialog.textValue())
                                             : QString();
    if (!held.isNull())
        showMessage(QMessageBox::Warning, tr("Warning"), tr("This item already holds %1").arg(held), QMessageBox::Ok);
    else if (index.column() == 1 && namesTransferSyntax(index, dialog.textValue()))
        showMessage(QMessageBox::Warning, tr("Warning"),
                    tr("The Transfer Syntax UID is written from the transfer syntax the file is saved in"),
                    QMessageBox::Ok);
    else if (!m_view->model()->setData(index, dialog.textValue(), Qt::EditRole))
        showMessage(QMessageBox::Warning, tr("Warning"), tr("Incorrect tag"), QMessageBox::Ok);
    m_view->resizeColumnsContent();
}

bool DicomTagEditorForm::changedOnDisk() const
{
    return FileStamp::of(m_filePath) != m_openedStamp;
}

void DicomTagEditorForm::showSaveFailure(const char *operation, const QString &what, const QString &path,
                                         const QString &reason)
{
    const QString file = QDir::toNativeSeparators(path);
    Logger::error() << "DicomTagEditorForm::" << operation << "() - " << what << " " << file << ": " << reason;
    showMessage(QMessageBox::Warning, tr("Error"), what + QStringLiteral(": ") + reason + QLatin1Char('\n') + file,
                QMessageBox::Ok);
}

bool DicomTagEditorForm::saveAsDicom(const QString &path)
{
    if (isReading())
        return false;
    // The save holds the document on its own thread; the tree keeps showing
    // its DOM, which nothing edits until the save ends.
    const bool showsSaved = QFileInfo(path).canonicalFilePath() == QFileInfo(m_filePath).canonicalFilePath();
    auto *save = new TagEditorSaveThread(m_view->takeDocument(), m_view->domModel()->editedNodes(), path, showsSaved);
    if (!startAsyncOperation(save)) {
        m_view->keepDocument(save->takeDocument());
        delete save;
        return false;
    }
    updateActions();
    return true;
}

void DicomTagEditorForm::finishSave(TagEditorSaveThread *save)
{
    m_view->keepDocument(save->takeDocument());
    updateActions();
    const QString path = save->path();
    if (!save->saved()) {
        // A cancelled save wrote nothing, as the user asked.
        if (!save->failureReason().isEmpty())
            showSaveFailure("saveAsDicom", tr("Can't save DCM-file"), path, save->failureReason());
        emit dicomSaveFinished(false);
        return;
    }
    // What this editor wrote is no change made by someone else.
    if (QFileInfo(path).canonicalFilePath() == QFileInfo(m_filePath).canonicalFilePath()) {
        m_openedStamp = FileStamp::of(m_filePath);
        m_savedSinceRead = true;
    }
    // The rows show the meta header as written, not as it was read.
    if (!save->savedMetaHeader().isNull())
        m_view->domModel()->showMetaHeader(save->savedMetaHeader());
    m_view->domModel()->modelSaved();
    DicomFileEvents::instance()->announceSaved(path);
    emit dicomSaveFinished(true);
}

bool DicomTagEditorForm::saveAsXml(const QString &path)
{
    if (isReading())
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Written in the codec the declaration names, so that any reader decodes
    // the text as declared; the file is replaced only once written whole.
    QSaveFile file(path);
    bool saved = file.open(QIODevice::WriteOnly);
    QString cause = saved ? QString() : file.errorString();
    if (saved) {
        QTextStream stream(&file);
        if (QTextCodec *codec = m_view->codec())
            stream.setCodec(codec);
        m_view->domDocument().save(stream, 1);
        stream.flush();
        // The last buffered write fails only when flushed: commit() would
        // rename the short file into place all the same.
        saved = stream.status() == QTextStream::Ok && file.flush() && file.error() == QFileDevice::NoError;
        cause = saved ? QString() : fileWriteCause(file, errno);
        if (saved && !file.commit()) {
            saved = false;
            cause = file.errorString();
        }
    }
    QApplication::restoreOverrideCursor();
    if (!saved)
        showSaveFailure("saveAsXml", tr("Can't save XML-file"), path, cause);
    return saved;
}

void DicomTagEditorForm::refuseFormat(const QString &path)
{
    showSaveFailure("refuseFormat", tr("Can't save the file"), path,
                    tr("only DICOM (*.dcm) and XML (*.xml) files can be written"));
}
