/*
 * Turns one of three ways of entering a study date into a lower and an upper mask. The radio
 * buttons set the input method, which decides both the controls that are enabled and the ones
 * studyDates reads. The calendar buttons share one slot that finds the matching edit by the sender
 * and writes the picked day into it. Named periods are computed from today, a day shared by the
 * whole process that setToday can fix.
 */
#include "DateSearchWidget.h"

#include "CalendarAction.h"
#include "MaskedDateEdit.h"
#include "ResourceIcons.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Shared by every widget of the process; invalid until setToday gives it a valid day, and today()
// then falls back to the system's date.
QDate g_today;

// The stretch takes the spare width, so the button stays right beside its edit.
QHBoxLayout *editWithButton(MaskedDateEdit *edit, QPushButton *button)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 0, Qt::AlignLeft);
    row->addWidget(button, 0, Qt::AlignLeft);
    row->addStretch();
    return row;
}

} // namespace

DateSearchWidget::DateSearchWidget(QWidget *parent, int layoutMode)
    : QWidget(parent)
{
    m_exactRadio = new QRadioButton(tr("Exact date"), this);
    m_intervalRadio = new QRadioButton(tr("Interval"), this);
    m_periodRadio = new QRadioButton(tr("Period"), this);
    m_exactEdit = new MaskedDateEdit(this);
    m_lowerEdit = new MaskedDateEdit(this);
    m_upperEdit = new MaskedDateEdit(this);
    m_periodCombo = new QComboBox(this);
    m_exactButton = makeCalendarButton(m_exactEdit);
    m_lowerButton = makeCalendarButton(m_lowerEdit);
    m_upperButton = makeCalendarButton(m_upperEdit);

    // The map is walked in key order, and each key goes along as item data, so setPeriod and
    // studyDates work by key and not by row.
    const QMap<int, QString> names = periods();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        m_periodCombo->addItem(it.value(), it.key());

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_exactRadio, 0, 0);
    grid->addLayout(editWithButton(m_exactEdit, m_exactButton), 0, 1);
    grid->addWidget(m_intervalRadio, 1, 0);
    grid->addLayout(editWithButton(m_lowerEdit, m_lowerButton), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral(" - "), this), 1, 2);
    // Mode 0 puts the upper date below the lower one, modes 1 to 3 on the same line after the
    // dash. Any other mode gives the upper date and the period no cell in the grid.
    if (layoutMode == 0) {
        grid->addLayout(editWithButton(m_upperEdit, m_upperButton), 2, 1);
        grid->addWidget(m_periodRadio, 3, 0);
        grid->addWidget(m_periodCombo, 3, 1);
    } else if (layoutMode >= 1 && layoutMode <= 3) {
        grid->addLayout(editWithButton(m_upperEdit, m_upperButton), 1, 3);
        grid->addWidget(m_periodRadio, 2, 0);
        grid->addWidget(m_periodCombo, 2, 1);
    }

    connect(m_exactRadio, &QRadioButton::toggled, this, &DateSearchWidget::onExactDateInputMethodSelected);
    connect(m_intervalRadio, &QRadioButton::toggled, this, &DateSearchWidget::onDateIntervalInputMethodSelected);
    connect(m_periodRadio, &QRadioButton::toggled, this, &DateSearchWidget::onDateStringInputMethodSelected);
    // Comes after the connects, so that the slot sees the first choice as it sees later ones.
    m_exactRadio->setChecked(true);
    enableMethodControls();
}

QPushButton *DateSearchWidget::makeCalendarButton(MaskedDateEdit *edit)
{
    auto *button = new QPushButton(ResourceIcons::icon(QStringLiteral(":/Common/elements/dropdown_arrow")), QString(), this);
    button->setObjectName(QStringLiteral("CalendarPushButton"));
    const int side = edit->height();
    button->setFixedSize(side, side);
    connect(button, &QPushButton::clicked, this, &DateSearchWidget::popupCalendar);
    return button;
}

QMap<int, QString> DateSearchWidget::periods()
{
    return {{0, tr("For all time")}, {1, tr("Today")},      {2, tr("Yesterday")},
            {3, tr("Last week")},    {4, tr("Last month")}, {5, tr("Last year")}};
}

QString DateSearchWidget::formatDate(const QDate &date)
{
    // An invalid date has three empty parts and gives "--".
    return QStringLiteral("%1-%2-%3")
        .arg(date.toString(QStringLiteral("yyyy")), date.toString(QStringLiteral("MM")),
             date.toString(QStringLiteral("dd")));
}

void DateSearchWidget::setToday(const QDate &date)
{
    g_today = date;
}

QDate DateSearchWidget::today()
{
    return g_today.isValid() ? g_today : QDate::currentDate();
}

// Counts back from today, which is the upper end except for yesterday and all time. With today at
// 2024-03-31, key 3 gives 2024-03-24 to 2024-03-31, key 4 starts at 2024-02-29, because addMonths
// falls back to the last day of a shorter month, and key 5 starts at 2023-03-31. An unknown key
// leaves both strings untouched.
bool DateSearchWidget::periodDates(int key, QString &lower, QString &upper)
{
    const QDate now = today();
    QDate from = now, to = now;
    switch (key) {
    case 0:
        lower = upper = QStringLiteral("****-**-**");
        return true;
    case 1:
        break;
    case 2:
        from = to = now.addDays(-1);
        break;
    case 3:
        from = now.addDays(-7);
        break;
    case 4:
        from = now.addMonths(-1);
        break;
    case 5:
        from = now.addYears(-1);
        break;
    default:
        return false;
    }
    lower = formatDate(from);
    upper = formatDate(to);
    return true;
}

