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
    DicomTagEditorView(const QString &filePath, const QString &encoding, QWidget *parent = nullptr);
    ~DicomTagEditorView() override;

    // Renders the data set loaded at construction again with another
    // encoding (the file is not read again); unsaved edits are lost.
    void setEncoding(const QString &encoding);
    // Reads the file again and renders it with the encoding, as setEncoding
    // marks the model; false, with the shown document kept, when the file
    // no longer reads.
    bool reloadWithEncoding(const QString &encoding);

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
