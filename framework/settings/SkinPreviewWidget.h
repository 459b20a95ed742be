#pragma once

#include <QFrame>
#include <QTabWidget>
#include <QWidget>

class SkinSelectionFrame;

// The patterned background the preview frame floats on.
class SkinBgWidget : public QFrame
{
    Q_OBJECT

public:
    explicit SkinBgWidget(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The mock study list's two empty data sources.
class SkinTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit SkinTabWidget(QWidget *parent);
};

// A floating frame with a study list in it, built from the classes and object
// names the skins address, so that it shows how a skin looks. Nothing in it
// reacts to input.
class SkinPreviewWidget : public QWidget
{
    Q_OBJECT

public:
    SkinPreviewWidget();

    SkinSelectionFrame *frame() const { return m_frame; }

private:
    void setupUi();

    SkinBgWidget *m_background = nullptr;
    SkinSelectionFrame *m_frame = nullptr;
};
