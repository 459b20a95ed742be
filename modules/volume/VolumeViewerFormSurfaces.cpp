/*
 * Builds, exports and imports surface meshes on a worker thread and keeps the results in two
 * slots: 0 for the surface built from the volume, 1 for the imported one. A request fills a
 * SurfaceServiceThread with its inputs and an operation number (1 build, 2 export, 3 import), then
 * startSurfaceThread launches it or refuses it while the form is busy. The result comes back
 * through onAsyncOperationCompleted, which alone puts new meshes into the slots. The accessors
 * read a slot's mesh, colors, matrix and center.
 */
#include "VolumeViewerForm.h"

#include "DialogRunner.h"
#include "ExportSurfaceDialog.h"
#include "RenderConfigSelectPanel.h"
#include "SurfaceServiceThread.h"
#include "ToolAction.h"
#include "VolumeRenderView.h"
#include "octree.h"
#include "surface.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <cstdlib>
#include <cstring>

namespace {

// A non-native file dialog through the dialog runner; empty when cancelled.
QString askFileName(QWidget *parent, QFileDialog::AcceptMode mode, const QString &caption, const QString &proposed,
                    const QString &filter)
{
    // The dialog is a child of the form, so it can be destroyed with its parent while exec is
    // still running. The guarded pointer then turns null: the name comes out empty and the delete
    // does nothing.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, caption, QString(), filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->selectFile(proposed);
    const int result = DialogRunner::exec(dialog);
    const QString name = dialog && result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
    delete dialog;
    return name;
}

// A surface request while another operation of the form runs is refused
// with this, before anything shown has been touched.
void sayBusy(QWidget *parent)
{
    QMessageBox box(QMessageBox::Warning, VolumeViewerForm::tr("Surface"),
                    VolumeViewerForm::tr("Another operation is running. Try again when it has finished."),
                    QMessageBox::Ok, parent);
    DialogRunner::exec(&box);
}

} // namespace

// Looks only at the first layer. Without layers, or with a phase past that layer's handles, the
// handle is empty, which callers detect by a null entry().
PixelDataHandle VolumeViewerForm::currentModelHandle() const
{
    const QVector<QVector<PixelDataHandle>> handles = layerHandles();
    if (handles.isEmpty() || currentPhase() >= handles.first().size())
        return PixelDataHandle();
    return handles.first().at(currentPhase());
}

QSharedPointer<IndexedSurface> VolumeViewerForm::surfaceMesh(int slot) const
{
    return formSurface(slot).surface;
}

QVector<quint32> VolumeViewerForm::surfaceColors(int slot) const
{
    return formSurface(slot).colors;
}

void VolumeViewerForm::surfaceMatrix(int slot, double out[16]) const
{
    std::memcpy(out, formSurface(slot).matrix, sizeof(double) * 16);
}

// Slot 1 is the imported surface; every other number falls to slot 0. The matrix must hold 16
// doubles.
void VolumeViewerForm::setSurfaceMatrix(int slot, const double matrix[16])
{
    std::memcpy(m_surfaces[slot == 1 ? 1 : 0].matrix, matrix, sizeof(double) * 16);
}

// Midpoint of the octree's bounding box, whose opposite corners are at indices 0 to 2 and 3 to 5:
// a box of 0, 0, 0, 10, 20, 30 gives (5, 10, 15). A slot without an octree gives the origin.
QVector3D VolumeViewerForm::surfaceCenter(int slot) const
{
    const TriangleOctree *octree = formSurface(slot).octree.data();
    if (!octree)
        return QVector3D(0, 0, 0);
    const double *box = octree->box;
    return QVector3D(float((box[0] + box[3]) / 2), float((box[1] + box[4]) / 2), float((box[2] + box[5]) / 2));
}

// Slot for the checkable command's toggled signal, so unchecking the action from code lands here
// as well. Checking starts a build; unchecking drops the built mesh at once.
void VolumeViewerForm::createSurface(bool on)
{
    if (!on) {
        m_surfaces[0].surface.reset();
        if (m_mainRenderView) {
            // With the built surface gone, the volume shown falls back to that of the imported
            // surface, or to 0 if there is none.
            m_mainRenderView->setSurfaceVolume(m_surfaces[1].surface ? m_surfaces[1].volume : 0.0);
            m_mainRenderView->refresh();
        }
        return;
    }
    const PixelDataHandle model = currentModelHandle();
    if (!model.entry() || !renderConfigPanel())
        return;
    auto *thread = new SurfaceServiceThread;
    thread->setOperation(1);
    thread->setVolumeModel(model);
    thread->setRenderConfig(renderConfigPanel()->currentRenderConfig());
    thread->setWindowLevel(renderConfigPanel()->effectiveWindowLevel());
    thread->setSurfaceParams(m_surfaceParams);
    // The shown surface stays until the new one is there; a refused first
    // build takes the command back, a refused rebuild keeps the old surface.
    if (!startSurfaceThread(thread) && !m_surfaces[0].surface && m_createSurfaceAction)
        m_createSurfaceAction->setChecked(false);
}

// Takes over the thread in either case: when the start is refused it is deleted here, so callers
// must not touch it after false.
bool VolumeViewerForm::startSurfaceThread(SurfaceServiceThread *thread)
{
    if (!startAsyncOperation(thread)) {
        delete thread;
        sayBusy(this);
        return false;
    }
    m_surfaceThread = thread;
    return true;
}

