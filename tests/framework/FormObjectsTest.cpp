#include "FrameworkFakes.h"

#include "DicomTagEditorFormObject.h"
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
    {"StubFormObject", [] { return new StubFormObject; }, "STUB_FORM_OBJECT", {"STUB_FORM_OBJECT"}},
    {"DicomTagEditorFormObject", [] { return new DicomTagEditorFormObject("/data/a.dcm"); },
     "Dicom_Tag_Editor_Form_Object", {"Dicom_Tag_Editor_Form_Object"}},
};

} // namespace

TEST(FormObjectsTest, TypeNamesAndDebugTexts)
{
    for (const TypeCase &c : kTypeCases) {
        std::unique_ptr<BaseFormObject> object(c.make());
        EXPECT_EQ(object->typeName(), c.typeName) << c.className;
        EXPECT_EQ(object->typeNames(), c.typeNames) << c.className;
        EXPECT_EQ(object->toString(), baseText(*object, c.className)) << c.className;
        EXPECT_EQ(object->parent(), nullptr);
    }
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
