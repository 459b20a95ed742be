/*
 * Checks that the dialog holds rows and columns to 1 to 10, and that OK and Cancel end it with the
 * matching result.
 */
#include "RowColumnDialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>

TEST(RowColumnDialogTest, RangeStartValuesAndButtons)
{
    RowColumnDialog dialog(2, 3);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Row/Column setting"));
    EXPECT_EQ(dialog.rows(), 2);
    EXPECT_EQ(dialog.columns(), 3);

    // 0 and 11 are refused by both boxes.
    for (QSpinBox *box : {dialog.rowsSpinBox(), dialog.columnsSpinBox()}) {
        box->setValue(0);
        EXPECT_EQ(box->value(), 1);
        box->setValue(11);
        EXPECT_EQ(box->value(), 10);
    }
    // Start values outside the range go to the nearest limit as well: 0 becomes 1, 11 becomes 10.
    RowColumnDialog outOfRange(0, 11);
    EXPECT_EQ(outOfRange.rows(), 1);
    EXPECT_EQ(outOfRange.columns(), 10);

    dialog.show();
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    RowColumnDialog cancelled(1, 1);
    cancelled.show();
    cancelled.cancelButton()->click();
    // A new QDialog already has the result Rejected, so only its hiding after show() proves that
    // the click closed it.
    EXPECT_FALSE(cancelled.isVisible());
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}
