/*
 * Finds the file of one DICOM image and opens it in a tag editor form. The path comes either from
 * the constructor or from setFormObjects, which also takes over the monitor index and sets the
 * enabled state. perform wraps the path in a form object, has the module descriptor make the form
 * and places it on a frame.
 */
#include "DicomTagEditorAction.h"

#include "BaseFrame.h"
#include "BaseImageViewerModuleInfo.h"
#include "DcmImageFormObject.h"
#include "DicomObject.h"
#include "DicomTagEditorFormObject.h"
#include "Form.h"
#include "FrameManager.h"
#include "ResourceIcons.h"
#include "Series.h"
#include "Study.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

DicomTagEditorAction::DicomTagEditorAction(const QString &filePath, int monitorIndex, QObject *parent)
    : CreateFormAction(parent), m_filePath(filePath), m_monitorIndex(monitorIndex)
{
    setText(tr("Show image tags"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tag_editor/editor")));
    setEnabled(!filePath.isEmpty());
}

// The file path is not copied: a clone starts without one and perform does nothing until
// setFormObjects supplies it.
DicomTagEditorAction::DicomTagEditorAction(const DicomTagEditorAction &other)
    : CreateFormAction(other), m_monitorIndex(other.m_monitorIndex)
{
    setText(other.text());
    setIcon(other.icon());
}

DicomTagEditorAction::~DicomTagEditorAction() = default;

Action *DicomTagEditorAction::clone() const
{
    return new DicomTagEditorAction(*this);
}

bool DicomTagEditorAction::hasMenu() const
{
    return false;
}

QString DicomTagEditorAction::formType() const
{
    return QStringLiteral("DICOM_TAG_EDITOR_FORM");
}

QString DicomTagEditorAction::formName() const
{
    return tr("DICOM tag editor");
}

bool DicomTagEditorAction::acceptsObject(const QSharedPointer<BaseFormObject> &) const
{
    return true;
}

bool DicomTagEditorAction::useObjectMonitor() const
{
    // While this is false, perform puts the form on the active frame; an override returning true
    // would put it on the object's monitor instead.
    return false;
}

QString DicomTagEditorAction::imageFileOf(const SharedFormObjectsList &objects)
{
    // The first image object whose study and series are found decides, even if it yields no file;
    // later ones are not tried.
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        auto *image = qobject_cast<DcmImageFormObject *>(object.data());
        if (!image || !image->study())
            continue;
        const QSharedPointer<Series> series = image->study()->series(image->seriesUID());
        if (!series)
            continue;
        DicomObject *dicom = image->imageIdx().objectUid().isEmpty() ? nullptr
                                                                : series->imageObject(image->imageIdx());
        if (!dicom)
            dicom = series->objectAt(0);
        return dicom ? dicom->filePath() : QString();
    }
    return QString();
}

bool DicomTagEditorAction::canCreateForm(const SharedFormObjectsList &objects) const
{
    const QString file = imageFileOf(objects);
    // A known path is not enough: the file must be on disk, and a directory does not count.
    return !file.isEmpty() && QFileInfo(file).isFile();
}

void DicomTagEditorAction::setFormObjects(const SharedFormObjectsList &objects)
{
    CreateFormAction::setFormObjects(objects);
    m_filePath = imageFileOf(objects);
    // An empty list keeps the previous monitor; a null first object resets it to -1.
    if (!objects.isEmpty())
        m_monitorIndex = objects.first() ? objects.first()->monitorIndex() : -1;
    setEnabled(canCreateForm(objects));
}

void DicomTagEditorAction::perform(bool)
{
    if (m_filePath.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FrameManager *frames = FrameManager::instance();
    BaseFrame *active = frames ? frames->activeFrame() : nullptr;
    const int frame = active ? active->index() : 0;

    QSharedPointer<BaseFormObject> object(new DicomTagEditorFormObject(m_filePath));
    object->setMonitorIndex(m_monitorIndex);
    // The module registry finds modules by the forms they list, which leaves
    // this one out: the image viewer's descriptor makes it.
    Form *form = BaseImageViewerModuleInfo::createModuleForm(formType());
    if (form) {
        form->setFormObjects({object});
        const int target = useObjectMonitor() ? object->monitorIndex() : frame;
        form->setFrameIndex(target);
        FrameManager::addForm(form, target);
    }
    // Qt stacks override cursors, so each set needs this restore; a return added above would leave
    // the wait cursor showing.
    QApplication::restoreOverrideCursor();
}
