#include "TagEditorFixtures.h"

#include "../../../dicom/KilledSave.h"

#include "DialogRunner.h"
#include "DicomFileEvents.h"
#include "DicomTagEditorForm.h"
#include "DicomTagEditorFormObject.h"
#include "DicomTagEditorView.h"
#include "DomModel.h"
#include "EncodingSelectPanel.h"
#include "FindRowPanel.h"
#include "ProgressPanel.h"
#include "SettingsStore.h"
#include "ShowDetailDialog.h"
#include "TagEditorActions.h"
#include "TagEditorReadThread.h"
#include "TagEditorSaveThread.h"
#include "ScratchDisk.h"
#include "TestLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Answers every dialog the form runs, and records what it was asked.
struct Answers
{
    int messageButton = QMessageBox::Yes;
    // Answers to the next boxes, in turn, before messageButton.
    QList<int> nextButtons;
    // Taken by the next file dialog; the one after is cancelled.
    QString fileChoice;
    QString fileFilter;
    int fileDialogs = 0;
    QString cellText;
    QStringList messages;
    QStringList details;
};

class TagEditorFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORBILUX_TAGEDITOR_SCHEMA), m_dir.filePath(QStringLiteral("dcm2xml.xsd"))));
        QDir::setCurrent(m_dir.path());
        SettingsStore::instance()->setValue(QStringLiteral("General/Workspace_path"), m_dir.path());
        DialogRunner::setRunner([this](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                m_answers.messages << box->windowTitle() + QLatin1Char(':') + box->text();
                return m_answers.nextButtons.isEmpty() ? m_answers.messageButton : m_answers.nextButtons.takeFirst();
            }
            if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
                ++m_answers.fileDialogs;
                const QString choice = std::exchange(m_answers.fileChoice, QString());
                if (choice.isEmpty())
                    return int(QDialog::Rejected);
                files->selectFile(choice);
                if (!m_answers.fileFilter.isEmpty())
                    files->selectNameFilter(m_answers.fileFilter);
                return int(QDialog::Accepted);
            }
            if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
                input->setTextValue(m_answers.cellText);
                return int(QDialog::Accepted);
            }
            if (qobject_cast<ShowDetailDialog *>(dialog)) {
                m_answers.details << dialog->findChild<QPlainTextEdit *>()->toPlainText();
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        });
    }
    void TearDown() override
    {
        // A read a failed test left held ends here, while what its hold
        // writes is still there, and no later test's read is held.
        if (m_form && m_form->isReading()) {
            m_form->cancelRead();
            EXPECT_TRUE(QTest::qWaitFor([this] { return !m_form->isReading(); }, 60000));
        }
        TagEditorReadThread::setHold(nullptr);
        TagEditorSaveThread::setHold(nullptr);
        m_form.reset();
        DialogRunner::setRunner(nullptr);
        QDir::setCurrent(m_previous);
    }

    DicomTagEditorForm &open(const QString &file)
    {
        m_form = std::make_unique<DicomTagEditorForm>(-1);
        m_form->setFormObjects({QSharedPointer<BaseFormObject>(new DicomTagEditorFormObject(file))});
        m_form->createContent();
        m_form->resize(1200, 800);
        m_form->show();
        QApplication::processEvents();
        waitForRead();
        return *m_form;
    }
    // The file is read, rendered again or saved on a thread of its own.
    void waitForRead()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_form->isReading(); }, 60000));
    }
    // Patient's Name edited and the file saved over itself.
    void saveEditedName(const QString &file, const QString &name)
    {
        m_answers.cellText = name;
        m_form->editCell(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5));
        m_answers.nextButtons = {QMessageBox::Yes};
        m_form->saveAction()->trigger();
        waitForRead();
        ASSERT_TRUE(readAllBytes(file).contains(name.toLatin1()));
    }
    // The next read waits on its thread until it is stopped; the time bound
    // only guards a hang.
    void holdReads()
    {
        TagEditorReadThread::setHold([this](const std::function<bool()> &stopped) {
            m_held = true;
            const QDeadlineTimer deadline(120000);
            while (!stopped() && !deadline.hasExpired())
                QThread::msleep(2);
            m_firedWhileHeld = m_timerFired.load();
        });
    }
    QComboBox *encodingCombo() const
    {
        return m_form->toolBar()->findChild<QComboBox *>(QStringLiteral("encodingCombo"));
    }

    std::atomic<bool> m_held{false};
    std::atomic<bool> m_timerFired{false};
    std::atomic<bool> m_firedWhileHeld{false};

    QString copyOf(const QString &name) { return copyInto(m_dir, sampleFile(name), name + QStringLiteral(".dcm")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    DomModel *model() const { return m_form->view()->domModel(); }
    QModelIndex dataSet() const { return model()->index(1, 0, model()->index(1, 0)); }
    QModelIndex rowOfTag(const QModelIndex &parent, const QString &tag, int column = 0) const
    {
        for (int row = 0; row < model()->rowCount(parent); ++row)
            if (model()->index(row, 1, parent).data().toString() == tag)
                return model()->index(row, column, parent);
        return QModelIndex();
    }
    void makeCurrent(const QModelIndex &index)
    {
        m_form->view()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    int expandedRows(const QModelIndex &parent = QModelIndex()) const
    {
        int count = 0;
        for (int row = 0; row < model()->rowCount(parent); ++row) {
            const QModelIndex child = model()->index(row, 0, parent);
            if (m_form->view()->isExpanded(child))
                count += 1 + expandedRows(child);
        }
        return count;
    }
    void find(const QString &text) { m_form->findPanel()->lineEdit()->setText(text); }

    QTemporaryDir m_dir;
    QString m_previous;
    Answers m_answers;
    std::unique_ptr<DicomTagEditorForm> m_form;
};

} // namespace

// A file a killed save left half new that still reads is shown with a
// warning naming the original the save kept beside it.
TEST_F(TagEditorFormTest, AFileLeftByAKilledSaveIsShownWithAWarning)
{
    const KilledSave::Left left =
        KilledSave::leave(m_dir.path(), QStringLiteral("IM1"), "2", QStringLiteral("Ab12Cz"), true);
    ASSERT_FALSE(left.file.isEmpty());
    open(left.file);
    QApplication::processEvents();
    EXPECT_TRUE(m_form->view()->document().ok());
    EXPECT_EQ(m_answers.messages,
              QStringList(QStringLiteral("Warning:The file ") + left.file
                          + QStringLiteral(" may be damaged: an unfinished save kept its original in ") + left.original
                          + QStringLiteral("; the new content it wrote is in ") + left.newContent
                          + KilledSave::putBackHint()));
}

TEST_F(TagEditorFormTest, CommandsFollowTheCurrentCell)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("CT_small")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Dicom tag viewer"));
    EXPECT_EQ(form.encodingPanel()->currentEncoding(), QStringLiteral("latin-1"));
    // The tree makes a cell current when it takes the focus; none here.
    makeCurrent(QModelIndex());
    EXPECT_FALSE(form.copyAction()->isEnabled());
    EXPECT_FALSE(form.detailAction()->isEnabled());

    const QModelIndex name = rowOfTag(dataSet(), QStringLiteral("0010,0010"));
    makeCurrent(name.sibling(name.row(), 5));
    EXPECT_TRUE(form.copyAction()->isEnabled());
    EXPECT_TRUE(form.detailAction()->isEnabled());
    makeCurrent(name.sibling(name.row(), 1));
    EXPECT_TRUE(form.copyAction()->isEnabled());
    EXPECT_FALSE(form.detailAction()->isEnabled());

    // The editing commands follow the kind of node.
    const QList<EditAction *> edits = form.editActions();
    ASSERT_EQ(edits.size(), 4);
    EXPECT_TRUE(edits[0]->isEnabled());  // Add element
    EXPECT_FALSE(edits[2]->isEnabled()); // AddItem
    EXPECT_TRUE(edits[3]->isEnabled());  // Remove
    makeCurrent(dataSet());
    EXPECT_TRUE(edits[0]->isEnabled());
    EXPECT_FALSE(edits[3]->isEnabled());
}

