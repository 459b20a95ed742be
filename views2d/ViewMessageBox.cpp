/*
 * Sends questions and warnings to an installed answerer, or to Qt's modal boxes when there is
 * none. An answerer gets the kind, title and text, but not the offered buttons.
 */
#include "ViewMessageBox.h"

namespace {
ViewMessageBox::Answerer &answerer()
{
    // Created on first use, so setAnswerer() works even during static initialisation. It starts
    // out empty, which selects the real boxes.
    static ViewMessageBox::Answerer s_answerer;
    return s_answerer;
}
} // namespace

QMessageBox::StandardButton ViewMessageBox::question(QWidget *parent, const QString &title,
                                                     const QString &text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    if (answerer())
        return answerer()(Question, title, text);
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

void ViewMessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    if (answerer()) {
        answerer()(Warning, title, text);
        return;
    }
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void ViewMessageBox::setAnswerer(const Answerer &answerer_)
{
    answerer() = answerer_;
}
