#pragma once

#include <QFrame>

class QLabel;

// The notice at the top centre of a full-screen form: it stays for two
// seconds, then slides up out of the form.
class FullScreenInfoWidget : public QFrame
{
    Q_OBJECT

public:
    explicit FullScreenInfoWidget(QWidget *parent);
    ~FullScreenInfoWidget() override;

    bool isSliding() const { return m_slideTimerId != -1; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_showTimerId = -1;
    int m_slideTimerId = -1;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_hintLabel = nullptr;
};
