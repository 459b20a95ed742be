#pragma once

#include "../../views2d/SeriesViewsFixtures.h"
#include "../../views2d/ViewsTestSupport.h"

#include "BaseImageViewerModuleInfo.h"
#include "DcmImageFormObject.h"
#include "DialogRunner.h"
#include "HotkeySettings.h"
#include "ImageSeriesView.h"
#include "ImageViewerForm.h"
#include "ModuleRegistry.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "SeriesView.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThreadPool>

#include <memory>

// An image viewer made the way the program makes it: through the module
// registry with the image viewer module initialised, over in-memory studies
// whose records point at no files (their loaders end without pixels).
class ImageViewerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<SeriesView *>();
        qRegisterMetaType<StudyView *>();
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(ModuleRegistry::createInstance());
        ModuleRegistry::instance()->addModule(new BaseImageViewerModuleInfo());
        ASSERT_TRUE(ModuleRegistry::instance()->initializeModules());
        // As at start-up: commands read their keys when made.
        HotkeySettings::instance()->loadHotkeys();
    }

    void TearDown() override
    {
        closeForm();
        DialogRunner::setRunner(nullptr);
        ModuleRegistry::destroyInstance();
        // An opening prefetch runs on in the global pool after its form has
        // closed, and the cache is kept (leaked) while one holds an entry.
        QThreadPool::globalInstance()->waitForDone();
        PixelDataCache::destroy();
        for (const QString &key : m_storedKeys)
            SettingsStore::instance()->remove(key);
    }

    void closeForm()
    {
        m_form.reset();
        runDeferredDeletes();
    }

    // Stored for this test only.
    void store(const QString &key, const QVariant &value)
    {
        SettingsStore::instance()->setValue(key, value);
        m_storedKeys.append(key);
    }

    static QSharedPointer<Study> study(int series, int images, const QString &uid, const QString &patient)
    {
        QSharedPointer<Study> study = SeriesViewsFixtures::studyWithSeries(series, images, uid);
        study->setPatientName(patient);
        return study;
    }

    // The object the study list hands over for a series: its first image.
    static QSharedPointer<BaseFormObject> imageObject(const QSharedPointer<Study> &study, int seriesIndex)
    {
        QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
        object->setStudy(study);
        const QSharedPointer<Series> series = study->seriesAt(seriesIndex);
        object->setSeriesUID(series ? series->seriesInstanceUid() : QStringLiteral("9.9.9"));
        if (series && series->objectAt(0))
            object->setObjectIdx(series->objectAt(0)->sopInstanceUid());
        object->setSourceInfo(QStringLiteral("Test source"));
        return object;
    }

    ImageViewerForm *openForm(const SharedFormObjectsList &objects)
    {
        Form *form = ModuleRegistry::instance()->createForm(QStringLiteral("IMAGE_VIEWER_FORM"), objects);
        m_form.reset(qobject_cast<ImageViewerForm *>(form));
        if (!m_form)
            return nullptr;
        m_form->resize(1000, 700);
        m_form->createContent();
        m_form->show();
        // The form builds its studies and its quick list in later turns.
        for (int turn = 0; turn < 6; ++turn)
            QCoreApplication::processEvents();
        return m_form.get();
    }

    static ImageSeriesView *cell(StudyView *studyView, int index)
    {
        return qobject_cast<ImageSeriesView *>(studyView->seriesView(index));
    }

    std::unique_ptr<ImageViewerForm> m_form;
    QStringList m_storedKeys;
};
