#include "FrameworkFakes.h"

#include "DicomTagEditorFormObject.h"
#include "EcgFormObject.h"
#include "Study.h"
#include "StubFormObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString baseText(const BaseFormObject &object, const char *className)
{
    return QStringLiteral("%1(0x%2)").arg(QLatin1String(className)).arg(reinterpret_cast<quintptr>(&object), 0, 16);
}

struct TypeCase
{
    const char *className;
    std::function<BaseFormObject *()> make;
    QString typeName;
    QStringList typeNames;
};

const TypeCase kTypeCases[] = {
    {"StudyFormObject", [] { return new StudyFormObject; }, "STUDY_FORM_OBJECT", {"STUDY_FORM_OBJECT"}},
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
    EXPECT_EQ(study.toString(), QStringLiteral("(%1;m_objectIdx=1.2.840.1;m_seriesUID=1.2.840.9;m_study=0)")
                                    .arg(baseText(study, "StudyFormObject")));
    study.setStudy(QSharedPointer<Study>(new Study(QStringLiteral("1.2.840.5"), nullptr)));
    EXPECT_TRUE(study.toString().endsWith(QStringLiteral(";m_study=1.2.840.5)")));

    EcgFormObject ecg;
    ecg.setObjectIdx(QStringLiteral("1.2.5"));
    EXPECT_EQ(ecg.objectIdx(), QStringLiteral("1.2.5"));
    EXPECT_TRUE(ecg.toString().startsWith(QStringLiteral("(EcgFormObject(0x")));
}

TEST(FormObjectsTest, FieldsStartEmptyAndKeepWhatIsSet)
{
    DicomTagEditorFormObject editor(QStringLiteral("/data/a.dcm"));
    EXPECT_EQ(editor.filePath(), QStringLiteral("/data/a.dcm"));
    EXPECT_EQ(editor.sourceForm(), nullptr);
    RecordingForm form;
    editor.setSourceForm(&form);
    editor.setMonitorIndex(2);
    EXPECT_EQ(editor.sourceForm(), &form);
    EXPECT_EQ(editor.monitorIndex(), 2);
}
