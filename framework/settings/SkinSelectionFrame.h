#pragma once

#include <QFrame>
#include <QImage>
#include <QWidget>

class Form;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The look of a floating frame's title bar; its buttons do nothing.
class SkinTitleBar : public QWidget
{
    Q_OBJECT

public:
    explicit SkinTitleBar(QWidget *parent);

    void setTitle(const QString &title);
    void setIcon(const QImage &icon);

private:
    QLabel *m_title = nullptr;
    QLabel *m_icon = nullptr;
    QPushButton *m_minimizeButton = nullptr;
    QPushButton *m_maximizeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_fullScreenButton = nullptr;
    QPushButton *m_dockButton = nullptr;
};

// The look of a floating frame, holding a form.
class SkinSelectionFrame : public QFrame
{
    Q_OBJECT

public:
    SkinSelectionFrame(QWidget *parent, Qt::WindowFlags flags);

    void setForm(Form *form);
    Form *form() const { return m_form; }
    void setTitle(const QString &title);
    void setIcon(const QImage &icon);

private:
    SkinTitleBar *m_titleBar = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    Form *m_form = nullptr;
};
