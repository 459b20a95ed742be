#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

class ClickableLabel;
class QLineEdit;
class QPushButton;

// "Marker properties": text, diameter, line width and colour of a marker or
// of the defaults for new markers. The caller fills it, runs it and reads it
// back; numbers are shown and read in the validators' locale. The dialog
// works in diameters, markers in radii.
class PointPropertiesDialog : public QDialog
{
    Q_OBJECT

public:
    // Rows shown, as bits: 1 text, 2 diameter, 4 line width, 8 colour.
    enum Row { TextRow = 1, DiameterRow = 2, LineWidthRow = 4, ColorRow = 8 };

    explicit PointPropertiesDialog(int rows, QWidget *parent = nullptr);
    ~PointPropertiesDialog() override;

    void setText(const QString &text);
    QString text() const;
    // Shows twice the radius.
    void setRadius(float radius);
    // Half the diameter typed; ok tells whether the diameter is acceptable.
    float radius(bool *ok = nullptr) const;
    void setLineWidth(float width);
    float lineWidth() const;
    void setColor(const QColor &color);
    QColor color() const;

public slots:
    void chooseColor();
    // OK only with both numbers acceptable, hidden rows included, and a valid colour.
    void updateOkBtn();
    // Closes only when each number shown is one of its field's range;
    // otherwise that field shows its range.
    void accept() override;

private:
    QLineEdit *m_textEdit = nullptr;
    QLineEdit *m_diameterEdit = nullptr;
    QLineEdit *m_lineWidthEdit = nullptr;
    ClickableLabel *m_colorLabel = nullptr;
    QPushButton *m_okButton = nullptr;
};
