/*
 * Drives the image viewer's settings dialog through its controls and checks both what it shows
 * from the settings store and what OK writes back. A test puts values in the store, opens the
 * dialog, changes some controls, accepts, and reads the store again. The store is shared and
 * outlives a test, so the fixture's helpers note the keys they touch and TearDown removes them.
 * The cases cover the series arrangement, operations bound to one input at a time, stored values
 * without a matching item, the default tool and mode, and the subtraction window with its input
 * check.
 */
#include "../../views2d/ViewsTestSupport.h"

#include "BaseImageViewerModuleInfo.h"
#include "ImageViewerSettingsDialog.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>

namespace {

// The wheel and mouse keys hold integer codes. For the wheels 0 is "No operation", 1 "Slide
// images" and 2 "Slide frames"; for mouse moves 0 is "No operation" and 1 "Edit W/L".
const QString kWheel = QStringLiteral("Form/BaseImageForm/Wheel_operation");
const QString kAltWheel = QStringLiteral("Form/BaseImageForm/Alt_wheel_operation");
const QString kLeft = QStringLiteral("Form/BaseImageForm/Mouse_left_btn_move");
const QString kMiddle = QStringLiteral("Form/BaseImageForm/Mouse_middle_btn_move");
const QString kRight = QStringLiteral("Form/BaseImageForm/Mouse_right_btn_move");
const QString kDsaWidth = QStringLiteral("Form/BaseImageForm/Default_dsa_width");
const QString kDsaCenter = QStringLiteral("Form/BaseImageForm/Default_dsa_center");
// Holds the id of a tool as text, not its position in the combo or its shown name.
const QString kDefaultTool = QStringLiteral("Form/BaseImageForm/Default_tool");

// Keeps the order of the items, which is part of what the tests compare.
QStringList itemTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

void choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text);
    // findText gives -1 for a missing text. The ASSERT then leaves this helper but not the calling
    // test, which goes on with the combo unchanged.
    ASSERT_GE(index, 0) << qPrintable(text);
    combo->setCurrentIndex(index);
}

// The dialog reads the store when made: each test stores first, then opens.
class ImageViewerSettingsDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The wheel and mouse defaults come from the module.
        BaseImageViewerModuleInfo().registerDefaultSettings();
    }

    void TearDown() override
    {
        // Null after a normal accept(), and deleting null does nothing. A dialog still open after
        // a failed check is deleted here.
        delete m_dialog.data();
        SettingsStore *settings = SettingsStore::instance();
        // A key may be in the list several times. SetUp registers the module's defaults again for
        // the next test.
        for (const QString &key : m_keys)
            settings->remove(key);
    }

    void store(const QString &key, const QVariant &value)
    {
        SettingsStore::instance()->setValue(key, value);
        m_keys.append(key);
    }

    QVariant value(const QString &key)
    {
        // Reading notes the key as well, so that a value written by the dialog does not stay for
        // the next test.
        m_keys.append(key);
        return SettingsStore::instance()->value(key);
    }

    ImageViewerSettingsDialog *open()
    {
        // Replaces the pointer without deleting an earlier dialog, so a test that opens several
        // must end each one first. The returned raw pointer must not be used after accept().
        m_dialog = new ImageViewerSettingsDialog;
        return m_dialog;
    }

    // OK writes every key of every tab and closes the dialog, which deletes itself.
    void accept()
    {
        // Noted before the dialog writes, so the keys are removed whatever the checks say.
        // "Splitter_proirity" has to stay spelled as the dialog stores it, or another key would be
        // removed.
        m_keys << kWheel << kAltWheel << kLeft << kMiddle << kRight << kDsaWidth << kDsaCenter << kDefaultTool
               << QStringLiteral("Form/BaseImageForm/Default_mode") << QStringLiteral("View/Splitter_proirity")
               << QStringLiteral("View/Image_scrolling") << QStringLiteral("View/Image_arrangement/Row_count")
               << QStringLiteral("View/Image_arrangement/Column_count")
               << QStringLiteral("View/Series_arrangement/Row_count")
               << QStringLiteral("View/Series_arrangement/Column_count");
        m_dialog->accept();
        // The dialog's deletion is deferred and no event loop runs here, so it is carried out by
        // hand; the QPointer then turns null.
        runDeferredDeletes();
        EXPECT_TRUE(m_dialog.isNull());
    }

    // Watches the dialog without owning it: it turns null when the dialog deletes itself.
    QPointer<ImageViewerSettingsDialog> m_dialog;
    QStringList m_keys;
};

} // namespace

