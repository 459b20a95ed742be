#pragma once

#include <QObject>

class QWidget;

// Keeps every modal dialog and message box of the application in front of
// the windows that stay on top of all others (the floating frames): a window
// manager stacks those above every ordinary window, so a modal dialog opened
// in the ordinary layer would hide beneath one and leave the viewer taking
// no input. One filter on the application sees every window as it is shown,
// whoever opens it; while such a window is on show, a modal one joins their
// layer, and the platform's own dialogs (another toolkit's windows, which
// take no such hint) give way to Qt's.
class ModalDialogLayer : public QObject
{
    Q_OBJECT

public:
    // Installed on the application by its parent's owner, for as long as the
    // parent lives.
    explicit ModalDialogLayer(QObject *parent);
    ~ModalDialogLayer() override;

    // Whether a window that stays on top of the others, other than except,
    // is on show.
    static bool stayOnTopWindowShown(const QWidget *except = nullptr);
    // Puts the window into the stay-on-top layer while another window of
    // that layer is on show; before it is shown, or as it is.
    static void lift(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateNativeDialogs(const QWidget *leaving);

    // Whether this filter asked for Qt's dialogs, to be given back.
    bool m_nativeDialogsRefused = false;
};
