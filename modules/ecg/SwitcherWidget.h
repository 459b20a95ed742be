#pragma once

#include <QRadioButton>
#include <QVariant>
#include <QVector>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLineEdit;
class QSlider;

// A radio button that carries a value.
class RadioButtonCustom : public QRadioButton
{
    Q_OBJECT

public:
    RadioButtonCustom(const QString &text, QWidget *parent = nullptr);

    QVariant value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }

private:
    QVariant m_value;
};

// A fixed list of integer steps with an optional title: mode 0 a row of radio
// buttons, mode 1 a slider with a read-only value field.
class SwitcherWidget : public QWidget
{
    Q_OBJECT

public:
    SwitcherWidget(QWidget *parent, int mode, const QString &title, const QVector<int> &values);

    // Mode 0 checks the step silently; mode 1 moves the slider, which announces it.
    void setValue(int value);
    int currentValue(bool *ok) const;
    void setValues(const QVector<int> &values);
    void setValueFieldVisible(bool visible);

    QButtonGroup *buttonGroup() const { return m_buttonGroup; }
    QSlider *slider() const { return m_slider; }
    QLineEdit *valueField() const { return m_valueField; }

signals:
    void stepChanged(int value);

private slots:
    void onRBtnClicked(QAbstractButton *btn);
    void onStepChanged(int index);

private:
    void buildUi();

    int m_mode = 0;
    QString m_title;
    QVector<int> m_values;
    QButtonGroup *m_buttonGroup = nullptr;
    QLineEdit *m_valueField = nullptr;
    QSlider *m_slider = nullptr;
};
