#pragma once

#include <initializer_list>

class QLineEdit;
class QString;
class QValidator;

// What a dialog's OK may take from its number fields. A validator lets a text
// stand while it is typed that it would not take ("9999" on the way to "999",
// "0" on the way to "05"), so the text must be weighed again when OK is pressed.
namespace ValidatedFields {

// The field's whole number in its validator's locale, which took "1,000",
// "1.000" or the locale's own digits (read in the C form, such a text is 0);
// 0 when the text is no number.
int wholeNumber(const QLineEdit *edit, bool *ok = nullptr);

// Whether OK may take the field's text: one its validator accepts, or nothing
// typed (or a lone sign) where the range holds 0, which it then reads as. A
// field without a validator, hidden or disabled, gives no value and is not asked.
bool takesText(const QLineEdit *edit);

// "Enter a whole number from -1000 to 4000" and the like; empty without a range.
QString rangeHint(const QValidator *validator);

// True when every field takes its text (null ones are skipped). Otherwise the
// first that does not is brought to the front of its tabs, takes the focus
// with its text selected and shows its range in a tool tip.
bool acceptFields(std::initializer_list<QLineEdit *> edits);

} // namespace ValidatedFields
