/*
 * Shows the sync distances of the given study views in a tree above OK and Cancel. The constructor
 * wires everything: the model receives the views, the study index and the cell position, and the
 * delegate serves the tree's cells. The buttons just close the dialog with its result.
 */
#include "SyncDistanceDialog.h"

#include "SyncDistacneDelegate.h"
#include "SyncDistanceModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

SyncDistanceDialog::SyncDistanceDialog(const QVector<StudyView *> &studyViews, int studyIndex, int cellPosition,
                                       QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_studyViews(studyViews)
{
    setWindowTitle(tr("Set distance to sync series"));
    auto *layout = new QVBoxLayout(this);
    auto *tableLayout = new QVBoxLayout;
    auto *buttonLayout = new QHBoxLayout;
    layout->addLayout(tableLayout);
    layout->addLayout(buttonLayout);

    auto *tree = new QTreeView(this);
    auto *model = new SyncDistanceModel(m_studyViews, studyIndex, cellPosition, this);
    tree->setModel(model);
    tree->setItemDelegate(new SyncDistacneDelegate(this));
    // Expands rows the model already has, so it must follow setModel.
    tree->expandAll();
    tree->setRootIsDecorated(false);
    tree->header()->setStretchLastSection(false);
    // Columns are addressed by index and so need the model in place. Column 0 takes the spare
    // width, the other two fit their contents.
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // The rows are painted on the viewport, so that is what gets repainted; qOverload<>() picks
    // the update() without arguments.
    connect(model, &SyncDistanceModel::modelChanged, tree->viewport(), qOverload<>(&QWidget::update));
    tableLayout->addWidget(tree);

    buttonLayout->addStretch();
    auto *ok = new QPushButton(tr("OK"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    buttonLayout->addWidget(ok);
    buttonLayout->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

SyncDistanceDialog::~SyncDistanceDialog() = default;

QTreeView *SyncDistanceDialog::table() const
{
    // Found by type, so the dialog must hold only one QTreeView.
    return findChild<QTreeView *>();
}
