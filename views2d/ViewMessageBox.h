#pragma once

#include <QMessageBox>

#include <functional>

// The one way the series views ask the user something. Tests, which run
// without anyone to click, install an answerer in place of the modal box.
class ViewMessageBox
{
public:
    enum Kind { Question, Warning };
    using Answerer = std::function<QMessageBox::StandardButton(
            Kind kind, const QString &title, const QString &text)>;

    static QMessageBox::StandardButton question(QWidget *parent, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton);
    static void warning(QWidget *parent, const QString &title, const QString &text);

    // Null restores the real message boxes.
    static void setAnswerer(const Answerer &answerer);
};