TEST_F(TagEditorFormTest, FindBarZoomAndTreeCommands)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("rtplan")));
    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(form.bottomToolBar()->isVisible());
    EXPECT_TRUE(form.searchAction()->isChecked());
    find(QStringLiteral("Dose"));
    EXPECT_FALSE(form.view()->foundIndexes().isEmpty());
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.bottomToolBar()->isVisible());
    EXPECT_FALSE(form.searchAction()->isChecked());
    EXPECT_TRUE(form.view()->foundIndexes().isEmpty());
    EXPECT_TRUE(form.findPanel()->lineEdit()->text().isEmpty());

    for (int i = 0; i < 20; ++i)
        form.zoomInAction()->trigger();
    EXPECT_EQ(form.view()->textSize(), 22);
    EXPECT_FALSE(form.zoomInAction()->isEnabled());
    form.zoomOutAction()->trigger();
    EXPECT_TRUE(form.zoomInAction()->isEnabled());
    for (int i = 0; i < 20; ++i)
        form.zoomOutAction()->trigger();
    EXPECT_EQ(form.view()->textSize(), 9);
    EXPECT_FALSE(form.zoomOutAction()->isEnabled());

    ExpandAllAction expand(&form);
    OptimalViewAction optimal(&form);
    expand.trigger();
    EXPECT_GT(expandedRows(), 3);
    optimal.trigger();
    EXPECT_EQ(expandedRows(), 3);
}

TEST_F(TagEditorFormTest, ChoosingAnEncodingRendersAgainAndClosesTheBar)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("chrRuss")));
    EXPECT_EQ(form.encodingPanel()->currentEncoding(), QStringLiteral("cyrillic"));
    const QModelIndex name = rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5);
    const QString cyrillic = name.data().toString();
    form.showBottomToolbar();
    ASSERT_TRUE(form.bottomToolBar()->isVisible());

    auto *combo = form.toolBar()->findChild<QComboBox *>(QStringLiteral("encodingCombo"));
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText(QStringLiteral("latin-1")));
    waitForRead();
    EXPECT_FALSE(form.bottomToolBar()->isVisible());
    EXPECT_EQ(documentEncodingName(form.view()->document(), true), QStringLiteral("latin-1"));
    const QString latin = rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5).data().toString();
    EXPECT_NE(latin, cyrillic);
    EXPECT_EQ(QTextCodec::codecForName("ISO-8859-5")->toUnicode(QTextCodec::codecForName("ISO-8859-1")->fromUnicode(latin)),
              cyrillic);
    EXPECT_TRUE(model()->isModified());
}

TEST_F(TagEditorFormTest, AddingAndRemovingRows)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("rtplan")));
    const QList<EditAction *> edits = form.editActions();
    const int rows = model()->rowCount(dataSet());

    makeCurrent(dataSet());
    edits[0]->trigger();
    EXPECT_EQ(model()->rowCount(dataSet()), rows + 1);
    EXPECT_EQ(model()->index(0, 0, dataSet()).data().toString(), QStringLiteral("element"));

    const QModelIndex after = model()->index(3, 0, dataSet());
    makeCurrent(after);
    edits[0]->trigger();
    EXPECT_EQ(model()->index(4, 0, dataSet()).data().toString(), QStringLiteral("element"));

    const QModelIndex sequence = rowOfTag(dataSet(), QStringLiteral("300a,0010"));
    const int items = model()->rowCount(sequence);
    makeCurrent(sequence);
    edits[2]->trigger();
    EXPECT_EQ(model()->rowCount(sequence), items + 1);
    EXPECT_EQ(model()->index(0, 0, sequence).data().toString(), QStringLiteral("item"));
    EXPECT_TRUE(form.view()->isExpanded(sequence));

    m_answers.messageButton = QMessageBox::No;
    makeCurrent(model()->index(0, 0, dataSet()));
    edits[3]->trigger();
    EXPECT_EQ(model()->rowCount(dataSet()), rows + 2);
    m_answers.messageButton = QMessageBox::Yes;
    edits[3]->trigger();
    EXPECT_EQ(model()->rowCount(dataSet()), rows + 1);
    EXPECT_TRUE(m_answers.messages.contains(QStringLiteral("Message:Remove this row?")));
}

TEST_F(TagEditorFormTest, SearchNavigatesAndPaintsItsHits)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("rtplan")));
    form.showBottomToolbar();
    DicomTagEditorView *view = form.view();
    auto *next = form.bottomToolBar()->findChild<QPushButton *>(QStringLiteral("nextButton"));
    auto *previous = form.bottomToolBar()->findChild<QPushButton *>(QStringLiteral("prevButton"));
    ASSERT_NE(next, nullptr);

    find(QStringLiteral("no such text anywhere"));
    EXPECT_EQ(form.findPanel()->lineEdit()->styleSheet(), QStringLiteral("color: red"));
    EXPECT_FALSE(next->isEnabled());

    // Hits in a collapsed sequence: stepping to one expands its parents.
    view->collapseAll();
    find(QStringLiteral("ReferencedBeamNumber"));
    const int total = view->foundIndexes().size();
    ASSERT_GE(total, 1);
    EXPECT_EQ(form.findPanel()->lineEdit()->styleSheet(), QStringLiteral("color: black"));
    EXPECT_TRUE(next->isEnabled());
    for (int i = 0; i < total + 2; ++i)
        next->click();
    EXPECT_EQ(view->currentFound(), total - 1);
    EXPECT_TRUE(view->isExpanded(view->foundIndexes().last().parent()));
    for (int i = 0; i < total + 2; ++i)
        previous->click();
    EXPECT_EQ(view->currentFound(), 0);

    // "xml" and "file-format" are never hits.
    find(QStringLiteral("xml"));
    for (const QPersistentModelIndex &hit : view->foundIndexes())
        EXPECT_NE(hit.data().toString(), QStringLiteral("xml"));
    find(QStringLiteral("file-format"));
    EXPECT_TRUE(view->foundIndexes().isEmpty());

    // Turning "Highlight all" off repaints without searching again.
    find(QStringLiteral("Dose"));
    const QList<QPersistentModelIndex> hits = view->foundIndexes();
    ASSERT_GE(hits.size(), 2);
    next->click();
    const int current = view->currentFound();
    form.findPanel()->emitFindRequestChangedByHighlighting(false);
    EXPECT_EQ(view->foundIndexes(), hits);
    EXPECT_EQ(view->currentFound(), current);
    EXPECT_FALSE(view->highlightAll());

    // The current hit is painted orange.
    QApplication::processEvents();
    const QImage shot = view->viewport()->grab().toImage();
    bool orange = false;
    for (int y = 0; y < shot.height() && !orange; ++y)
        for (int x = 0; x < shot.width() && !orange; ++x)
            orange = shot.pixelColor(x, y) == QColor(225, 95, 0);
    EXPECT_TRUE(orange);
}

