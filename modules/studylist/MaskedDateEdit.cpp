/*
 * Edits a ten-character date mask in place: each key is tried on a copy of the text, and the copy
 * replaces the field only if isValidMask accepts it. Position matters throughout, since digits sit
 * at 0-3, 5-6 and 8-9 and the cursor has to skip the dashes at 4 and 7. The length check, the
 * patterns and the month lengths together decide what is accepted.
 */
#include "MaskedDateEdit.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QRegularExpression>

namespace {

const QString AllStars = QStringLiteral("****-**-**");

// A year with a star counts as a common year, so 29 February needs all four digits of a leap year.
// 1900 divides by 100 but not by 400 and gives false; 2000 gives true.
bool isLeapYear(const QString &year)
{
    if (year.contains(QLatin1Char('*')))
        return false;
    const int y = year.toInt();
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(const QString &month, const QString &year)
{
    if (month.contains(QLatin1Char('*')))
        return 31;
    switch (month.toInt()) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 4: case 6: case 9: case 11:
        return 30;
    case 2:
        return isLeapYear(year) ? 29 : 28;
    default:
        // Month 00 passes the month pattern; with zero days here, any complete day in it is
        // refused.
        return 0;
    }
}

// Steps the cursor over a dash it has landed on.
int pastDash(int position)
{
    return (position == 4 || position == 7) ? position + 1 : position;
}

} // namespace

MaskedDateEdit::MaskedDateEdit(QWidget *parent)
    : QLineEdit(AllStars, parent)
{
    setFixedWidth(QFontMetrics(font()).horizontalAdvance(AllStars) + 10);
}

// QLineEdit::clear is not virtual, so a call through a QLineEdit pointer empties the field
// instead; keyPressEvent then starts again from AllStars.
void MaskedDateEdit::clear()
{
    setText(AllStars);
}

bool MaskedDateEdit::isValidMask(const QString &text)
{
    static const QRegularExpression yearPattern(QStringLiteral("^(19|20|[12]\\*|\\*[90]|\\*\\*)[\\*0-9]{2}$"));
    static const QRegularExpression monthPattern(QStringLiteral("^(\\*[0-9]|[01]\\*|\\*\\*|0[0-9]|1[012])$"));
    static const QRegularExpression dayPattern(
        QStringLiteral("^(0[1-9]|[0-3]\\*|\\*[0-9]|\\*\\*|[0-2][1-9]|[12]0|3[01])$"));
    if (text.size() != 10)
        return false;
    const QString year = text.mid(0, 4), month = text.mid(5, 2), day = text.mid(8, 2);
    if (!yearPattern.match(year).hasMatch() || !monthPattern.match(month).hasMatch()
        || !dayPattern.match(day).hasMatch())
        return false;
    if (day.contains(QLatin1Char('*')))
        return true;
    return day.toInt() <= daysInMonth(month, year);
}

void MaskedDateEdit::keyPressEvent(QKeyEvent *event)
{
    QString copy = text();
    int p = cursorPosition();
    const int before = p;
    const int key = event->key();
    if (copy.size() != 10)
        copy = AllStars;

    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Asterisk) {
        p = pastDash(p);
        if (p < 10) {
            copy[p] = key == Qt::Key_Asterisk ? QLatin1Char('*') : QChar(QLatin1Char('0' + (key - Qt::Key_0)));
            p = pastDash(p + 1);
        }
    } else if (key == Qt::Key_Backspace) {
        // The star goes to the digit before the cursor, across a dash if need be: from 5 it clears
        // position 3. From 6 it clears 5 and leaves the cursor at 4, before the dash.
        if (p != 0) {
            if (p == 5 || p == 8)
                --p;
            --p;
            copy[p] = QLatin1Char('*');
            if (p == 5 || p == 8)
                --p;
        }
    } else if (key == Qt::Key_Delete) {
        if (p != 10) {
            p = pastDash(p);
            copy[p] = QLatin1Char('*');
            p = pastDash(p + 1);
        }
    } else if (key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Left || key == Qt::Key_Right
               || key == Qt::Key_Tab) {
        QLineEdit::keyPressEvent(event);
        return;
    } else {
        // Letters, Return, Escape, Up, Down…: neither typed nor passed on.
        event->accept();
        return;
    }
    event->accept();
    // Refusing here leaves both text and cursor alone: typing 3 at position 8 of 1999-01-15 would
    // give day 35.
    if (!isValidMask(copy))
        return;
    if (copy != text())
        setText(copy);
    // setText moves the cursor to the end, so it must be put back even when p equals its old
    // value.
    if (p != before || cursorPosition() != p)
        setCursorPosition(p);
}
