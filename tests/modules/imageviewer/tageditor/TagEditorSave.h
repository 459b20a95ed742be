// A save of one element through the tag editor, as the user makes it: what
// "Show image tags" opens on a file, one row of its data set changed in the
// cell dialog (or removed) and saved. Needs ORBILUX_TAGEDITOR_SCHEMA.
#pragma once

#include "BaseFormObject.h"
#include "DialogRunner.h"
#include "DicomTagEditorForm.h"
#include "DicomTagEditorFormObject.h"
#include "DicomTagEditorView.h"
#include "DomModel.h"
#include "SavedFileWork.h"
#include "TagEditorActions.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace TagEditorSave {

// The element with the tag ("0028,1052") given the value, or removed for a
// null one. The schema the save checks against is copied into workFolder,
// which is the working folder while the editor saves.
inline void saveElement(const QString &file, const QString &tag, const QString &value, const QString &workFolder)
{
    const QString previous = QDir::currentPath();
    const QString schema = workFolder + QStringLiteral("/dcm2xml.xsd");
    ASSERT_TRUE(QFile::exists(schema) || QFile::copy(QStringLiteral(ORBILUX_TAGEDITOR_SCHEMA), schema));
    QDir::setCurrent(workFolder);
    DialogRunner::setRunner([value](QDialog *dialog) {
        if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
            input->setTextValue(value);
            return int(QDialog::Accepted);
        }
        return qobject_cast<QMessageBox *>(dialog) ? int(QMessageBox::Yes) : int(QDialog::Rejected);
    });
    {
        DicomTagEditorForm form(-1);
        form.setFormObjects({QSharedPointer<BaseFormObject>(new DicomTagEditorFormObject(file))});
        form.createContent();
        // The editor reads its file on a thread of its own.
        ASSERT_TRUE(QTest::qWaitFor([&form] { return !form.isReading(); }, 60000));
        DomModel *model = form.view()->domModel();
        const QModelIndex dataSet = model->index(1, 0, model->index(1, 0));
        QModelIndex row;
        for (int r = 0; r < model->rowCount(dataSet) && !row.isValid(); ++r) {
            if (model->index(r, 1, dataSet).data().toString() == tag)
                row = model->index(r, 0, dataSet);
        }
        EXPECT_TRUE(row.isValid()) << qPrintable(tag);
        if (row.isValid() && value.isNull()) {
            form.view()->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
            form.editActions().at(3)->trigger();
        } else if (row.isValid()) {
            form.editCell(row.sibling(row.row(), 5));
        }
        form.saveAction()->trigger();
        // Saved on a thread of its own.
        ASSERT_TRUE(QTest::qWaitFor([&form] { return !form.isReading(); }, 60000));
        EXPECT_FALSE(model->isModified());
    }
    DialogRunner::setRunner(nullptr);
    QDir::setCurrent(previous);
    // The views read the saved file again off the GUI thread, then hear of
    // it through posted events.
    SavedFileWork::waitForIdle();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace TagEditorSave