// Hits whose rows were removed leave the list at the next step; the current
// hit keeps its place among the hits left.
TEST_F(TagEditorFormTest, RemovedHitsLeaveTheSearch)
{
    struct Case
    {
        const char *label;
        int removedItem; // -1: the whole sequence
        int current;
        int total;
    };
    // Six items, one hit each; the fourth hit is current when an item is
    // removed and Next is clicked.
    const Case cases[] = {
        {"before the current", 1, 3, 5}, {"the current", 3, 3, 5},         {"the next", 4, 3, 5},
        {"after the next", 5, 4, 5},     {"the whole sequence", -1, -1, 0},
    };
    const QString file = path(QStringLiteral("six.dcm"));
    ASSERT_TRUE(SyntheticDicom::writeFile(file, longElementsFile(6, 0)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DicomTagEditorForm &form = open(file);
        form.showBottomToolbar();
        DicomTagEditorView *view = form.view();
        auto *next = form.bottomToolBar()->findChild<QPushButton *>(QStringLiteral("nextButton"));
        ASSERT_NE(next, nullptr);
        find(QStringLiteral(".996."));
        ASSERT_EQ(view->foundIndexes().size(), 6);
        for (int i = 0; i < 3; ++i)
            next->click();
        ASSERT_EQ(view->currentFound(), 3);

        const QModelIndex sequence = rowOfTag(dataSet(), QStringLiteral("0008,1140"));
        if (c.removedItem < 0)
            ASSERT_TRUE(model()->removeChildNode(sequence.row(), dataSet()));
        else
            ASSERT_TRUE(model()->removeChildNode(c.removedItem, sequence));
        next->click();
        EXPECT_EQ(view->currentFound(), c.current);
        EXPECT_EQ(view->foundIndexes().size(), c.total);
        for (const QPersistentModelIndex &hit : view->foundIndexes())
            EXPECT_TRUE(hit.isValid());
        auto *navigation = form.bottomToolBar()->findChild<QLabel *>(QStringLiteral("navigationLabel"));
        ASSERT_NE(navigation, nullptr);
        EXPECT_EQ(navigation->text(), QStringLiteral("%1 of %2").arg(c.current + 1).arg(c.total));
    }
}

// A sequence of 20 000 items: opened, expanded by its arrow and by Expand
// all, and searched, the view asking for no more than the screens hold.
TEST_F(TagEditorFormTest, LongSequenceExpandsAndIsSearched)
{
    const QString file = path(QStringLiteral("long.dcm"));
    ASSERT_TRUE(SyntheticDicom::writeFile(file, longElementsFile(20000, 0)));
    DicomTagEditorForm &form = open(file);
    DicomTagEditorView *view = form.view();
    const int screens = view->screen()->availableVirtualGeometry().height();
    EXPECT_LT(view->sizeHint().height(), screens);

    const QModelIndex sequence = rowOfTag(dataSet(), QStringLiteral("0008,1140"));
    ASSERT_EQ(model()->rowCount(sequence), 20000);
    view->expand(sequence);
    QApplication::processEvents();
    EXPECT_TRUE(view->isExpanded(sequence));
    ExpandAllAction(&form).trigger();
    QApplication::processEvents();
    EXPECT_TRUE(view->isExpanded(model()->index(19999, 0, sequence)));
    EXPECT_GE(view->sizeHint().height(), screens);

    form.showBottomToolbar();
    find(QStringLiteral(".996.1999"));
    EXPECT_EQ(view->foundIndexes().size(), 11);
    find(QStringLiteral(".996."));
    ASSERT_EQ(view->foundIndexes().size(), 20000);
    EXPECT_EQ(view->foundIndexes().last().parent(), model()->index(19999, 0, sequence));

    // Removing the sequence takes every hit with it at the next step.
    ASSERT_TRUE(model()->removeChildNode(sequence.row(), dataSet()));
    form.bottomToolBar()->findChild<QPushButton *>(QStringLiteral("nextButton"))->click();
    EXPECT_TRUE(view->foundIndexes().isEmpty());
    EXPECT_EQ(view->currentFound(), -1);
}

TEST_F(TagEditorFormTest, DetailShowsTheWholeValue)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("CT_small")));
    const QString longValue = QString(300, QLatin1Char('A')) + QStringLiteral("END");
    const QModelIndex text = rowOfTag(dataSet(), QStringLiteral("0008,0090"), 5);
    ASSERT_TRUE(model()->setData(text, longValue));
    makeCurrent(text);
    form.detailAction()->trigger();
    EXPECT_EQ(m_answers.details, QStringList{longValue});
}

// Each "Detail..." opens a dialog of its own that deletes itself when it
// closes, whichever way it closes; the form goes on.
TEST_F(TagEditorFormTest, DetailDialogGoesWhenItCloses)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("CT_small")));
    makeCurrent(rowOfTag(dataSet(), QStringLiteral("0008,0090"), 5));
    const std::function<void(QDialog *)> closers[] = {
        [](QDialog *dialog) { dialog->findChild<QPushButton *>()->click(); },
        [](QDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); },
        [](QDialog *dialog) { dialog->close(); },
    };
    for (const std::function<void(QDialog *)> &closer : closers) {
        QPointer<QDialog> shown;
        DialogRunner::setRunner([&](QDialog *dialog) {
            shown = dialog;
            QTimer::singleShot(0, dialog, [dialog, &closer] { closer(dialog); });
            return dialog->exec();
        });
        form.detailAction()->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(shown.isNull());
        EXPECT_TRUE(form.findChildren<ShowDetailDialog *>().isEmpty());
    }
    EXPECT_TRUE(form.detailAction()->isEnabled());
}

TEST_F(TagEditorFormTest, EditingACellThroughTheDialog)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("CT_small")));
    const QModelIndex id = rowOfTag(dataSet(), QStringLiteral("0010,0020"));
    m_answers.cellText = QStringLiteral("zz,10");
    form.editCell(id.sibling(id.row(), 1));
    EXPECT_EQ(id.sibling(id.row(), 1).data().toString(), QStringLiteral("0010,0020"));
    EXPECT_EQ(m_answers.messages.size(), 1);
    m_answers.cellText = QStringLiteral("ID-42");
    form.editCell(id.sibling(id.row(), 5));
    EXPECT_EQ(id.sibling(id.row(), 5).data().toString(), QStringLiteral("ID-42"));
    // A hidden binary value is no text to edit.
    const QModelIndex pixels = rowOfTag(dataSet(), QStringLiteral("7fe0,0010"), 5);
    EXPECT_FALSE(DicomTagEditorForm::isEditableCell(pixels));
}

