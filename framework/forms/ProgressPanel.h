#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class FadingWidget;
class ProgressIndicator;
class QLabel;

// The busy overlay of a form or a series view: a fading snapshot, a spinning
// indicator, a percentage and a message.
class ProgressPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressPanel(QWidget *parent = nullptr);
    ~ProgressPanel() override;

    void setBackground(const QImage &image);
    void startAnimation();
    void stopAnimation();
    void setTotalCount(int minimum, int maximum, const QString &message);
    void setCurrentStep(int step);
    void setMessage(const QString &message);
    // Places a control, such as a Cancel button, below the message.
    void addBelowMessage(QWidget *widget);

    ProgressIndicator *indicator() const { return m_indicator; }
    FadingWidget *fadingWidget() const { return m_fadingWidget; }
    QLabel *percentLabel() const { return m_percentLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }

signals:
    void changeLabelText(QLabel *label, const QString &text);

public slots:
    void onChangeLabelText(QLabel *label, const QString &text);

private:
    ProgressIndicator *m_indicator = nullptr;
    FadingWidget *m_fadingWidget = nullptr;
    QLabel *m_percentLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_currentStep = 0;
};