TEST_F(ImageViewerSettingsDialogTest, AutomaticSeriesArrangementAndCustom)
{
    // Zero rows and zero columns stand for the automatic arrangement, which is button 0 of the
    // group.
    store(QStringLiteral("View/Series_arrangement/Row_count"), 0);
    store(QStringLiteral("View/Series_arrangement/Column_count"), 0);
    ImageViewerSettingsDialog *dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Image viewer settings"));
    EXPECT_EQ(dialog->size(), QSize(400, 400));
    EXPECT_EQ(dialog->seriesArrangementGroup()->checkedId(), 0);
    EXPECT_FALSE(dialog->seriesRowsSpin()->isEnabled());
    EXPECT_FALSE(dialog->seriesColumnsSpin()->isEnabled());
    EXPECT_FALSE(dialog->splitterPriorityCombo()->isEnabled());

    // Button 1 is the custom arrangement; it enables the fields that the automatic one keeps
    // disabled.
    dialog->seriesArrangementGroup()->button(1)->click();
    EXPECT_TRUE(dialog->seriesRowsSpin()->isEnabled());
    EXPECT_TRUE(dialog->splitterPriorityCombo()->isEnabled());
    dialog->seriesColumnsSpin()->setValue(3);
    accept();
    // The rows were stored as 0 and not touched, yet 1 is written: the custom arrangement writes
    // what the spin box holds. The columns take the 3 set above.
    EXPECT_EQ(value(QStringLiteral("View/Series_arrangement/Row_count")), QVariant(1));
    EXPECT_EQ(value(QStringLiteral("View/Series_arrangement/Column_count")), QVariant(3));
    // Unchanged controls write what they showed.
    EXPECT_EQ(value(QStringLiteral("View/Splitter_proirity")), QVariant(1));
    EXPECT_EQ(value(QStringLiteral("View/Image_scrolling")), QVariant(0));
    EXPECT_EQ(value(kWheel), QVariant(1));
    EXPECT_EQ(value(kAltWheel), QVariant(2));
    EXPECT_EQ(value(kRight), QVariant(1));
}

TEST_F(ImageViewerSettingsDialogTest, AnOperationIsBoundToOneInputOnly)
{
    // The reverse of the module's defaults, so that the values written at the end cannot be mere
    // defaults.
    store(kWheel, 2);
    store(kAltWheel, 1);
    ImageViewerSettingsDialog *dialog = open();
    // Alphabetical by the shown name, not by code.
    EXPECT_EQ(itemTexts(dialog->wheelCombo()),
              (QStringList{QStringLiteral("No operation"), QStringLiteral("Slide frames"), QStringLiteral("Slide images")}));
    EXPECT_EQ(itemTexts(dialog->leftMoveCombo()), (QStringList{QStringLiteral("Edit W/L"), QStringLiteral("No operation")}));

    // The other wheel held "Slide images" and loses it. It does not get "Slide frames" in exchange
    // but falls back to "No operation", so codes 2 and 1 become 1 and 0.
    choose(dialog->wheelCombo(), QStringLiteral("Slide images"));
    EXPECT_EQ(dialog->altWheelCombo()->currentText(), QStringLiteral("No operation"));
    // The right button had "Edit W/L" from the module's default and gives it up in the same way.
    choose(dialog->leftMoveCombo(), QStringLiteral("Edit W/L"));
    EXPECT_EQ(dialog->rightMoveCombo()->currentText(), QStringLiteral("No operation"));
    EXPECT_EQ(dialog->middleMoveCombo()->currentText(), QStringLiteral("No operation"));
    accept();
    EXPECT_EQ(value(kWheel), QVariant(1));
    EXPECT_EQ(value(kAltWheel), QVariant(0));
    EXPECT_EQ(value(kLeft), QVariant(1));
    EXPECT_EQ(value(kRight), QVariant(0));
}

TEST_F(ImageViewerSettingsDialogTest, StoredValuesThatDoNotFit)
{
    // A code shared by two inputs stays with the one shown last; a code that
    // no item holds shows no item and is written as nothing.
    store(kWheel, 1);
    store(kAltWheel, 1);
    store(kLeft, 1);
    store(kMiddle, 1);
    // The mouse combos have items for codes 0 and 1, so 7 matches none. It is not turned into "No
    // operation".
    store(kRight, 7);
    store(kDefaultTool, QStringLiteral("00000000-0000-0000-0000-000000000000"));
    ImageViewerSettingsDialog *dialog = open();
    // Both wheels were stored as 1: the alternate wheel keeps the operation and the plain one
    // drops to "No operation". The left and middle buttons below behave alike, and the middle one
    // keeps it.
    EXPECT_EQ(dialog->wheelCombo()->currentText(), QStringLiteral("No operation"));
    EXPECT_EQ(dialog->altWheelCombo()->currentText(), QStringLiteral("Slide images"));
    EXPECT_EQ(dialog->leftMoveCombo()->currentText(), QStringLiteral("No operation"));
    EXPECT_EQ(dialog->middleMoveCombo()->currentText(), QStringLiteral("Edit W/L"));
    // Index -1 is a combo with nothing selected, which differs from "No operation", an item with a
    // code of its own.
    EXPECT_EQ(dialog->rightMoveCombo()->currentIndex(), -1);
    EXPECT_EQ(dialog->defaultToolCombo()->currentIndex(), -1);
    accept();
    // Read back as an invalid value, not as the old 7 or the module's default of 1.
    EXPECT_FALSE(value(kRight).isValid());
    EXPECT_FALSE(value(kDefaultTool).isValid());
    EXPECT_EQ(value(kMiddle), QVariant(1));
}