// A save writes the meta header's Transfer Syntax UID from the syntax of the
// data set: the row is read-only, where the other rows of the meta header
// are not.
TEST_F(TagEditorFormTest, TheMetaHeadersTransferSyntaxIsReadOnly)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("CT_small")));
    const QModelIndex meta = model()->index(0, 0, model()->index(1, 0));
    const QModelIndex syntax = rowOfTag(meta, QStringLiteral("0002,0010"), 5);
    ASSERT_TRUE(syntax.isValid());
    for (const int column : {1, 2, 5})
        EXPECT_FALSE(DicomTagEditorForm::isEditableCell(syntax.sibling(syntax.row(), column))) << column;
    EXPECT_TRUE(DicomTagEditorForm::isEditableCell(rowOfTag(meta, QStringLiteral("0002,0003"), 5)));

    const QString before = syntax.data().toString();
    m_answers.cellText = QStringLiteral("1.2.840.10008.1.2.2");
    form.editCell(syntax);
    EXPECT_EQ(syntax.data().toString(), before);
    EXPECT_FALSE(model()->hasUnsavedEdits());

    // Nor is it removed: the save would write it back unsaid.
    makeCurrent(syntax);
    EXPECT_FALSE(form.editActions()[3]->isEnabled());
    form.editActions()[3]->trigger();
    ASSERT_TRUE(rowOfTag(meta, QStringLiteral("0002,0010")).isValid());
    EXPECT_FALSE(model()->hasUnsavedEdits());
    makeCurrent(rowOfTag(meta, QStringLiteral("0002,0003")));
    EXPECT_TRUE(form.editActions()[3]->isEnabled());

    // A row added with a value may not take its tag, however it is typed:
    // the row kept holds it.
    const QModelIndex other = rowOfTag(meta, QStringLiteral("0002,0002"));
    makeCurrent(other);
    form.editActions()[0]->trigger();
    const QModelIndex added = model()->index(other.row() + 1, 1, meta);
    ASSERT_EQ(added.sibling(added.row(), 0).data().toString(), QStringLiteral("element"));
    m_answers.cellText = QStringLiteral("1.2.840.10008.1.2.2");
    form.editCell(added.sibling(added.row(), 5));
    for (const char *typed : {"0002,0010", "2,10", " 2 , 0010 "}) {
        SCOPED_TRACE(typed);
        m_answers.messages.clear();
        m_answers.cellText = QString::fromLatin1(typed);
        form.editCell(added);
        EXPECT_EQ(m_answers.messages,
                  QStringList(QStringLiteral("Warning:This item already holds TransferSyntaxUID (0002,0010)")));
        EXPECT_TRUE(added.data().toString().isEmpty());
    }
}

// A tag the item already holds, however it is typed, is refused with the
// name of the element holding it, and a tag past 16 bits as incorrect: a save keeps one element per tag and would
// drop the other row unsaid. A tag the item does not hold is taken.
TEST_F(TagEditorFormTest, ATagTheItemAlreadyHoldsIsRefusedWithItsName)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("CT_small")));
    const QModelIndex name = rowOfTag(dataSet(), QStringLiteral("0010,0010"));
    makeCurrent(name);
    form.editActions()[0]->trigger();
    const QModelIndex added = model()->index(name.row() + 1, 1, dataSet());
    ASSERT_EQ(added.sibling(added.row(), 0).data().toString(), QStringLiteral("element"));
    for (const char *typed : {"0010,0010", "10,10"}) {
        SCOPED_TRACE(typed);
        m_answers.messages.clear();
        m_answers.cellText = QString::fromLatin1(typed);
        form.editCell(added);
        EXPECT_EQ(m_answers.messages, QStringList(QStringLiteral("Warning:This item already holds PatientName (0010,0010)")));
        EXPECT_TRUE(added.data().toString().isEmpty());
    }
    // A part past 16 bits names no tag: cut short it would be another
    // element ((0010,1030) Patient's Weight, (0010,0010) the name).
    for (const char *typed : {"0010,11030", "10010,0010", "0010,", "0010,1030,1", "0010,+103", "g010,0010"}) {
        SCOPED_TRACE(typed);
        m_answers.messages.clear();
        m_answers.cellText = QString::fromLatin1(typed);
        form.editCell(added);
        EXPECT_EQ(m_answers.messages, QStringList(QStringLiteral("Warning:Incorrect tag")));
        EXPECT_TRUE(added.data().toString().isEmpty());
    }
    ASSERT_FALSE(rowOfTag(dataSet(), QStringLiteral("0010,1000")).isValid());
    m_answers.messages.clear();
    m_answers.cellText = QStringLiteral("0010,1000");
    form.editCell(added);
    EXPECT_TRUE(m_answers.messages.isEmpty()) << qPrintable(m_answers.messages.join('\n'));
    EXPECT_EQ(added.data().toString(), QStringLiteral("0010,1000"));
}

TEST_F(TagEditorFormTest, SaveKeepsTheEditAndReopensWithIt)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    {
        DicomTagEditorForm &form = open(file);
        m_answers.cellText = QStringLiteral("Test^Edited");
        const QModelIndex name = rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5);
        form.editCell(name);
        // The Length follows the new value: eleven bytes, padded to even.
        EXPECT_EQ(name.sibling(name.row(), 4).data().toString(), QStringLiteral("12"));
        QSignalSpy announced(DicomFileEvents::instance(), &DicomFileEvents::fileSaved);
        m_answers.messageButton = QMessageBox::No;
        form.saveAction()->trigger();
        waitForRead();
        EXPECT_TRUE(model()->isModified());
        EXPECT_EQ(announced.count(), 0);
        m_answers.messageButton = QMessageBox::Yes;
        form.saveAction()->trigger();
        waitForRead();
        EXPECT_FALSE(model()->isModified());
        // The forms that show the file from its header read it again.
        ASSERT_EQ(announced.count(), 1);
        EXPECT_EQ(announced.at(0).at(0).toString(), QFileInfo(file).absoluteFilePath());
        EXPECT_EQ(m_answers.messages, QStringList({QStringLiteral("Message:Overwrite this file?"),
                                                   QStringLiteral("Message:Overwrite this file?")}));
    }
    open(file);
    EXPECT_EQ(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5).data().toString(), QStringLiteral("Test^Edited"));
}

