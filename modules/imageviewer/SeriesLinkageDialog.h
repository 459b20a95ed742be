#pragma once

#include <QColor>
#include <QDialog>

class ClickableLabel;
class QDoubleValidator;
class QLineEdit;
class QPushButton;

// "Line settings": colour and width of the current, bound and intermediate
// scout lines. Shows the stored values and stores them again on OK; the
// caller copies them into its own record from the accessors.
class SeriesLinkageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SeriesLinkageDialog(QWidget *parent = nullptr);
    ~SeriesLinkageDialog() override;

    QColor currentLineColor() const;
    QColor boundLineColor() const;
    QColor baseLineColor() const;
    // 0.0 when the text is no number.
    double currentLineWidth() const;
    double boundLineWidth() const;
    double baseLineWidth() const;

public slots:
    // Stores the lines and closes, only when each width is one of the range;
    // otherwise the field shows its range.
    void accept() override;
    void updateOkBtn();
    void onColorLabelClicked();

private:
    void buildWidgets();
    void loadSettings();
    ClickableLabel *addLineGroup(const QString &title, QLineEdit **widthEditor);
    double widthOf(const QLineEdit *editor) const;
    QString widthText(double width) const;

    ClickableLabel *m_currentColor = nullptr;
    QLineEdit *m_currentWidth = nullptr;
    ClickableLabel *m_boundColor = nullptr;
    QLineEdit *m_boundWidth = nullptr;
    ClickableLabel *m_baseColor = nullptr;
    QLineEdit *m_baseWidth = nullptr;
    QPushButton *m_okButton = nullptr;
    QDoubleValidator *m_validator = nullptr;
};
