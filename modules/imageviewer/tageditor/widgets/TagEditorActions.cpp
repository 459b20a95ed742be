/*
 * Carries out the tag editor's commands: copying and viewing cells, zooming, folding the tree,
 * searching, saving and changing the tree. A command fetches its form through editorForm() and
 * works on that form's view or the view's DOM model, keeping no state of its own about the
 * document. The commands that change the tree are also switched on and off by the kind of the
 * current node, and their perform() relies on that choice. Helpers at the top pick the row to act
 * on, the place to insert and the file format to save.
 */
#include "TagEditorActions.h"

#include "DialogRunner.h"
#include "DicomTagEditorForm.h"
#include "DicomTagEditorView.h"
#include "DomModel.h"
#include "ResourceIcons.h"
#include "SettingsStore.h"
#include "ShowDetailDialog.h"
#include "WaitCursor.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

namespace {

// The current cell of the form's view, in column 0.
QModelIndex currentRow(DicomTagEditorForm *form)
{
    // The current cell may lie in any column, while the tree commands use the index as a parent or
    // for its row, so it is moved to column 0. Without a current cell the result is an invalid
    // index.
    const QModelIndex current = form->view()->selectionModel()->currentIndex();
    return current.isValid() ? current.sibling(current.row(), 0) : QModelIndex();
}

// Ok is the only button, so the answer needs no check.
void warn(DicomTagEditorForm *form, const QString &title, const QString &text)
{
    form->showMessage(QMessageBox::Warning, title, text, QMessageBox::Ok);
}

// Add element and Add sequence: after an element or sequence, else as the
// first child of the current node.
bool insertBesideOrInto(DicomTagEditorForm *form, ElementKind kind)
{
    DicomTagEditorView *view = form->view();
    const QModelIndex current = currentRow(form);
    const ElementKind currentKind = view->currentElementKind();
    // With the current element at row 2, the new node goes to row 3 under the same parent.
    if (currentKind == Element || currentKind == Sequence)
        return view->domModel()->insertChildNode(current.row() + 1, current.parent(), kind);
    // For the other kinds the node becomes child 0, and the parent is expanded so that the user
    // sees it.
    const bool inserted = view->domModel()->insertChildNode(0, current, kind);
    if (inserted)
        view->expand(current);
    return inserted;
}

// Other covers every extension but the two known ones, and a name with none.
enum class SaveFormat { Dicom, Xml, Other };

// Names from other systems and from file managers spell the extension in
// capitals as often as not.
SaveFormat formatOf(const QString &path)
{
    // Only the part after the last dot counts: "scan.1.DCM" is Dicom, while "scan.dcm.bak" is
    // Other.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("dcm"), Qt::CaseInsensitive) == 0)
        return SaveFormat::Dicom;
    if (suffix.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0)
        return SaveFormat::Xml;
    return SaveFormat::Other;
}

// The extension a name without one gets: that of the chosen filter, DICOM
// where the filter offers both.
QString suffixForFilter(const QString &filter)
{
    // The patterns are searched, not the translated words around them: "XML files (*.xml)" gives
    // xml, "All files (*.dcm *.xml)" gives dcm, and so does an empty filter.
    const bool xml = filter.contains(QLatin1String("*.xml"));
    return xml && !filter.contains(QLatin1String("*.dcm")) ? QStringLiteral("xml") : QStringLiteral("dcm");
}

} // namespace

TagEditorAction::TagEditorAction(Form *form, const QString &text, const QString &iconName)
    : FormAction(form)
{
    setText(text);
    // An empty name means an action without an icon; otherwise the name is completed to a resource
    // path.
    if (!iconName.isEmpty())
        setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tag_editor/") + iconName));
}

// The cast gives null for any other kind of form. The commands use the result unchecked, so they
// must be created with a tag editor form.
DicomTagEditorForm *TagEditorAction::editorForm() const
{
    return qobject_cast<DicomTagEditorForm *>(form());
}

CopyAction::CopyAction(Form *form) : TagEditorAction(form, tr("Copy"), QStringLiteral("copy"))
{
    setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
}

void CopyAction::perform(bool)
{
    // The column is kept here, so one cell is copied and not the row. Without a current cell the
    // clipboard stays as it was.
    const QModelIndex current = editorForm()->view()->currentIndex();
    if (current.isValid())
        QApplication::clipboard()->setText(current.data().toString());
}

ShowDetailAction::ShowDetailAction(Form *form)
    : TagEditorAction(form, tr("Detail..."), QStringLiteral("detail"))
{
}

