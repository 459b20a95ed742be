/*
 * Turns key presses into a key sequence while the button is checked. Each change of the checked
 * state runs handleToggleChange(), which clears the recorded keys and installs or removes the
 * button as an event filter on the application. eventFilter() then collects the chords and emits
 * the sequence so far after each one. Recording ends by unchecking the button, either on a mouse
 * press or after the fourth chord.
 */
#include "ShortcutButton.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <iterator>

ShortcutButton::ShortcutButton(QWidget *parent)
    : QPushButton(parent)
    , m_recordingText(tr("Stop Recording"))
    , m_idleText(tr("Record"))
{
    setToolTip(tr("Click and type the new key sequence."));
    setCheckable(true);
    setText(m_idleText);
    connect(this, &ShortcutButton::toggled, this, &ShortcutButton::handleToggleChange);
}

QSize ShortcutButton::sizeHint() const
{
    // Measured once, by showing each text in turn and restoring the current one; -1 marks the
    // width as not yet known. The height is asked for anew on each call.
    if (m_hintWidth < 0) {
        // The widest of both texts, so the button keeps its width when recording.
        auto *self = const_cast<ShortcutButton *>(this);
        const QString current = text();
        self->setText(m_recordingText);
        const int recording = QPushButton::sizeHint().width();
        self->setText(m_idleText);
        const int idle = QPushButton::sizeHint().width();
        self->setText(current);
        m_hintWidth = qMax(recording, idle);
    }
    return QSize(m_hintWidth, QPushButton::sizeHint().height());
}

void ShortcutButton::handleToggleChange(bool toggleState)
{
    setText(toggleState ? m_recordingText : m_idleText);
    // Cleared on stopping as well as on starting, so the last emitted signal is the only place the
    // finished sequence survives.
    std::fill(std::begin(m_keys), std::end(m_keys), 0);
    m_keyCount = 0;
    if (toggleState) {
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool ShortcutButton::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    // Accepting the override tells Qt to deliver the key as an ordinary KeyPress instead of firing
    // a matching shortcut.
    case QEvent::ShortcutOverride:
        event->accept();
        return true;
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
        return true;
    case QEvent::Close:
        // A close event arrives accepted: swallowed as it is, the window would still close.
        event->ignore();
        return true;
    // The press is swallowed, so a click on this button while it records stops the recording and
    // does not start it again.
    case QEvent::MouseButtonPress:
        if (isChecked())
            setChecked(false);
        return true;
    case QEvent::KeyPress: {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        const int key = keyEvent->key();
        // A modifier alone is no chord; it is read from the modifiers of the key that follows. The
        // count check keeps the write to m_keys within its four entries.
        if (m_keyCount >= 4 || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta
            || key == Qt::Key_Alt)
            return false;
        int modifiers = 0;
        const Qt::KeyboardModifiers held = keyEvent->modifiers();
        const QString text = keyEvent->text();
        // A shifted punctuation character is its own key: "!" rather than "Shift+1".
        if (held & Qt::ShiftModifier) {
            // Shift stays for letters, digits, spaces and keys without printable text: Shift+A
            // gives "A" and keeps it, Shift+F5 has no text and keeps it, while "!" drops it.
            const QChar first = text.isEmpty() ? QChar() : text.at(0);
            if (text.isEmpty() || !first.isPrint() || first.isLetterOrNumber() || first.isSpace())
                modifiers |= Qt::SHIFT;
        }
        if (held & Qt::ControlModifier)
            modifiers |= Qt::CTRL;
        if (held & Qt::MetaModifier)
            modifiers |= Qt::META;
        if (held & Qt::AltModifier)
            modifiers |= Qt::ALT;
        m_keys[m_keyCount++] = key | modifiers;
        event->accept();
        // Unused entries are 0, which ends a sequence early: Ctrl+K followed by Ctrl+C emits
        // "Ctrl+K" and then "Ctrl+K, Ctrl+C". This must precede setChecked(false), which zeroes
        // the keys.
        emit keySequenceChanged(QKeySequence(m_keys[0], m_keys[1], m_keys[2], m_keys[3]));
        if (m_keyCount == 4)
            setChecked(false);
        return true;
    }
    default:
        return QPushButton::eventFilter(watched, event);
    }
}
