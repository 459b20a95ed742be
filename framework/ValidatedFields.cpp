/*
 * Weighs the text of number fields when a dialog is accepted and explains a refusal. acceptFields
 * asks takesText about each field in turn and stops at the first refusal, which it shows with the
 * text from rangeHint. Reading and checking both go by the validator's locale, so a number is read
 * by the same rules that let it be typed.
 */
#include "ValidatedFields.h"

#include <QCoreApplication>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QTabWidget>
#include <QToolTip>

#include <cmath>

namespace {

QString tr(const char *source)
{
    return QCoreApplication::translate("ValidatedFields", source);
}

QLocale localeOf(const QLineEdit *edit)
{
    return edit->validator() ? edit->validator()->locale() : edit->locale();
}

// Lets the validator itself judge a zero written in its locale: a range of -5 to 5 accepts it, 1
// to 99 does not.
bool holdsZero(const QValidator *validator)
{
    QString zero = validator->locale().toString(0);
    int position = zero.size();
    return validator->validate(zero, position) == QValidator::Acceptable;
}

// A field inside a tab page that is not the current one could not be seen
// taking the focus.
void bringToFront(QLineEdit *edit)
{
    // The walk goes on to the top window, so that nested tab widgets are each turned to the page
    // holding the field.
    for (QWidget *ancestor = edit->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto *tabs = qobject_cast<QTabWidget *>(ancestor);
        if (!tabs)
            continue;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(edit))
                tabs->setCurrentIndex(i);
        }
    }
}

} // namespace

namespace ValidatedFields {

int wholeNumber(const QLineEdit *edit, bool *ok)
{
    bool read = false;
    // A number too large for int fails to read and gives 0, as does a null field; only ok tells
    // these from a typed 0.
    const int value = edit ? localeOf(edit).toInt(edit->text(), &read) : 0;
    if (ok)
        *ok = read;
    return read ? value : 0;
}

bool takesText(const QLineEdit *edit)
{
    // isHidden() is true only for a field hidden itself, not for one on a tab page in the
    // background, so such a field is still checked.
    if (!edit || !edit->validator() || edit->isHidden() || !edit->isEnabled() || edit->hasAcceptableInput())
        return true;
    const QString text = edit->text().trimmed();
    const QLocale locale = edit->validator()->locale();
    const bool nothing = text.isEmpty() || text == QLatin1String("-") || text == QLatin1String("+")
        || text == locale.negativeSign() || text == locale.positiveSign();
    return nothing && holdsZero(edit->validator());
}

QString rangeHint(const QValidator *validator)
{
    if (const auto *range = qobject_cast<const QIntValidator *>(validator)) {
        const QLocale locale = range->locale();
        return tr("Enter a whole number from %1 to %2")
            .arg(locale.toString(range->bottom()), locale.toString(range->top()));
    }
    if (const auto *range = qobject_cast<const QDoubleValidator *>(validator)) {
        const QLocale locale = range->locale();
        const auto number = [&](double value) { return locale.toString(value, 'g', 6); };
        // Infinite or nearly infinite limits count as no limit, so the hint never prints them.
        const bool hasBottom = std::isfinite(range->bottom()) && range->bottom() > -1e300;
        const bool hasTop = std::isfinite(range->top()) && range->top() < 1e300;
        if (hasBottom && hasTop)
            return tr("Enter a number from %1 to %2").arg(number(range->bottom()), number(range->top()));
        if (hasBottom)
            return tr("Enter a number of at least %1").arg(number(range->bottom()));
        if (hasTop)
            return tr("Enter a number of at most %1").arg(number(range->top()));
        return tr("Enter a number");
    }
    return QString();
}

bool acceptFields(std::initializer_list<QLineEdit *> edits)
{
    for (QLineEdit *edit : edits) {
        if (takesText(edit))
            continue;
        // The page must be in front before the focus is set, since a field that is not visible
        // cannot take it yet.
        bringToFront(edit);
        edit->setFocus();
        edit->selectAll();
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), rangeHint(edit->validator()), edit);
        return false;
    }
    return true;
}

} // namespace ValidatedFields