void ShowDetailAction::perform(bool)
{
    const QModelIndex current = editorForm()->view()->currentIndex();
    // The dialog deletes itself on closing, hence no delete here and no use of the pointer after
    // exec. Without a current cell the text is empty.
    auto *dialog = new ShowDetailDialog(current.data().toString(), editorForm());
    DialogRunner::exec(dialog);
}

ZoomInAction::ZoomInAction(Form *form) : TagEditorAction(form, tr("Zoom in"), QStringLiteral("zoom-in"))
{
}

void ZoomInAction::perform(bool)
{
    editorForm()->view()->textSizeUp();
}

ZoomOutAction::ZoomOutAction(Form *form)
    : TagEditorAction(form, tr("Zoom out"), QStringLiteral("zoom-out"))
{
}

void ZoomOutAction::perform(bool)
{
    editorForm()->view()->textSizeDown();
}

ExpandAllAction::ExpandAllAction(Form *form)
    : TagEditorAction(form, tr("Expand all"), QStringLiteral("expand"))
{
}

void ExpandAllAction::perform(bool)
{
    WaitCursor wait;
    editorForm()->view()->expandAll();
    // repaint() draws at once, while the wait cursor still shows; update() would leave the drawing
    // to the event loop, after the cursor is restored.
    editorForm()->repaint();
}

OptimalViewAction::OptimalViewAction(Form *form)
    : TagEditorAction(form, tr("Optimal view"), QStringLiteral("optimal-view"))
{
}

void OptimalViewAction::perform(bool)
{
    WaitCursor wait;
    DicomTagEditorView *view = editorForm()->view();
    // Everything is folded first, so that branches the user opened deeper down do not stay open.
    view->collapseAll();
    // Opens the second top-level node and then its first two children, leaving what lies below
    // them folded.
    const QModelIndex fileFormat = view->model()->index(1, 0);
    view->expand(fileFormat);
    view->expand(view->model()->index(0, 0, fileFormat));
    view->expand(view->model()->index(1, 0, fileFormat));
    editorForm()->repaint();
}

CollapseAllAction::CollapseAllAction(Form *form)
    : TagEditorAction(form, tr("Collapse all"), QStringLiteral("collapse"))
{
}

void CollapseAllAction::perform(bool)
{
    editorForm()->view()->collapseAll();
}

SearchAction::SearchAction(Form *form) : TagEditorAction(form, tr("Search"), QStringLiteral("search"))
{
    // perform() shows or hides the bar by its argument, so the action needs an on/off state.
    setCheckable(true);
}

void SearchAction::perform(bool checked)
{
    if (checked)
        editorForm()->showBottomToolbar();
    else
        editorForm()->hideBottomToolbar();
}

SaveAction::SaveAction(Form *form) : TagEditorAction(form, tr("Save"), QStringLiteral("save"))
{
}

