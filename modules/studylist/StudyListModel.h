#pragma once

#include <QAbstractTableModel>
#include <QSharedPointer>
#include <QStringList>

class StudyCollection;

// One row per study of a shared collection, nine columns. Every cell is read
// from the study when the view asks, so the model keeps no copy of study data;
// a change of the collection shows after refresh().
class StudyListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        NameColumn = 0,
        IdColumn,
        SexColumn,
        BirthDateColumn,
        ModalityColumn,
        ImageCountColumn,
        RegionColumn,
        DateColumn,
        DescriptionColumn
    };

    // Extra roles of the Date column: the study date and time as stored.
    static constexpr int StoredDateRole = Qt::UserRole + 1;
    static constexpr int StoredTimeRole = Qt::UserRole + 2;

    explicit StudyListModel(QObject *parent = nullptr);
    ~StudyListModel() override;

    void setStudyCollection(const QSharedPointer<StudyCollection> &collection);
    QSharedPointer<StudyCollection> studyCollection() const { return m_collection; }
    void refresh();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Changes the study in memory only; no file is written.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QStringList m_headers;
    QSharedPointer<StudyCollection> m_collection;
};
