// An MPR form opened on a series through the module descriptor, and the head
// CT beside a copy of it moved 10 mm along the patient's x axis, fused as
// two layers of one series.
#pragma once

#include "MprTestSupport.h"
#include "../volume/VolumeTestSupport.h"

#include "DcmImageFormObject.h"
#include "DialogRunner.h"
#include "DicomFolderScan.h"
#include "DicomObjectLoad.h"
#include "FusionSeries.h"
#include "HotkeySettings.h"
#include "MPRViewerForm.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "SettingsStore.h"
#include "Study.h"
#include "TestData.h"
#include "VolumeViewerModuleInfo.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Gives each test an MPR form on a CPU-only device list, with the stored settings it touches
// reset. SetUp puts the devices, render configurations, hotkeys and dialog runner into a known
// state. A test may then build a fused study with fusedHeadCtWithMovedCopy(), and passes a study
// and a series UID to open(), which returns once loading has ended. The fixture owns the form, the
// study collection and the temporary folder the series are read from; TearDown drops the form
// before the caches and devices go.
class MprFormTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_devices = MprTestSupport::setUpCpuDevices();
        SettingsStore::instance()->remove(QStringLiteral("Volume/Save_mpr_view_sizes"));
        RenderConfigManager::setSaveEnabled(false);
        RenderConfigManager::destroyInstance();
        ASSERT_TRUE(RenderConfigManager::createInstance());
        SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
        HotkeySettings::instance()->loadHotkeys();
        // A dialog that goes through the runner is answered with Ok at once, so no test waits on a
        // box.
        DialogRunner::setRunner([](QDialog *) { return int(QMessageBox::Ok); });
    }
    void TearDown() override
    {
        // The form goes first, and the deletions it posted are carried out here by hand; otherwise
        // those objects could outlive the configuration manager and the pixel cache destroyed
        // below.
        m_form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DialogRunner::setRunner(nullptr);
        RenderConfigManager::destroyInstance();
        MprTestSupport::tearDownCpuDevices(m_devices);
    }

    // The series opened in a shown form, its volumes loaded.
    MPRViewerForm *open(const QSharedPointer<Study> &study, const QString &seriesUid)
    {
        VolumeViewerModuleInfo module;
        // m_form keeps ownership: the pointer returned holds until the next open() or TearDown.
        m_form.reset(static_cast<MPRViewerForm *>(module.createForm(QStringLiteral("MPR_VIEWER_FORM"))));
        if (!m_form)
            return nullptr;
        QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
        object->setStudy(study);
        object->setSeriesUID(seriesUid);
        m_form->setFormObjects({object});
        m_form->resize(1200, 900);
        m_form->createContent();
        m_form->show();
        m_form->initialize();
        QElapsedTimer timer;
        timer.start();
        // Events are delivered in turns of up to 20 ms while the load runs. The limit of 600000
        // ms, ten minutes, only bounds a hang, and open() then returns null.
        while (m_form->isAsyncOperationRunning() && timer.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        return m_form->isAsyncOperationRunning() ? nullptr : m_form.get();
    }

    // The head CT and, in the same study, a copy with its own series UID
    // whose Image Position (Patient) lies shiftX millimetres further along x;
    // the two fused, the copy as layer 1. Empty without the head CT.
    QSharedPointer<Series> fusedHeadCtWithMovedCopy(double shiftX)
    {
        const QString source = headCtSeriesFolder();
        if (source.isEmpty() || !m_dir.isValid())
            return {};
        const QString folder = m_dir.filePath(QStringLiteral("ct"));
        QDir().mkpath(folder);
        const QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.8.498.1181181181");
        for (const QString &name : QDir(source).entryList({QStringLiteral("CT*")}, QDir::Files)) {
            const QString from = source + QLatin1Char('/') + name;
            // QFile::copy does not overwrite, so a second call within one test fails here and
            // returns an empty pointer.
            if (!QFile::copy(from, folder + QLatin1Char('/') + name))
                return {};
            DcmFileFormat file;
            if (file.loadFile(from.toLocal8Bit().constData()).bad())
                return {};
            DcmDataset *data = file.getDataset();
            Float64 position[3] = {0, 0, 0};
            for (unsigned long i = 0; i < 3; ++i)
                data->findAndGetFloat64(DCM_ImagePositionPatient, position[i], i);
            // A backslash separates the values of a DICOM element: with shiftX 10, a slice at
            // -120, -100, 35 becomes "-110\-100\35".
            const QString moved = QStringLiteral("%1\\%2\\%3").arg(position[0] + shiftX).arg(position[1]).arg(position[2]);
            // The four characters after "CT" number the instance: CT0012 gives a UID ending in
            // .13. The UIDs stay distinct only while those characters are distinct numbers.
            const QString sop = QStringLiteral("%1.%2").arg(seriesUid).arg(name.mid(2, 4).toInt() + 1);
            data->putAndInsertString(DCM_ImagePositionPatient, moved.toLatin1().constData());
            data->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
            data->putAndInsertString(DCM_SOPInstanceUID, sop.toLatin1().constData());
            // The file meta header repeats the instance UID and must agree with the data set.
            file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, sop.toLatin1().constData());
            const QString target = folder + QStringLiteral("/moved-") + name;
            if (file.saveFile(target.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad())
                return {};
        }
        m_collection = std::make_unique<StudyCollection>();
        if (!DicomUtils::createStudyListByFolder(folder, m_collection.get(), nullptr) || m_collection->count() != 1)
            return {};
        const QSharedPointer<Study> study = m_collection->studyAt(0);
        if (study->seriesCount() != 2)
            return {};
        QSharedPointer<Series> ct = study->seriesAt(0), copy = study->seriesAt(1);
        // The order in which the scan lists the two series is not relied on; the UID tells which
        // is the copy.
        if (ct->seriesInstanceUid() == seriesUid)
            std::swap(ct, copy);
        DicomUtils::loadSeriesHeaders(ct.data(), 1);
        DicomUtils::loadSeriesHeaders(copy.data(), 1);
        // The fused series needs a UID of its own, since it joins its two layers in the same
        // study.
        QSharedPointer<FusionSeries> fused(
            new FusionSeries(QStringLiteral("1.2.826.0.1.3680043.8.498.1181181182"), QWeakPointer<Study>(study)));
        fused->setFirstLayer(ct);
        if (fused->addLayer(copy) != 1)
            return {};
        Study::addSeries(study, fused.staticCast<Series>());
        return fused;
    }

    // Null until fusedHeadCtWithMovedCopy() has made the collection.
    QSharedPointer<Study> fusedStudy() const { return m_collection ? m_collection->studyAt(0) : nullptr; }

    FakeRenderDevices *m_devices = nullptr;
    std::unique_ptr<MPRViewerForm> m_form;
    QTemporaryDir m_dir;
    std::unique_ptr<StudyCollection> m_collection;
};
