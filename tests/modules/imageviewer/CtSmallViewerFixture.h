/*
 * Opens a single CT slice in the image viewer for tests that need real pixel data. The slice is
 * copied into a temporary folder, scanned into a collection that must hold exactly one study, and
 * shown in a form; the cell is kept so that a test can reach it beside the returned view. A
 * failing step gives a null pointer.
 */
#pragma once

#include "../../dicom/DecoderTestSupport.h"
#include "DicomFolderScan.h"
#include "ImageViewerFixtures.h"

#include "ImageView.h"
#include "RenderConfigManager.h"
#include "StudyCollection.h"
#include "TestData.h"

#include <QFile>
#include <QTemporaryDir>

// The image viewer over pydicom's CT_small, copied into a folder of its own.
class CtSmallViewerTest : public ImageViewerTest
{
protected:
    // The viewer over CT_small; its image view once the series is shown.
    ImageView *openCtSmall()
    {
        RenderConfigManager::setSaveEnabled(false);
        if (!RenderConfigManager::createInstance() || !m_folder.isValid()
            || !QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), m_folder.filePath(QStringLiteral("ct.dcm")))
            || !DicomUtils::createStudyListByFolder(m_folder.path(), &m_collection, nullptr)
            || m_collection.count() != 1)
            return nullptr;
        ImageViewerForm *form = openForm({ imageObject(m_collection.studyAt(0), 0) });
        if (!form || form->studyViews().isEmpty())
            return nullptr;
        m_cell = cell(form->studyViews().first(), 0);
        // The cell must have stopped loading and own an image view before it is grabbed.
        if (!m_cell || !waitFor([this] { return !m_cell->isLoading() && m_cell->imageView(0); }))
            return nullptr;
        m_cell->grab();
        return m_cell->imageView(0);
    }

    QTemporaryDir m_folder;
    StudyCollection m_collection;
    ImageSeriesView *m_cell = nullptr;
};
