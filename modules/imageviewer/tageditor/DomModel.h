#pragma once

#include "DicomXmlDocument.h"
#include "ElementKind.h"

#include <QAbstractItemModel>
#include <QDomDocument>
#include <QSet>

class DomModelItem;
class QTextCodec;

// The tag editor's tree: one row per node of a file's XML form, with the
// columns Name, Tag, VR, VM, Length and Text. Edits change the shared DOM.
class DomModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    DomModel(const QDomDocument &document, QObject *parent = nullptr);
    ~DomModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QModelIndexList match(const QModelIndex &start, int role, const QVariant &value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap))
        const override;

    // The name and tag of another element or sequence beside the index's
    // node that holds the tag the text names, as "PatientName (0010,0010)";
    // a null string when none does.
    QString siblingHolding(const QModelIndex &index, const QString &tagText) const;

    // Shows a meta header rendered elsewhere (the one a save wrote) in the
    // meta header's rows: a row of a tag it holds takes its attributes and
    // text, a tag without a row gets one, a row of a tag it lacks goes. The
    // rows kept keep their nodes, their parse positions and so their links.
    void showMetaHeader(const QDomElement &rendered);

    bool insertChildNode(int row, const QModelIndex &parent, ElementKind kind);
    bool removeChildNode(int row, const QModelIndex &parent);

    QDomDocument document() const { return m_document; }
    QString toXmlText() const;
    bool isModified() const { return m_modified; }
    // Whether the user changed a value or a row since the load or the last
    // save; a model marked modified by a new rendering alone has none.
    bool hasUnsavedEdits() const { return m_hasUnsavedEdits; }
    // The codec a save writes the texts with; edited lengths are counted in it.
    void setTextCodec(QTextCodec *codec) { m_codec = codec; }

    // The parsed positions of the nodes whose Tag, VR or Text was changed
    // through setData: a save rebuilds these from the XML and copies every
    // other loaded element as it was.
    const QSet<DicomXmlNodePosition> &editedNodes() const { return m_editedNodes; }
    bool isEdited(const QDomNode &node) const;

public slots:
    void modelChanged();
    void modelSaved();

private:
    DomModelItem *itemAt(const QModelIndex &index) const;
    void matchBelow(const QModelIndex &parent, const QString &text, Qt::CaseSensitivity cs,
                    QModelIndexList &found) const;

    QDomDocument m_document;
    DomModelItem *m_rootItem;
    bool m_modified = false;
    bool m_hasUnsavedEdits = false;
    int m_columnCount = 6;
    QTextCodec *m_codec = nullptr;
    QSet<DicomXmlNodePosition> m_editedNodes;
};
