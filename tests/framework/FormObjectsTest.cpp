/*
 * Checks the form object classes on their own, without a factory. A table of constructors drives
 * the type name test, and the other tests set fields one by one and read them back directly or
 * through toString(). The image classes need the most care, since their object index and image
 * index are two views of one stored value.
 */
#include "FrameworkFakes.h"

#include "DcmImageFormObject.h"
#include "DicomTagEditorFormObject.h"
#include "EcgFormObject.h"
#include "RenderConfigFormObject.h"
#include "Study.h"
#include "StubFormObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Builds the expected start of a debug text, such as StubFormObject(0x7f10) for an object at that
// address. The address is part of the text, so the very object under test must be passed in.
QString baseText(const BaseFormObject &object, const char *className)
{
    return QStringLiteral("%1(0x%2)").arg(QLatin1String(className)).arg(reinterpret_cast<quintptr>(&object), 0, 16);
}

struct TypeCase
{
    const char *className;
    // A maker instead of a finished object, so each object is created inside the test and freed by
    // it.
    std::function<BaseFormObject *()> make;
    QString typeName;
    QStringList typeNames;
};

// Type names run from the most specific to the base. Classes built on the study object end with
// STUDY_FORM_OBJECT; the stub and the tag editor list only themselves.
const TypeCase kTypeCases[] = {
    {"StudyFormObject", [] { return new StudyFormObject; }, "STUDY_FORM_OBJECT", {"STUDY_FORM_OBJECT"}},
    {"DcmImageFormObject", [] { return new DcmImageFormObject; }, "DCM_IMAGE_FORM_OBJECT",
     {"DCM_IMAGE_FORM_OBJECT", "STUDY_FORM_OBJECT"}},
    {"RenderConfigFormObject", [] { return new RenderConfigFormObject; }, "RENDER_CONFIG_FORM_OBJECT",
     {"RENDER_CONFIG_FORM_OBJECT", "STUDY_FORM_OBJECT"}},
    {"EcgFormObject", [] { return new EcgFormObject; }, "ECG_FORM_OBJECT", {"ECG_FORM_OBJECT", "STUDY_FORM_OBJECT"}},
    {"StubFormObject", [] { return new StubFormObject; }, "STUB_FORM_OBJECT", {"STUB_FORM_OBJECT"}},
    {"DicomTagEditorFormObject", [] { return new DicomTagEditorFormObject("/data/a.dcm"); },
     "Dicom_Tag_Editor_Form_Object", {"Dicom_Tag_Editor_Form_Object"}},
};

} // namespace

TEST(FormObjectsTest, TypeNames)
{
    for (const TypeCase &c : kTypeCases) {
        std::unique_ptr<BaseFormObject> object(c.make());
        EXPECT_EQ(object->typeName(), c.typeName) << c.className;
        EXPECT_EQ(object->typeNames(), c.typeNames) << c.className;
        EXPECT_EQ(object->parent(), nullptr);
        // A class without its own Q_OBJECT macro would report the name of its base class here.
        EXPECT_EQ(QString::fromLatin1(object->metaObject()->className()), QLatin1String(c.className));
    }
}

TEST(FormObjectsTest, DebugTexts)
{
    StubFormObject stub;
    EXPECT_EQ(stub.toString(), baseText(stub, "StubFormObject"));

    StudyFormObject study;
    study.setObjectIdx(QStringLiteral("1.2.840.1"));
    study.setSeriesUID(QStringLiteral("1.2.840.9"));
    // A null study is written as 0; once a study is set, its UID takes that place.
    EXPECT_EQ(study.toString(), QStringLiteral("(%1;m_objectIdx=1.2.840.1;m_seriesUID=1.2.840.9;m_study=0)")
                                    .arg(baseText(study, "StudyFormObject")));
    study.setStudy(QSharedPointer<Study>(new Study(QStringLiteral("1.2.840.5"), nullptr)));
    EXPECT_TRUE(study.toString().endsWith(QStringLiteral(";m_study=1.2.840.5)")));

    RenderConfigFormObject config;
    // A fresh object has -1 as its configuration index, which tells it apart from index 0.
    EXPECT_EQ(config.configIdx(), -1);
    EXPECT_EQ(config.objectType(), 1);
    config.setImageIdx(DicomFrameRef(QStringLiteral("1.2.3"), 4));
    config.setConfigIdx(7);
    // The texts nest: the inner brackets hold the image part, where m_imageIdx replaces
    // m_objectIdx, and the outer ones add the configuration. The series UID was not set, so
    // nothing follows its equals sign.
    EXPECT_EQ(config.toString(),
              QStringLiteral("((%1;m_imageIdx=frame=4;objectUID=1.2.3;m_seriesUID=;m_study=0);config_idx=7;objectType=1)")
                  .arg(baseText(config, "RenderConfigFormObject")));
}

TEST(FormObjectsTest, ImageObjectIndexIsTheImagesObjectAtFrameZero)
{
    DcmImageFormObject image;
    EXPECT_EQ(image.imageIdx(), DicomFrameRef(QString(), 0));
    image.setImageIdx(DicomFrameRef(QStringLiteral("1.2.3"), 9));
    EXPECT_EQ(image.objectIdx(), QStringLiteral("1.2.3"));
    image.setObjectIdx(QStringLiteral("1.2.4"));
    // Setting the object index resets the frame: frame 9 of 1.2.3 becomes frame 0 of 1.2.4, as the
    // old frame number means nothing in another object.
    EXPECT_EQ(image.imageIdx(), DicomFrameRef(QStringLiteral("1.2.4"), 0));
    EXPECT_EQ(image.objectIdx(), QStringLiteral("1.2.4"));

    // The ECG object keeps its own index.
    EcgFormObject ecg;
    ecg.setObjectIdx(QStringLiteral("1.2.5"));
    EXPECT_EQ(ecg.objectIdx(), QStringLiteral("1.2.5"));
}

TEST(FormObjectsTest, FieldsStartEmptyAndKeepWhatIsSet)
{
    DicomTagEditorFormObject editor(QStringLiteral("/data/a.dcm"));
    EXPECT_EQ(editor.filePath(), QStringLiteral("/data/a.dcm"));
    EXPECT_EQ(editor.sourceForm(), nullptr);
    // The form lives on the stack, so the editor object must not take ownership of it.
    RecordingForm form;
    editor.setSourceForm(&form);
    editor.setMonitorIndex(2);
    EXPECT_EQ(editor.sourceForm(), &form);
    EXPECT_EQ(editor.monitorIndex(), 2);
}
