#pragma once

#include "DicomXmlDocument.h"
#include "ElementKind.h"
#include "FindRequest.h"

#include <QModelIndex>
#include <QTreeView>

class DomModel;
class QTextCodec;

// The tag editor's tree: owns the loaded document and its model, zooms its
// text, paints the search hits and reports the kind of the current node.
class DicomTagEditorView : public QTreeView
{
    Q_OBJECT

public:
    // Empty until a document read elsewhere is shown: the read of a large
    // file takes minutes.
    DicomTagEditorView(const QString &filePath, const QString &encoding, QWidget *parent = nullptr);
    ~DicomTagEditorView() override;

    // Shows a document read or rendered again, in a new model; unsaved
    // edits are lost. `modified` marks the new model as a new rendering of
    // what was shown. A document that is not ok leaves the tree empty.
    void showDocument(DicomXmlDocument &&document, bool modified);
    // Hands the shown document over, for a new rendering elsewhere; the tree
    // keeps showing its DOM until showDocument or keepDocument.
    DicomXmlDocument takeDocument();
    // Takes back a document handed over whose new rendering did not finish;
    // the tree and its edits stay as they are.
    void keepDocument(DicomXmlDocument &&document) { m_document = std::move(document); }

    DomModel *domModel() const { return m_model; }
    DicomXmlDocument &document() { return m_document; }
    QString filePath() const { return m_filePath; }
    QTextCodec *codec() const;
    QDomDocument domDocument() const;
    QString toXmlText() const;
    QString documentEncodingName() const;
    ElementKind currentElementKind() const { return m_currentElementKind; }
    int textSize() const { return m_textSize; }
    QList<QPersistentModelIndex> foundIndexes() const { return m_foundIndexes; }
    int currentFound() const { return m_currentFound; }
    bool highlightAll() const { return m_highlightAll; }

signals:
    void currentElementChanged();
    void searchComplete(const FindReply &reply);
    void zoomMaxReached(bool reached);
    void zoomMinReached(bool reached);

public slots:
    void updateViewTextSize();
    void resizeColumnsContent();
    bool textSizeUp();
    bool textSizeDown();
    void changeSelectedTypes(const QModelIndex &current, const QModelIndex &previous);
    void changeFoundIndexesByRequest(const FindRequest &request);

protected:
    QSize viewportSizeHint() const override;
    void wheelEvent(QWheelEvent *event) override;
    void keyboardSearch(const QString &search) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;

private:
    void rebuildModel();
    void expandToIndex(const QModelIndex &index);

    DomModel *m_model = nullptr;
    DicomXmlDocument m_document;
    QString m_filePath;
    QString m_encoding;
    int m_minTextSize = 9;
    int m_textSize = 14;
    int m_maxTextSize = 22;
    ElementKind m_currentElementKind = None;
    // Persistent, so an edit that removes a hit's row cannot leave it dangling.
    QList<QPersistentModelIndex> m_foundIndexes;
    int m_currentFound = -1;
    bool m_highlightAll = true;
};
