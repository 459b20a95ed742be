#pragma once

#include <QLineEdit>

// A date mask editor: always a complete "yyyy-MM-dd" mask in which any digit
// may be "*", overwritten one character at a time. A keystroke that would
// make the mask invalid has no effect.
class MaskedDateEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit MaskedDateEdit(QWidget *parent = nullptr);

    void clear();
    static bool isValidMask(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
