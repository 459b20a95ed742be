/*
 * Shows the first object of an ECG series in an EcgPanel inside a form tab. setFormObjects stores
 * the study and series UID, and createContentWidget looks the series up through them, so the
 * objects must be set first or the content stays empty.
 */
#include "EcgViewerForm.h"

#include "DicomObject.h"
#include "EcgPanel.h"
#include "ResourceIcons.h"
#include "Series.h"
#include "Study.h"
#include "StudyFormObject.h"

#include <QIcon>
#include <QVBoxLayout>

EcgViewerForm::EcgViewerForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags) : Form(frameIndex, parent, flags)
{
    setWindowTitle(tr("ECG viewer"));
    setWindowIcon(ResourceIcons::icon(QStringLiteral(":/EcgViewerModule/images/ecg-32")));
    setTabToolTip(tr("ECG viewer"));
}

EcgViewerForm::~EcgViewerForm() = default;

void EcgViewerForm::setFormObjects(const SharedFormObjectsList &objects)
{
    // Any other selection is ignored and leaves the study and series set earlier in place.
    if (objects.size() != 1 || objects.first()->typeName() != QLatin1String("ECG_FORM_OBJECT"))
        return;
    auto *studyObject = qobject_cast<StudyFormObject *>(objects.first().data());
    if (!studyObject)
        return;
    m_study = studyObject->study();
    m_seriesUid = studyObject->seriesUID();
    setTabToolTip(tr("Patient: ") + (m_study ? m_study->formattedPatientName() : QString()));
}

QString EcgViewerForm::formType() const
{
    return QStringLiteral("ECG_VIEWER_FORM");
}

QWidget *EcgViewerForm::createContentWidget()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    const QSharedPointer<Series> series = m_study ? m_study->series(m_seriesUid) : nullptr;
    DicomObject *object = series ? series->objectAt(0) : nullptr;
    if (object) {
        PixelDataHandle handle = object->lockWaveformData();
        // Without waveform data no panel is made and the content stays blank.
        if (object->kind() == 5 && handle.data()) {
            m_panel = new EcgPanel(handle, -1, nullptr, Qt::WindowFlags());
            layout->addWidget(m_panel, 0);
        }
        // The panel was given its own copy of the handle, so the local one is released on both
        // paths.
        handle.release();
    }
    return content;
}
