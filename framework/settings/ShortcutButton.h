#pragma once

#include <QKeySequence>
#include <QPushButton>

// Records up to four key chords while checked. While it records it sees every
// event of the application, so no shortcut fires and no window closes; a
// mouse press anywhere stops it.
class ShortcutButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ShortcutButton(QWidget *parent);

    QSize sizeHint() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void keySequenceChanged(const QKeySequence &sequence);

private slots:
    void handleToggleChange(bool toggleState);

private:
    QString m_recordingText;
    QString m_idleText;
    mutable int m_hintWidth = -1;
    int m_keys[4] = {0, 0, 0, 0};
    int m_keyCount = 0;
};
