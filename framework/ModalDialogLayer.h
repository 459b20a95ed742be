#pragma once

#include <QObject>

class QWidget;

// Keeps every dialog and message box of the application, modal or not and
// whichever frame opened it, in front of the windows that stay
// on top of all others (the floating frames): a window manager stacks those
// above every ordinary window, so a modal dialog opened in the ordinary
// layer would hide beneath one and leave the viewer taking no input. One
// filter on the application sees every window as it is shown, whoever opens
// it, and every floating frame as it comes, goes or is minimised: while one
// is on screen, a dialog joins their layer, shown transient for one of them
// (window managers stack a dialog with the window it is transient for),
// and the platform's own dialogs (another toolkit's windows, which take no
// such hint) give way to Qt's; once none is, the windows this layer lifted leave it again, as they
// would otherwise stay above every other application's windows.
class ModalDialogLayer : public QObject
{
    Q_OBJECT

public:
    // Installed on the application by its parent's owner, for as long as the
    // parent lives.
    explicit ModalDialogLayer(QObject *parent);
    ~ModalDialogLayer() override;

    // Whether a window that stays on top of the others by its own flags (not
    // one this layer lifted), other than except, is on screen: shown and not
    // minimised.
    static bool stayOnTopWindowShown(const QWidget *except = nullptr);
    // A dialog about to be run modally (before its exec makes it modal):
    // into the stay-on-top layer while a floating window is on screen, and
    // out of it again, if this layer put it there, while none is.
    static void placeModal(QWidget *dialog);
    // Whether this layer put the window into the stay-on-top layer.
    static bool isLifted(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Every window placed again once a floating window came, went or was
    // minimised or restored.
    void placeAll(const QWidget *leaving);
    // A floating window shown goes on top of the layer, over a modal dialog
    // already in it that holds the input: the dialog comes back above it.
    static void bringModalAbove(QWidget *floating);
    void updateNativeDialogs(const QWidget *leaving);

    // Whether this filter asked for Qt's dialogs, to be given back.
    bool m_nativeDialogsRefused = false;
};