void DateSearchWidget::studyDates(QStringList &dates) const
{
    // Makes room for the two masks; entries beyond the second are left as they are.
    while (dates.size() < 2)
        dates.append(QString());
    switch (m_inputMethod) {
    case ExactDate:
        // An exact date is an interval whose two ends are the same mask.
        dates[0] = dates[1] = m_exactEdit->text();
        break;
    case Interval:
        dates[0] = m_lowerEdit->text();
        dates[1] = m_upperEdit->text();
        break;
    case Period: {
        bool ok = false;
        // With no period selected the data is invalid and ok becomes false, so the list keeps what
        // it held.
        const int key = m_periodCombo->currentData().toInt(&ok);
        QString lower, upper;
        if (ok && periodDates(key, lower, upper)) {
            dates[0] = lower;
            dates[1] = upper;
        }
        break;
    }
    default:
        break;
    }
}

void DateSearchWidget::reset()
{
    m_exactEdit->clear();
    m_lowerEdit->clear();
    m_upperEdit->clear();
    m_periodCombo->setCurrentIndex(0);
    // If another method was chosen, this triggers the toggled slot, which resets the method and
    // the enabled controls; if not, both are right already.
    m_exactRadio->setChecked(true);
}

void DateSearchWidget::setPeriod(int key)
{
    // An unknown key keeps the period selected before, but the input still switches to the period
    // method.
    const int index = m_periodCombo->findData(key);
    if (index >= 0)
        m_periodCombo->setCurrentIndex(index);
    m_periodRadio->setChecked(true);
}

// Radio buttons with one parent exclude each other, so a change of method sends two toggled
// signals. The one from the button going off is ignored here and in the two slots below.
void DateSearchWidget::onExactDateInputMethodSelected(bool checked)
{
    if (!checked)
        return;
    m_inputMethod = ExactDate;
    enableMethodControls();
}

void DateSearchWidget::onDateIntervalInputMethodSelected(bool checked)
{
    if (!checked)
        return;
    m_inputMethod = Interval;
    enableMethodControls();
}

void DateSearchWidget::onDateStringInputMethodSelected(bool checked)
{
    if (!checked)
        return;
    m_inputMethod = Period;
    enableMethodControls();
}

void DateSearchWidget::enableMethodControls()
{
    // Controls of the other methods are only disabled; they keep their contents, which studyDates
    // ignores until their method is chosen again.
    const bool exact = m_inputMethod == ExactDate, interval = m_inputMethod == Interval;
    m_exactEdit->setEnabled(exact);
    m_exactButton->setEnabled(exact);
    m_lowerEdit->setEnabled(interval);
    m_lowerButton->setEnabled(interval);
    m_upperEdit->setEnabled(interval);
    m_upperButton->setEnabled(interval);
    m_periodCombo->setEnabled(m_inputMethod == Period);
}

void DateSearchWidget::popupCalendar()
{
    // Works only as a slot of the calendar buttons: called directly, there is no sender and
    // nothing opens.
    QObject *source = sender();
    MaskedDateEdit *edit = nullptr;
    void (DateSearchWidget::*select)(const QDate &) = nullptr;
    if (source == m_exactButton) {
        edit = m_exactEdit;
        select = &DateSearchWidget::onSelectExactDate;
    } else if (source == m_lowerButton) {
        edit = m_lowerEdit;
        select = &DateSearchWidget::onSelectLeftIntervalDate;
    } else if (source == m_upperButton) {
        edit = m_upperEdit;
        select = &DateSearchWidget::onSelectRightIntervalDate;
    } else {
        return;
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("CalendarMenu"));
    menu->setContentsMargins(0, 0, 0, 0);
    // A mask with stars is no date: the calendar then opens on its own default.
    auto *action = new CalendarAction(
        QDate::fromString(m_exactEdit->text(), QStringLiteral("yyyy-MM-dd")), menu);
    menu->addAction(action);
    connect(action, &CalendarAction::clicked, menu, &QMenu::hide);
    connect(action, &CalendarAction::clicked, this, select);
    // Blocks until the menu closes, which a click on a day also brings about. The menu is released
    // afterwards together with the action, its child; otherwise each popup would stay until this
    // widget is destroyed.
    menu->exec(edit->mapToGlobal(QPoint(0, edit->height())));
    menu->deleteLater();
}

void DateSearchWidget::onSelectExactDate(const QDate &date)
{
    // The same form that formatDate gives the period masks.
    m_exactEdit->setText(date.toString(QStringLiteral("yyyy-MM-dd")));
}

void DateSearchWidget::onSelectLeftIntervalDate(const QDate &date)
{
    m_lowerEdit->setText(date.toString(QStringLiteral("yyyy-MM-dd")));
}

void DateSearchWidget::onSelectRightIntervalDate(const QDate &date)
{
    m_upperEdit->setText(date.toString(QStringLiteral("yyyy-MM-dd")));
}