// A refused save names its cause and the file, in the message and as an
// error line of the log, and leaves the file as it was.
TEST_F(TagEditorFormTest, ARefusedSaveSaysWhy)
{
    TestLog log;
    struct Case
    {
        const char *name;
        QString value;
        bool readOnly;
        QString reason;
    };
    const Case cases[] = {
        {"a value holding bytes its character set could not decode",
         QStringLiteral("Bad") + QChar(QChar::ReplacementCharacter), false,
         QStringLiteral("Can't encode the text of 0010,0010. Incorrect Dataset")},
        {"a read-only file", QStringLiteral("Read^Only"), true, QStringLiteral("The file is read-only")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = copyOf(QStringLiteral("CT_small"));
        const QByteArray original = readAllBytes(file);
        if (c.readOnly) {
            ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        DicomTagEditorForm &form = open(file);
        m_answers.cellText = c.value;
        form.editCell(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5));
        m_answers.messages.clear();
        form.saveAction()->trigger();
        waitForRead();

        EXPECT_EQ(m_answers.messages,
                  QStringList({QStringLiteral("Message:Overwrite this file?"),
                               QStringLiteral("Error:Can't save DCM-file: ") + c.reason + QLatin1Char('\n') + file}));
        EXPECT_EQ(log.linesContaining(c.reason),
                  QStringList({QStringLiteral("ERROR : DicomTagEditorForm::saveAsDicom() - Can't save DCM-file ")
                               + file + QStringLiteral(": ") + c.reason}));
        EXPECT_TRUE(model()->isModified());
        EXPECT_EQ(readAllBytes(file), original);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }
}

TEST_F(TagEditorFormTest, SaveAsWritesDicomOrXmlByTheSuffix)
{
    const QString file = copyOf(QStringLiteral("chrRuss"));
    const QByteArray original = readAllBytes(file);
    DicomTagEditorForm &form = open(file);

    // ".xml" over a longer file leaves nothing of it.
    const QString xml = path(QStringLiteral("out.xml"));
    ASSERT_TRUE(writeAllBytes(xml, QByteArray(200000, 'Z')));
    m_answers.fileChoice = xml;
    form.saveAsAction()->trigger();
    waitForRead();
    const QByteArray written = readAllBytes(xml);
    EXPECT_FALSE(written.contains("ZZZ"));
    EXPECT_TRUE(written.startsWith("<?xml version='1.0' encoding='ISO-8859-5'?>"));
    int exitCode = -1;
    toolOutput(QStringLiteral("xmllint"), {QStringLiteral("--noout"), xml}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    const QString converted = path(QStringLiteral("X.dcm"));
    toolOutput(QStringLiteral("xml2dcm"), {QStringLiteral("+E"), xml, converted}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    DcmFileFormat a, b;
    ASSERT_TRUE(a.loadFile(QFile::encodeName(converted).constData()).good());
    ASSERT_TRUE(b.loadFile(QFile::encodeName(file).constData()).good());
    OFString nameA, nameB;
    a.getDataset()->findAndGetOFString(DCM_PatientName, nameA);
    b.getDataset()->findAndGetOFString(DCM_PatientName, nameB);
    EXPECT_EQ(std::string(nameA.c_str()), std::string(nameB.c_str()));

    // ".dcm" elsewhere leaves the opened file alone.
    const QString copy = path(QStringLiteral("copy.dcm"));
    m_answers.fileChoice = copy;
    form.saveAsAction()->trigger();
    waitForRead();
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(readAllBytes(file), original);
    EXPECT_TRUE(m_answers.messages.isEmpty()) << m_answers.messages.join(QLatin1Char('\n')).toStdString();

    // Failures are reported with their cause and file, and change nothing.
    const QString noFolder = path(QStringLiteral("no-folder/out.xml"));
    m_answers.fileChoice = noFolder;
    form.saveAsAction()->trigger();
    waitForRead();
    QFile::remove(path(QStringLiteral("dcm2xml.xsd")));
    m_answers.fileChoice = file;
    form.saveAsAction()->trigger();
    waitForRead();
    EXPECT_EQ(m_answers.messages,
              QStringList({QStringLiteral("Error:Can't save XML-file: No such file or directory\n") + noFolder,
                           QStringLiteral("Error:Can't save DCM-file: Can't open validation schema "
                                          "dcm2xml.dtd\n")
                               + file}));
    EXPECT_EQ(readAllBytes(file), original);
}

// On a full disk the XML's last buffered write fails only when flushed, cut
// short where a block is left: the save is refused with that cause, and the
// file there stays as it was.
TEST_F(TagEditorFormTest, SaveAsXmlOnAFullDiskNamesTheCause)
{
    DicomTagEditorForm &form = open(copyOf(QStringLiteral("CT_small")));
    const QString disk = path(QStringLiteral("disk"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("disk")));
    const QString xml = disk + QStringLiteral("/out.xml");
    const int result = ScratchDisk::runOnTmpfs(disk, 1 << 20, [&] {
        if (!writeAllBytes(xml, "old") || !ScratchDisk::fillDisk(disk, ScratchDisk::blocksFor(disk, 1)))
            return 10;
        m_answers.fileChoice = xml;
        form.saveAsAction()->trigger();
        waitForRead();
        if (readAllBytes(xml) != "old")
            return 20;
        const QStringList expected = {QStringLiteral("Error:Can't save XML-file: No space left on device\n") + xml};
        if (m_answers.messages != expected) {
            std::fprintf(stderr, "said: %s\n", qPrintable(m_answers.messages.join(QLatin1Char('\n'))));
            return 21;
        }
        return QDir(disk).entryList(QDir::Files | QDir::Hidden).size() == 2 ? 0 : 22;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(result, 0);
}

// Every kind of name the dialog may answer ends in a file or in a box: a
// name without an extension gets the chosen filter's, an extension in
// capitals counts, and another extension is refused, saying why, with the
// dialog back for a better name.
TEST_F(TagEditorFormTest, SaveAsEndsInAFileOrABoxForEveryName)
{
    TestLog log;
    enum Written { Dicom, Xml, Nothing };
    struct Case
    {
        const char *name;
        const char *filter;
        const char *written;
        Written format;
    };
    const Case cases[] = {
        {"OrbiluxWorkspace", "", "OrbiluxWorkspace.dcm", Dicom},
        {"plainname", "Dicom files (*.dcm)", "plainname.dcm", Dicom},
        {"plainname", "XML files (*.xml)", "plainname.xml", Xml},
        {"UPPER.DCM", "", "UPPER.DCM", Dicom},
        {"Upper.Xml", "", "Upper.Xml", Xml},
        {"notes.txt", "", "", Nothing},
    };
    const QString file = copyOf(QStringLiteral("CT_small"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.filter);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        DicomTagEditorForm &form = open(file);
        m_answers.cellText = QStringLiteral("Saved^As");
        form.editCell(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5));
        m_answers.messages.clear();
        m_answers.fileDialogs = 0;
        m_answers.fileChoice = out.filePath(QLatin1String(c.name));
        m_answers.fileFilter = QLatin1String(c.filter);
        form.saveAsAction()->trigger();
        waitForRead();
        m_answers.fileFilter.clear();

        const QStringList written = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(written, c.format == Nothing ? QStringList() : QStringList(QLatin1String(c.written)));
        const QString target = out.filePath(QLatin1String(c.written));
        if (c.format == Dicom) {
            DcmFileFormat saved;
            ASSERT_TRUE(saved.loadFile(QFile::encodeName(target).constData()).good());
            OFString name;
            saved.getDataset()->findAndGetOFString(DCM_PatientName, name);
            EXPECT_EQ(std::string(name.c_str()), "Saved^As");
        } else if (c.format == Xml) {
            EXPECT_TRUE(readAllBytes(target).startsWith("<?xml "));
            EXPECT_TRUE(readAllBytes(target).contains("Saved^As"));
        }
        // Only a DICOM file holds the edit; otherwise it is still unsaved.
        EXPECT_EQ(model()->isModified(), c.format != Dicom);
        if (c.format == Nothing) {
            const QString refusal = QStringLiteral("Can't save the file: only DICOM (*.dcm) and XML (*.xml) files "
                                                   "can be written");
            const QString named = out.filePath(QLatin1String(c.name));
            EXPECT_EQ(m_answers.messages, QStringList(QStringLiteral("Error:") + refusal + QLatin1Char('\n') + named));
            EXPECT_EQ(log.linesContaining(named),
                      QStringList(QStringLiteral("ERROR : DicomTagEditorForm::refuseFormat() - Can't save the file ")
                                  + named + QStringLiteral(": only DICOM (*.dcm) and XML (*.xml) files can be written")));
            EXPECT_EQ(m_answers.fileDialogs, 2) << "the dialog comes back";
        } else {
            EXPECT_TRUE(m_answers.messages.isEmpty()) << m_answers.messages.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(m_answers.fileDialogs, 1);
        }
    }
}

// Save over a file that another program changed since it was read asks
// first; No keeps both that program's file and the edit, still unsaved.
TEST_F(TagEditorFormTest, SaveAsksBeforeOverwritingAFileChangedOnDisk)
{
    const auto setModified = [](const QString &target, struct timespec time) {
        const struct timespec times[2] = {time, time};
        return ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0) == 0;
    };
    const auto modifiedOf = [](const QString &target) {
        struct stat status = {};
        ::stat(QFile::encodeName(target).constData(), &status);
        return status.st_mtim;
    };
    struct Case
    {
        const char *change;
        std::function<bool(const QString &)> make;
    };
    const Case cases[] = {
        {"made longer in place",
         [&](const QString &target) {
             const struct timespec was = modifiedOf(target);
             QFile f(target);
             return f.open(QIODevice::Append) && f.write("xx") == 2 && (f.close(), setModified(target, was));
         }},
        {"touched",
         [&](const QString &target) {
             struct timespec earlier = modifiedOf(target);
             earlier.tv_sec -= 100;
             return setModified(target, earlier);
         }},
        {"replaced by a copy of the same size and time",
         [&](const QString &target) {
             const QString other = target + QStringLiteral(".new");
             return QFile::copy(target, other) && setModified(other, modifiedOf(target))
                    && ::rename(QFile::encodeName(other).constData(), QFile::encodeName(target).constData()) == 0;
         }},
        {"removed", [](const QString &target) { return QFile::remove(target); }},
    };
    const QString overwrite = QStringLiteral("Message:Overwrite this file?");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        const QString file = copyOf(QStringLiteral("CT_small"));
        DicomTagEditorForm &form = open(file);
        m_answers.cellText = QStringLiteral("Mine^Edit");
        form.editCell(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5));
        ASSERT_TRUE(c.make(file));
        const QByteArray theirs = readAllBytes(file);
        const QString changed = QStringLiteral("Message:The file has changed on disk since it was opened:\n") + file
                                + QStringLiteral("\nOverwrite it?");

        m_answers.messages.clear();
        m_answers.nextButtons = {QMessageBox::Yes, QMessageBox::No};
        form.saveAction()->trigger();
        waitForRead();
        EXPECT_EQ(m_answers.messages, QStringList({overwrite, changed}));
        EXPECT_EQ(readAllBytes(file), theirs);
        EXPECT_EQ(QFileInfo::exists(file), !theirs.isEmpty());
        EXPECT_TRUE(model()->isModified());

        m_answers.messages.clear();
        m_answers.nextButtons = {QMessageBox::Yes, QMessageBox::Yes};
        form.saveAction()->trigger();
        waitForRead();
        EXPECT_EQ(m_answers.messages, QStringList({overwrite, changed}));
        EXPECT_FALSE(model()->isModified());
        EXPECT_TRUE(readAllBytes(file).contains("Mine^Edit"));

        // What this editor saved is no change to ask about.
        m_answers.messages.clear();
        m_answers.nextButtons.clear();
        form.saveAction()->trigger();
        waitForRead();
        EXPECT_EQ(m_answers.messages, QStringList({overwrite}));
    }
}

// Another encoding renders the data set read at opening again: a file
// changed on disk before it is still asked about at Save, and an edit is
// given up only after a Yes (a No keeps the encoding and the edit).
TEST_F(TagEditorFormTest, AnEncodingChangeKeepsTheWatchOnTheFileAndAsksBeforeDroppingEdits)
{
    struct Case
    {
        const char *name;
        bool edit;
        int answer; // to the question before dropping the edit
    };
    const Case cases[] = {
        {"no edit", false, QMessageBox::Yes},
        {"an edit, given up", true, QMessageBox::Yes},
        {"an edit, kept", true, QMessageBox::No},
    };
    const QString overwrite = QStringLiteral("Message:Overwrite this file?");
    const QString discard = QStringLiteral("Message:Changing the encoding discards the unsaved changes.\nContinue?");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = copyOf(QStringLiteral("CT_small"));
        DicomTagEditorForm &form = open(file);
        if (c.edit) {
            m_answers.cellText = QStringLiteral("Mine^Edit");
            form.editCell(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5));
        }
        // Another program rewrites the file while the editor shows it.
        {
            QFile other(file);
            ASSERT_TRUE(other.open(QIODevice::Append));
            ASSERT_EQ(other.write("xx"), 2);
        }
        const QByteArray theirs = readAllBytes(file);

        m_answers.messages.clear();
        m_answers.nextButtons = {c.answer};
        QComboBox *combo = encodingCombo();
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(combo->findText(QStringLiteral("cyrillic")));
        waitForRead();
        EXPECT_EQ(m_answers.messages, c.edit ? QStringList({discard}) : QStringList());
        const bool kept = c.answer == QMessageBox::No;
        const QString shown = kept ? QStringLiteral("latin-1") : QStringLiteral("cyrillic");
        EXPECT_EQ(form.encodingPanel()->currentEncoding(), shown);
        // Found again: the change may replace the tool bar's widgets.
        ASSERT_NE(encodingCombo(), nullptr);
        EXPECT_EQ(encodingCombo()->currentText(), shown);
        EXPECT_EQ(documentEncodingName(form.view()->document(), true), shown);
        EXPECT_EQ(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5).data().toString() == QStringLiteral("Mine^Edit"),
                  kept);

        // Save still asks about the other program's change; No leaves it be.
        m_answers.messages.clear();
        m_answers.nextButtons = {QMessageBox::Yes, QMessageBox::No};
        form.saveAction()->trigger();
        waitForRead();
        const QString changed = QStringLiteral("Message:The file has changed on disk since it was opened:\n") + file
                                + QStringLiteral("\nOverwrite it?");
        EXPECT_EQ(m_answers.messages, QStringList({overwrite, changed}));
        EXPECT_EQ(readAllBytes(file), theirs);

        m_answers.nextButtons = {QMessageBox::Yes, QMessageBox::Yes};
        form.saveAction()->trigger();
        waitForRead();
        EXPECT_EQ(readAllBytes(file).contains("Mine^Edit"), kept);
    }
}

