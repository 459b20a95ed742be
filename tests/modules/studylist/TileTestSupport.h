#pragma once

#include "DicomCodecs.h"
#include "StudyListMedia.h"

#include "ActionGroup.h"
#include "CreateFormAction.h"
#include "DicomObject.h"
#include "Form.h"
#include "ModuleInfo.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "Study.h"
#include "ThumbnailsLoadThread.h"

#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <ostream>

// The pixel-data cache and the codecs for one test process. Loaders still
// running at the end are awaited first: they hold frames of the cache.
class ThumbnailCacheEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
        DicomUtils::registerCodecs();
    }
    void TearDown() override
    {
        EXPECT_TRUE(QTest::qWaitFor([] { return ThumbnailsLoadThread::liveCount() == 0; }, 60000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PixelDataCache::destroy();
        DicomUtils::cleanupCodecs();
    }
};

// True when every pixel is opaque black: the placeholder, or a render that showed nothing.
inline bool isOpaqueBlack(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (line[x] != 0xFF000000u)
                return false;
        }
    }
    return true;
}

// A double click as the window system delivers it: press, release, double click, release.
inline void userDoubleClick(QWidget *widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                            const QPoint &position)
{
    QTest::mouseClick(widget, button, modifiers, position);
    QTest::mouseDClick(widget, button, modifiers, position);
    QTest::mouseRelease(widget, button, modifiers, position);
}

// One study of derived CT series (tests/modules/studylist/make_derived_ct_series.py).
inline bool makeDerivedCtSeries(const QString &folder, int series, int perSeries = 1)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORBILUX_DERIVED_SERIES_SCRIPT), folder, QString::number(series),
                  QString::number(perSeries)});
    return python.waitForFinished(300000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// A create-form action for the stub viewer.
class StubViewerAction : public CreateFormAction
{
    Q_OBJECT

public:
    explicit StubViewerAction(QObject *parent) : CreateFormAction(parent) { setText(formName()); }
    Action *clone() const override { return new StubViewerAction(*this); }
    QString formType() const override { return QStringLiteral("STUB_VIEWER_FORM"); }
    QString formName() const override { return QStringLiteral("Stub viewer"); }

protected:
    StubViewerAction(const StubViewerAction &other) : CreateFormAction(other) {}
};

// The form of the stub viewer: it keeps the objects it was made for.
class StubViewerForm : public Form
{
    Q_OBJECT

public:
    StubViewerForm() : Form(-1) {}
    void setFormObjects(const SharedFormObjectsList &objects) override { received = objects; }
    QString formType() const override { return QStringLiteral("STUB_VIEWER_FORM"); }

    SharedFormObjectsList received;
};

// A viewer module that makes a stub form from image objects and offers a
// create-form action for them.
class StubViewerModule : public ModuleInfo
{
public:
    StubViewerModule() { setName(QStringLiteral("Stub viewer")); }
    QStringList producedForms() override { return {QStringLiteral("STUB_VIEWER_FORM")}; }
    QStringList exportedObjects(const QString &) override { return {}; }
    QStringList importedObjects(const QString &) override { return {}; }
    QStringList formObjectTypes(const QString &formType) override
    {
        if (formType == QLatin1String("STUB_VIEWER_FORM"))
            return {QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
        return {};
    }
    Form *createForm(const QString &formType) override
    {
        if (formType != QLatin1String("STUB_VIEWER_FORM"))
            return nullptr;
        auto *form = new StubViewerForm;
        created.append(form);
        return form;
    }
    ActionGroup *objectActions(const QString &objectType, Form *form) override
    {
        auto *group = new ActionGroup(nullptr);
        if (objectType == QLatin1String("DCM_IMAGE_FORM_OBJECT"))
            group->addAction(new StubViewerAction(form));
        return group;
    }
    ModuleMenus menus(BaseFrame *) override { return {}; }

    QList<QPointer<StubViewerForm>> created;
};
