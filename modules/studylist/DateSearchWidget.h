#pragma once

#include <QDate>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <QWidget>

class MaskedDateEdit;
class QComboBox;
class QPushButton;
class QRadioButton;

// The study-date input of the search panel: an exact date mask, an interval
// of two masks, or a named period, each turned into the pair of masks of a
// study search.
class DateSearchWidget : public QWidget
{
    Q_OBJECT

public:
    enum InputMethod { ExactDate = 0, Interval = 1, Period = 2 };

    DateSearchWidget(QWidget *parent, int layoutMode);

    void studyDates(QStringList &dates) const;
    void reset();
    void setPeriod(int key);
    int inputMethod() const { return m_inputMethod; }

    // Key to translated name of the named periods, in key order.
    static QMap<int, QString> periods();
    // The lower and upper mask of a period key; false for an unknown key.
    static bool periodDates(int key, QString &lower, QString &upper);
    static QString formatDate(const QDate &date);

    // The day "today" stands for; an invalid date (the default) is the
    // current local date. Lets the dated periods be checked on fixed days.
    static void setToday(const QDate &date);
    static QDate today();

    MaskedDateEdit *exactEdit() const { return m_exactEdit; }
    MaskedDateEdit *lowerEdit() const { return m_lowerEdit; }
    MaskedDateEdit *upperEdit() const { return m_upperEdit; }
    QComboBox *periodCombo() const { return m_periodCombo; }

public slots:
    void onExactDateInputMethodSelected(bool checked);
    void onDateIntervalInputMethodSelected(bool checked);
    void onDateStringInputMethodSelected(bool checked);
    void popupCalendar();
    void onSelectExactDate(const QDate &date);
    void onSelectLeftIntervalDate(const QDate &date);
    void onSelectRightIntervalDate(const QDate &date);

private:
    QPushButton *makeCalendarButton(MaskedDateEdit *edit);
    void enableMethodControls();

    QRadioButton *m_exactRadio = nullptr;
    QRadioButton *m_intervalRadio = nullptr;
    QRadioButton *m_periodRadio = nullptr;
    MaskedDateEdit *m_exactEdit = nullptr;
    MaskedDateEdit *m_lowerEdit = nullptr;
    MaskedDateEdit *m_upperEdit = nullptr;
    QComboBox *m_periodCombo = nullptr;
    QPushButton *m_exactButton = nullptr;
    QPushButton *m_lowerButton = nullptr;
    QPushButton *m_upperButton = nullptr;
    int m_inputMethod = ExactDate;
};