// After a save, another encoding shows the file as saved: rendering the
// data set read at opening would bring the old values back, and the next
// save would write them over the saved edit without a word.
TEST_F(TagEditorFormTest, AnEncodingChangeAfterASaveShowsAndKeepsTheSavedValues)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    DicomTagEditorForm &form = open(file);
    saveEditedName(file, QStringLiteral("Saved^Edit"));

    m_answers.messages.clear();
    QComboBox *combo = encodingCombo();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText(QStringLiteral("cyrillic")));
    waitForRead();
    EXPECT_TRUE(m_answers.messages.isEmpty()) << "nothing unsaved to ask about";
    EXPECT_EQ(documentEncodingName(form.view()->document(), true), QStringLiteral("cyrillic"));
    EXPECT_EQ(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5).data().toString(), QStringLiteral("Saved^Edit"));

    m_answers.nextButtons = {QMessageBox::Yes};
    form.saveAction()->trigger();
    waitForRead();
    EXPECT_EQ(m_answers.messages, QStringList({QStringLiteral("Message:Overwrite this file?")}));
    EXPECT_TRUE(readAllBytes(file).contains("Saved^Edit"));
}

// After a save another encoding reads the file again. A file that no longer
// reads is said so, and the editor keeps its encoding and the saved values
// rather than the values read before the save.
TEST_F(TagEditorFormTest, AnEncodingChangeAfterASaveSaysWhenTheFileNoLongerReads)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    DicomTagEditorForm &form = open(file);
    saveEditedName(file, QStringLiteral("Saved^Edit"));
    ASSERT_TRUE(writeAllBytes(file, QByteArray("no longer a DICOM file")));

    m_answers.messages.clear();
    QComboBox *combo = encodingCombo();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText(QStringLiteral("cyrillic")));
    waitForRead();
    ASSERT_EQ(m_answers.messages.size(), 1);
    EXPECT_TRUE(m_answers.messages.first().startsWith(QStringLiteral("Warning:The file could not be read again")))
        << qPrintable(m_answers.messages.first());
    EXPECT_TRUE(m_answers.messages.first().endsWith(QStringLiteral(") reading file ") + file));
    EXPECT_EQ(form.encodingPanel()->currentEncoding(), QStringLiteral("latin-1"));
    ASSERT_NE(encodingCombo(), nullptr);
    EXPECT_EQ(encodingCombo()->currentText(), QStringLiteral("latin-1"));
    EXPECT_EQ(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5).data().toString(), QStringLiteral("Saved^Edit"));
}