void VolumeViewerForm::setSurfaceParams()
{
    ExportSurfaceDialog dialog(nullptr);
    dialog.setParams(m_surfaceParams);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    const SurfaceParams params = dialog.params();
    if (params == m_surfaceParams)
        return;
    m_surfaceParams = params;
    // New parameters matter at once only while a surface is wanted; otherwise they wait for the
    // next build.
    if (m_createSurfaceAction && m_createSurfaceAction->isChecked())
        createSurface(true);
}

void VolumeViewerForm::exportSurface()
{
    // Asked before the file dialog, so that nobody picks a name in vain; startSurfaceThread still
    // checks again afterwards.
    if (isAsyncOperationRunning()) {
        sayBusy(this);
        return;
    }
    const QString fileName = askFileName(this, QFileDialog::AcceptSave, tr("Export surface"), tr("surface.stl"),
                                         QStringLiteral("*.stl ;; *.ply ;; *.obj"));
    const PixelDataHandle model = currentModelHandle();
    if (fileName.isEmpty() || !model.entry() || !renderConfigPanel())
        return;
    auto *thread = new SurfaceServiceThread;
    thread->setOperation(2);
    thread->setFileName(fileName);
    thread->setExportFormat(SurfaceServiceThread::exportFormatForFileName(fileName));
    thread->setSurface(m_surfaces[0].surface);
    // Slot colors are kept with red and blue swapped, as done on arrival; a second swap gives the
    // thread back its own order.
    thread->setColors(FormSurface::swapRedBlue(m_surfaces[0].colors));
    thread->setVolumeModel(model);
    thread->setRenderConfig(renderConfigPanel()->currentRenderConfig());
    thread->setWindowLevel(renderConfigPanel()->effectiveWindowLevel());
    thread->setSurfaceParams(m_surfaceParams);
    startSurfaceThread(thread);
}

void VolumeViewerForm::importSurface()
{
    if (isAsyncOperationRunning()) {
        sayBusy(this);
        return;
    }
    const QString fileName = askFileName(this, QFileDialog::AcceptOpen, tr("Import surface"), tr("surface.stl"),
                                         QStringLiteral("*.stl"));
    if (fileName.isEmpty())
        return;
    // The imported surface stays shown until a new one has been read.
    auto *thread = new SurfaceServiceThread;
    thread->setOperation(3);
    thread->setFileName(fileName);
    // Unlike a build or an export, an import goes ahead even when this handle is empty.
    thread->setVolumeModel(currentModelHandle());
    startSurfaceThread(thread);
}

void VolumeViewerForm::onAsyncOperationCompleted()
{
    // The sender is noted before the base handler runs. Operations of other kinds end here too,
    // and the cast below lets only surface threads through.
    QObject *finished = sender();
    BaseVolumeViewerForm::onAsyncOperationCompleted();
    if (m_createSurfaceAction)
        m_createSurfaceAction->setEnabled(volumesReady());
    auto *thread = qobject_cast<SurfaceServiceThread *>(finished);
    if (!thread)
        return;

    // Taken before a message box can run its own event loop: once a box has been shown, only these
    // locals are used and no longer the thread.
    const QSharedPointer<IndexedSurface> surface = thread->surface();
    const int operation = thread->operation();
    const QString error = thread->errorText();
    if (!error.isEmpty()) {
        QMessageBox box(QMessageBox::Critical, tr("Error"), error, QMessageBox::Ok, this);
        DialogRunner::exec(&box);
        // As when refused: a failed first build takes the command back, a
        // failed rebuild keeps the old surface; a failed import or export
        // leaves the surfaces shown as they are.
        if (operation == 1 && !m_surfaces[0].surface && m_createSurfaceAction)
            m_createSurfaceAction->setChecked(false);
        return;
    }
    if (operation == 2) {
        QMessageBox box(QMessageBox::Information, tr("Surface export"), tr("Surface exported successfully!"),
                        QMessageBox::Ok, this);
        DialogRunner::exec(&box);
        return;
    }
    if (operation != 1 && operation != 3)
        return;
    // "Create surface" unchecked while the build ran: nothing is to be shown.
    if (operation == 1 && m_createSurfaceAction && !m_createSurfaceAction->isChecked())
        return;
    FormSurface &target = m_surfaces[operation == 3 ? 1 : 0];
    // Compares pointers, not contents: the mesh already in slot 0 needs no second installation.
    if (surface && surface == m_surfaces[0].surface)
        return;
    target.surface = surface;
    target.octree = thread->octree();
    // Without a mesh the slot keeps the matrix it had.
    if (surface)
        thread->surfaceMatrix(target.matrix);
    target.computeVolume();
    target.colors = FormSurface::swapRedBlue(thread->colors());
    // The links are released with free, so they must come from malloc. The mesh is shared, hence
    // the null: no other holder may follow or free the old pointer.
    if (surface && surface->links) {
        std::free(surface->links);
        surface->links = nullptr;
    }
    if (m_surfacePositioningAction)
        m_surfacePositioningAction->setVisible(!m_surfaces[1].surface.isNull());
    if (m_mainRenderView) {
        // Shows the volume of the surface that has just arrived, whichever slot it went to.
        m_mainRenderView->setSurfaceVolume(target.volume);
        m_mainRenderView->refresh();
    }
}
