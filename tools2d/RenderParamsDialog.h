#pragma once

#include "OverlayRenderParams.h"

#include <QDialog>

class ClickableLabel;
class QCheckBox;
class QLineEdit;
class QPushButton;

// "Render params": edits an overlay object's colour, line width, text size and
// footnote line. The field mask picks the rows: 1 colour, 2 line width,
// 4 text size, 8 footnote line.
class RenderParamsDialog : public QDialog
{
    Q_OBJECT

public:
    enum Field { ColorField = 1, LineWidthField = 2, TextSizeField = 4, FootnoteField = 8 };

    RenderParamsDialog(const OverlayRenderParams &params, int fields, QWidget *parent = nullptr);
    ~RenderParamsDialog() override;

    // Read it only after the dialog was accepted.
    OverlayRenderParams renderParams() const;

public slots:
    // Closes only when each field shown holds a number of its range;
    // otherwise that field shows its range.
    void accept() override;

private slots:
    void onColorLabelClicked();
    void onLineWidthChanged(const QString &text);
    void onTextSizeChanged(const QString &text);

private:
    void buildUi(int fields);
    void enableOkFor(QLineEdit *edit, const QString &text);

    QColor m_color;
    float m_lineWidth;
    int m_textSize;
    bool m_footnoteLine;
    ClickableLabel *m_colorLabel = nullptr;
    QLineEdit *m_lineWidthEdit = nullptr;
    QLineEdit *m_textSizeEdit = nullptr;
    QCheckBox *m_footnoteCheck = nullptr;
    QPushButton *m_okButton = nullptr;
};