TEST_F(TagEditorFormTest, AnUnreadableFileShowsItsErrorOnce)
{
    // Not DICOM at all, and a file DCMTK throws on while reading it.
    const QString broken = path(QStringLiteral("broken.dcm"));
    ASSERT_TRUE(writeAllBytes(broken, QByteArray("not a DICOM file at all")));
    const QString throwing = path(QStringLiteral("record type.dcm"));
    ASSERT_TRUE(writeAllBytes(throwing, overlongRecordTypeFile()));
    for (const QString &file : {broken, throwing}) {
        SCOPED_TRACE(file.toStdString());
        m_answers.messages.clear();
        open(file);
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(model()->rowCount(), 0);
        ASSERT_EQ(m_answers.messages.size(), 1);
        EXPECT_TRUE(m_answers.messages.first().startsWith(QStringLiteral("Error:Error (")));
        EXPECT_TRUE(m_answers.messages.first().endsWith(QStringLiteral(") reading file ") + file));
    }
}

// A large file takes minutes to read and render: while the read is held the
// event loop goes on, and Cancel ends it with an empty editor that offers
// nothing to edit or save.
TEST_F(TagEditorFormTest, TheReadLeavesTheEventLoopFreeAndCancelEndsIt)
{
    holdReads();
    QTimer::singleShot(0, [this] { m_timerFired = true; });
    m_form = std::make_unique<DicomTagEditorForm>(-1);
    m_form->setFormObjects(
        {QSharedPointer<BaseFormObject>(new DicomTagEditorFormObject(copyOf(QStringLiteral("CT_small"))))});
    m_form->createContent();
    m_form->resize(1200, 800);
    m_form->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_held && m_timerFired; }, 60000));
    EXPECT_TRUE(m_form->isReading());
    EXPECT_FALSE(m_form->saveAction()->isEnabled());

    // The progress and its Cancel show once the busy delay has passed.
    ASSERT_NE(m_form->cancelButton(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_form->cancelButton()->isVisible(); }, 60000));
    QTest::mouseClick(m_form->cancelButton(), Qt::LeftButton);
    waitForRead();
    TagEditorReadThread::setHold(nullptr);
    EXPECT_TRUE(m_firedWhileHeld);

    EXPECT_FALSE(m_form->progressPanel()->isVisible());
    EXPECT_TRUE(m_form->contentWidget()->isEnabled());
    EXPECT_EQ(model()->rowCount(), 0);
    // The empty tree says the read was stopped.
    QStringList shown;
    for (const QLabel *label : m_form->view()->findChildren<QLabel *>()) {
        if (label->isVisible())
            shown << label->text();
    }
    EXPECT_EQ(shown, QStringList({QStringLiteral("Reading stopped")}));
    EXPECT_FALSE(m_form->saveAction()->isEnabled());
    EXPECT_FALSE(m_form->saveAsAction()->isEnabled());
    for (EditAction *action : m_form->editActions())
        EXPECT_FALSE(action->isEnabled()) << qPrintable(action->text());
    // Another encoding would render the empty file that a save then writes.
    ASSERT_NE(encodingCombo(), nullptr);
    EXPECT_FALSE(encodingCombo()->isEnabled());
    EXPECT_TRUE(m_answers.messages.isEmpty()) << qPrintable(m_answers.messages.join('\n'));
}

// Cancelling the rendering in another encoding keeps the rendering shown,
// its encoding and what a save of it needs.
TEST_F(TagEditorFormTest, ACancelledEncodingChangeKeepsWhatWasShown)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    DicomTagEditorForm &form = open(file);
    holdReads();
    QComboBox *combo = encodingCombo();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText(QStringLiteral("cyrillic")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_held.load(); }, 60000));
    form.cancelRead();
    waitForRead();
    TagEditorReadThread::setHold(nullptr);

    EXPECT_TRUE(m_answers.messages.isEmpty()) << qPrintable(m_answers.messages.join('\n'));
    EXPECT_EQ(form.encodingPanel()->currentEncoding(), QStringLiteral("latin-1"));
    ASSERT_NE(encodingCombo(), nullptr);
    EXPECT_EQ(encodingCombo()->currentText(), QStringLiteral("latin-1"));
    ASSERT_TRUE(form.view()->document().ok());
    EXPECT_EQ(documentEncodingName(form.view()->document(), true), QStringLiteral("latin-1"));

    saveEditedName(file, QStringLiteral("Kept^Shown"));
}

