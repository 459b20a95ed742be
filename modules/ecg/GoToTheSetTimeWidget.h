#pragma once

#include <QWidget>

class QLineEdit;

// Minutes, seconds and milliseconds typed in, announced in milliseconds; a
// field out of its range (seconds past 59) shows the range and nothing is announced.
class GoToTheSetTimeWidget : public QWidget
{
    Q_OBJECT

public:
    explicit GoToTheSetTimeWidget(QWidget *parent = nullptr);

    QLineEdit *minutesField() const { return m_minutesField; }
    QLineEdit *secondsField() const { return m_secondsField; }
    QLineEdit *millisecondsField() const { return m_millisecondsField; }

signals:
    void timeChanged(quint64 ms);

private slots:
    void onGoToClicked();

private:
    QLineEdit *m_minutesField = nullptr;
    QLineEdit *m_secondsField = nullptr;
    QLineEdit *m_millisecondsField = nullptr;
};