TEST_F(ImageViewerSettingsDialogTest, ToolAndModeChoices)
{
    // The dialog has to find the item by this id and show its name.
    store(kDefaultTool, QStringLiteral("D5506B32-1B7D-43E4-8CEE-4D7D5961E214"));
    store(QStringLiteral("Form/BaseImageForm/Default_mode"), QStringLiteral("1"));
    ImageViewerSettingsDialog *dialog = open();
    EXPECT_EQ(dialog->defaultToolCombo()->count(), 8);
    EXPECT_EQ(dialog->defaultToolCombo()->currentText(), QStringLiteral("Sync by point"));
    EXPECT_EQ(dialog->defaultModeCombo()->currentText(), QStringLiteral("DSA"));
    choose(dialog->defaultToolCombo(), QStringLiteral("Ruler"));
    dialog->defaultModeCombo()->setCurrentIndex(0);
    accept();
    // Choosing by the shown name writes the id of that tool.
    EXPECT_EQ(value(kDefaultTool).toString(), QStringLiteral("A65055C9-44D6-4DA0-A0D9-6113F1ECEF63"));
    EXPECT_EQ(value(QStringLiteral("Form/BaseImageForm/Default_mode")).toString(), QString());
}

TEST_F(ImageViewerSettingsDialogTest, SubtractionWindow)
{
    struct Case
    {
        const char *what;
        // An invalid value means that no window is stored, and the dialog then opens with the box
        // unchecked.
        QVariant storedWidth;
        bool check;
        // Typed into the width field only when check is true.
        const char *width;
        QVariant written;
    };
    // The first case starts from 400/40 with the box checked, and unchecking it leaves both keys
    // without a value. The second starts from nothing and ends with 350.5 and -20 stored as
    // numbers.
    const Case cases[] = {
        {"unchecked writes nothing", 400.0, false, "", QVariant()},
        {"a number", QVariant(), true, "350.5", QVariant(350.5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        store(kDsaWidth, c.storedWidth);
        // The center is stored with the width or not at all, so the box has one clear starting
        // state.
        store(kDsaCenter, c.storedWidth.isValid() ? QVariant(40.0) : QVariant());
        ImageViewerSettingsDialog *dialog = open();
        EXPECT_EQ(dialog->dsaWindowLevelCheck()->isChecked(), c.storedWidth.isValid());
        EXPECT_EQ(dialog->dsaWindowLevelFrame()->isEnabled(), c.storedWidth.isValid());
        if (c.storedWidth.isValid()) {
            // The stored 400.0 is shown without decimals.
            EXPECT_EQ(dialog->dsaWidthEdit()->text(), QStringLiteral("400"));
            EXPECT_EQ(dialog->dsaCenterEdit()->text(), QStringLiteral("40"));
        }
        dialog->dsaWindowLevelCheck()->setChecked(c.check);
        EXPECT_EQ(dialog->dsaWindowLevelFrame()->isEnabled(), c.check);
        if (c.check) {
            dialog->dsaWidthEdit()->setText(QString::fromLatin1(c.width));
            // A negative center is accepted, unlike a negative width, which would lie below its
            // field's lower bound of 1.
            dialog->dsaCenterEdit()->setText(QStringLiteral("-20"));
        }
        accept();
        EXPECT_EQ(value(kDsaWidth), c.written);
        EXPECT_EQ(value(kDsaCenter), c.check ? QVariant(-20.0) : QVariant());
    }

    // A width that is no number, or one below the field's 1, is refused: OK
    // leaves the dialog open on the W/L tab and writes nothing.
    for (const char *width : {"abc", "0"}) {
        SCOPED_TRACE(width);
        store(kDsaWidth, 400.0);
        store(kDsaCenter, 40.0);
        ImageViewerSettingsDialog *dialog = open();
        dialog->dsaWidthEdit()->setText(QString::fromLatin1(width));
        // A valid center, so the width alone can be the reason for the refusal.
        dialog->dsaCenterEdit()->setText(QStringLiteral("-20"));
        // Called on the dialog directly, because the fixture's accept() expects the dialog to be
        // gone afterwards.
        dialog->accept();
        // Runs pending deletions first, so that a dialog that had scheduled its own would be
        // noticed by the next check.
        runDeferredDeletes();
        ASSERT_FALSE(m_dialog.isNull());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(value(kDsaWidth), QVariant(400.0));
        // The center was valid but is not written either: a refused OK leaves both stored values
        // alone.
        EXPECT_EQ(value(kDsaCenter), QVariant(40.0));
        // A refused dialog does not delete itself, and the next open() would lose track of it.
        delete m_dialog.data();
    }
}