// Memory running out on the read's thread ends that read with a refusal;
// the viewer goes on.
TEST_F(TagEditorFormTest, MemoryRunningOutOnTheReadsThreadIsARefusal)
{
    TagEditorReadThread::setHold([](const std::function<bool()> &) { throw std::bad_alloc(); });
    const QString file = copyOf(QStringLiteral("CT_small"));
    open(file);
    TagEditorReadThread::setHold(nullptr);
    QApplication::processEvents();
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_FALSE(m_form->saveAction()->isEnabled());
    ASSERT_EQ(m_answers.messages.size(), 1);
    EXPECT_TRUE(m_answers.messages.first().startsWith(QStringLiteral("Error:The memory ran out while the file was read")))
        << qPrintable(m_answers.messages.first());
}

// A save of a large file takes a minute: it runs on a thread of its own
// while the event loop goes on, under the progress with its phase, and
// nothing is edited meanwhile. Cancel before the file is written leaves the
// file as it was and the edits unsaved; closing the editor does not cancel.
TEST_F(TagEditorFormTest, TheSaveLeavesTheEventLoopFreeAndOnlyACancelWritesNothing)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    const QByteArray original = readAllBytes(file);
    std::atomic<bool> held{false};
    TagEditorSaveThread::setHold([&held](const std::function<bool()> &stopped) {
        held = true;
        const QDeadlineTimer deadline(120000);
        while (!stopped() && !deadline.hasExpired())
            QThread::msleep(2);
    });
    for (const bool closeEditor : {false, true}) {
        SCOPED_TRACE(closeEditor ? "editor closed" : "cancelled");
        held = false;
        DicomTagEditorForm &form = open(file);
        m_answers.cellText = QStringLiteral("Not^Saved");
        form.editCell(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5));
        m_answers.messages.clear();
        m_timerFired = false;
        form.saveAction()->trigger();
        QTimer::singleShot(0, [this] { m_timerFired = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return held && m_timerFired; }, 60000));
        EXPECT_TRUE(form.isReading());
        EXPECT_FALSE(form.saveAction()->isEnabled());
        for (EditAction *action : form.editActions())
            EXPECT_FALSE(action->isEnabled()) << qPrintable(action->text());
        if (closeEditor) {
            // The save the user asked for outlives its editor, and the
            // views hear of it as of any save.
            QSignalSpy announced(DicomFileEvents::instance(), &DicomFileEvents::fileSaved);
            m_form.reset();
            EXPECT_TRUE(QTest::qWaitFor([&] { return readAllBytes(file).contains("Not^Saved"); }, 60000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return announced.count() == 1; }, 60000));
            ASSERT_TRUE(writeAllBytes(file, original));
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.cancelButton()->isVisible(); }, 60000));
        QTest::mouseClick(form.cancelButton(), Qt::LeftButton);
        waitForRead();
        EXPECT_EQ(readAllBytes(file), original);
        EXPECT_EQ(m_answers.messages, QStringList({QStringLiteral("Message:Overwrite this file?")}));
        EXPECT_TRUE(model()->hasUnsavedEdits());
        EXPECT_TRUE(form.saveAction()->isEnabled());
        EXPECT_TRUE(form.view()->document().ok());
    }
    TagEditorSaveThread::setHold(nullptr);

    // Unheld, the save writes the file and says so once.
    DicomTagEditorForm &form = open(file);
    QSignalSpy finished(&form, &DicomTagEditorForm::dicomSaveFinished);
    m_answers.cellText = QStringLiteral("Now^Saved");
    form.editCell(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5));
    form.saveAction()->trigger();
    waitForRead();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(readAllBytes(file).contains("Now^Saved"));
    EXPECT_FALSE(model()->hasUnsavedEdits());
}

// After a save the meta header's rows show what the save wrote (its group
// length, implementation and syntax as DCMTK sets them), as the file read
// again shows it; a second save from there writes the same header again.
TEST_F(TagEditorFormTest, AfterASaveTheMetaHeaderShownIsTheOneWritten)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    const auto metaRows = [this] {
        QStringList rows;
        const QModelIndex meta = model()->index(0, 0, model()->index(1, 0));
        rows << meta.data().toString();
        for (int row = 0; row < model()->rowCount(meta); ++row) {
            QStringList cells;
            for (int column = 0; column < 6; ++column)
                cells << model()->index(row, column, meta).data().toString();
            rows << cells.join('|');
        }
        return rows;
    };
    open(file);
    const QStringList read = metaRows();
    saveEditedName(file, QStringLiteral("Meta^Shown"));
    waitForRead();
    const QStringList shown = metaRows();
    EXPECT_NE(shown, read);
    EXPECT_FALSE(model()->hasUnsavedEdits());
    saveEditedName(file, QStringLiteral("Meta^Again"));
    waitForRead();
    const QStringList shownAgain = metaRows();
    EXPECT_EQ(shownAgain, shown);
    open(file);
    EXPECT_EQ(metaRows(), shown);
    EXPECT_EQ(rowOfTag(dataSet(), QStringLiteral("0010,0010"), 5).data().toString(), QStringLiteral("Meta^Again"));
}

// Memory running out on the save's thread, in any phase, ends that save
// with a refusal that says so; the file is left as it was and the viewer
// goes on.
TEST_F(TagEditorFormTest, MemoryRunningOutOnTheSavesThreadIsARefusal)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    const QByteArray original = readAllBytes(file);
    for (const char *phase : {"Checking the document", "Building the file", "Writing the file"}) {
        SCOPED_TRACE(phase);
        DicomXmlDocument document = loadDicomXmlDocument(file, QStringLiteral("utf-8"));
        ASSERT_TRUE(document.ok());
        DomModel model(document.dom());
        const QModelIndex dataSet = model.index(1, 0, model.index(1, 0));
        QModelIndex name;
        for (int row = 0; row < model.rowCount(dataSet) && !name.isValid(); ++row) {
            if (model.index(row, 1, dataSet).data().toString() == QLatin1String("0010,0010"))
                name = model.index(row, 5, dataSet);
        }
        ASSERT_TRUE(model.setData(name, QStringLiteral("Not^Saved"), Qt::EditRole));
        TagEditorSaveThread save(std::move(document), model.editedNodes(), file);
        QObject::connect(
            &save, &FormThread::reportTotalCount, &save,
            [phase](int, const QString &message) {
                if (message.startsWith(QLatin1String(phase)))
                    throw std::bad_alloc();
            },
            Qt::DirectConnection);
        save.start();
        ASSERT_TRUE(save.wait(60000));
        EXPECT_FALSE(save.saved());
        EXPECT_EQ(save.failureReason(), QStringLiteral("the memory ran out while the file was built"));
        EXPECT_EQ(readAllBytes(file), original);
    }
}