// Asks up to two questions, and any answer but Yes leaves the file alone. The disk is checked
// after the first answer, so a change made while that question stood open is noticed too.
void SaveAction::perform(bool)
{
    DicomTagEditorForm *form = editorForm();
    if (form->showMessage(QMessageBox::Question, tr("Message"), tr("Overwrite this file?"),
                          QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Another program (or another editor) wrote the file meanwhile: its
    // change would be lost without a word.
    if (form->changedOnDisk()
        && form->showMessage(QMessageBox::Warning, tr("Message"),
                             tr("The file has changed on disk since it was opened:") + QLatin1Char('\n')
                                 + QDir::toNativeSeparators(form->filePath()) + QLatin1Char('\n')
                                 + tr("Overwrite it?"),
                             QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes)
        return;
    form->saveAsDicom(form->view()->filePath());
}

SaveAsAction::SaveAsAction(Form *form)
    : TagEditorAction(form, tr("Save as..."), QStringLiteral("save-as"))
{
}

// Runs the dialog until the user cancels, no name comes back, or a name with a known extension is
// handed to the form. The extension decides the format, not the filter: "scan.xml" typed under the
// Dicom filter is saved as XML.
void SaveAsAction::perform(bool)
{
    DicomTagEditorForm *form = editorForm();
    QFileDialog dialog(form, tr("Save file"),
                       SettingsStore::instance()->value(QStringLiteral("General/Workspace_path")).toString(),
                       tr("All files (*.dcm *.xml);;Dicom files (*.dcm);;XML files (*.xml)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets the chosen filter's, as every
    // desktop's save dialog adds it; without, it would save nothing.
    dialog.setDefaultSuffix(suffixForFilter(dialog.selectedNameFilter()));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString &filter) { dialog.setDefaultSuffix(suffixForFilter(filter)); });
    // The same dialog object is shown in each round, so it keeps its folder and filter.
    for (;;) {
        if (DialogRunner::exec(&dialog) != QDialog::Accepted)
            return;
        // selectedFiles() appends the default suffix to a bare name, so the suffix must match the
        // final filter before the names are read: "scan" under the XML filter becomes "scan.xml".
        dialog.setDefaultSuffix(suffixForFilter(dialog.selectedNameFilter()));
        // value(0) gives an empty string for an empty list, where at(0) would be out of range.
        const QString path = dialog.selectedFiles().value(0);
        if (path.isEmpty())
            return;
        switch (formatOf(path)) {
        case SaveFormat::Dicom:
            form->saveAsDicom(path);
            return;
        case SaveFormat::Xml:
            form->saveAsXml(path);
            return;
        case SaveFormat::Other:
            // The user corrects the name in the dialog, which comes back.
            form->refuseFormat(path);
            // Puts the refused name, say "scan.txt", back into the field for the next round.
            dialog.selectFile(path);
            break;
        }
    }
}

EditCellAction::EditCellAction(Form *form) : TagEditorAction(form, tr("Edit..."), QString())
{
}

void EditCellAction::perform(bool)
{
    // The index keeps its column, which tells the form which cell to edit.
    editorForm()->editCell(editorForm()->view()->currentIndex());
}

EditAction::EditAction(Form *form, const QString &text) : TagEditorAction(form, text, QString())
{
}

// Does nothing, so a subclass that does not override it keeps its enabled state.
void EditAction::updateForElementKind(const ElementKind &)
{
}

void EditAction::perform(bool)
{
}

AddElementAction::AddElementAction(Form *form) : EditAction(form, tr("Add element"))
{
}

void AddElementAction::updateForElementKind(const ElementKind &kind)
{
    // The insertion needs a node to go beside or into, which text nodes and unknown kinds do not
    // offer.
    setEnabled(kind != Other && kind != Text);
}

void AddElementAction::perform(bool)
{
    if (!insertBesideOrInto(editorForm(), Element))
        warn(editorForm(), tr("Warning"), tr("Can't insert element"));
}

AddSequenceAction::AddSequenceAction(Form *form) : EditAction(form, tr("Add sequence"))
{
}

void AddSequenceAction::updateForElementKind(const ElementKind &kind)
{
    // Same rule as for Add element, since both insert through insertBesideOrInto.
    setEnabled(kind != Other && kind != Text);
}

void AddSequenceAction::perform(bool)
{
    if (!insertBesideOrInto(editorForm(), Sequence))
        warn(editorForm(), tr("Warning"), tr("Can't insert sequence"));
}

AddItemAction::AddItemAction(Form *form) : EditAction(form, tr("AddItem"))
{
}

void AddItemAction::updateForElementKind(const ElementKind &kind)
{
    // Items are inserted only directly under a sequence, so the current node has to be the
    // sequence or one of its items.
    setEnabled(kind == Sequence || kind == Item);
}

void AddItemAction::perform(bool)
{
    DicomTagEditorForm *form = editorForm();
    DicomTagEditorView *view = form->view();
    const QModelIndex current = currentRow(form);
    bool inserted = false;
    // From an item at row 0, the new one goes to row 1 of the same parent. The other branch counts
    // on the current node being a sequence, as the enabling rule provides.
    if (view->currentElementKind() == Item) {
        inserted = view->domModel()->insertChildNode(current.row() + 1, current.parent(), Item);
    } else {
        inserted = view->domModel()->insertChildNode(0, current, Item);
        if (inserted)
            view->expand(current);
    }
    view->viewport()->update();
    if (!inserted)
        warn(form, tr("Warning"), tr("Can't insert item"));
}

RemoveAction::RemoveAction(Form *form) : EditAction(form, tr("Remove"))
{
    // Qt does not fire the shortcut of a disabled action, so the rule below holds for the Delete
    // key as well.
    setShortcut(QKeySequence(Qt::Key_Delete));
}

void RemoveAction::updateForElementKind(const ElementKind &kind)
{
    // The meta header and the data set are the containers of the tree and stay, while their
    // contents can go.
    setEnabled(kind != Other && kind != MetaHeader && kind != DataSet);
}

void RemoveAction::perform(bool)
{
    DicomTagEditorForm *form = editorForm();
    // The transfer syntax row is kept without a message, and the check comes before the question
    // so that the user is not asked in vain.
    if (DicomTagEditorForm::isTransferSyntaxRow(currentRow(form)))
        return;
    if (form->showMessage(QMessageBox::Question, tr("Message"), tr("Remove this row?"),
                          QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Read again after the question: the message box runs an event loop, and a model index should
    // not be held across it.
    const QModelIndex current = currentRow(form);
    if (!form->view()->domModel()->removeChildNode(current.row(), current.parent()))
        warn(form, tr("Warning"), tr("Can't remove element"));
}
