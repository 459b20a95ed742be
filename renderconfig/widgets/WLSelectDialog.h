#pragma once

#include "RasterImage.h"
#include "WindowLevel.h"

#include <QDialog>

class ImageView;
class QLineEdit;
class QRadioButton;

// The "W/L settings" dialog: the recommended window, five anatomical presets or
// a window typed as width and center or as minimum and maximum, with a preview
// of the image through the window being chosen. The caller sets the
// recommended window, calls buildUi(), then gives the starting window and the
// image. An invalid result means "use the recommended window".
class WLSelectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WLSelectDialog(bool presetsVisible, QWidget *parent = nullptr);
    ~WLSelectDialog() override;

    void setRecommendedWindowLevel(const WindowLevel &windowLevel);
    void buildUi();
    void setWindowLevel(const WindowLevel &windowLevel);
    void setImage(const RasterImage &image);
    WindowLevel windowLevel() const { return m_windowLevel; }

public slots:
    // Closes only when each field typed in holds a number of its range (a
    // width of at least 1); otherwise that field shows its range.
    void accept() override;

private slots:
    void onSetWindowWidth(const QString &text);
    void onSetWindowCenter(const QString &text);
    void onSetWindowMin(const QString &text);
    void onSetWindowMax(const QString &text);
    void onSetRecommendedPreset(bool checked);
    void onSetChestPreset(bool checked);
    void onSetLungPreset(bool checked);
    void onSetBrainPreset(bool checked);
    void onSetBonesPreset(bool checked);
    void onSetHeadNeckPreset(bool checked);

private:
    // The current window while it is valid, else the recommended one: what the
    // fields and the preview show.
    WindowLevel effectiveWindowLevel() const;
    void applyPreset(const WindowLevel &windowLevel);
    void setCenter(double value);
    void setWidth(double value);
    void afterTypedValue();
    void updatePresetSelection();
    void connectPresets(bool connected);
    void writeWidthCenterFields();
    void writeMinMaxFields();
    static double readField(const QLineEdit *field, const QString &text);
    static void writeField(QLineEdit *field, double value);
    void renderPreview();

    QRadioButton *m_recommendedButton = nullptr;
    QRadioButton *m_chestButton = nullptr;
    QRadioButton *m_lungButton = nullptr;
    QRadioButton *m_brainButton = nullptr;
    QRadioButton *m_bonesButton = nullptr;
    QRadioButton *m_headNeckButton = nullptr;
    QRadioButton *m_customButton = nullptr;
    QLineEdit *m_widthEdit = nullptr;
    QLineEdit *m_centerEdit = nullptr;
    QLineEdit *m_minEdit = nullptr;
    QLineEdit *m_maxEdit = nullptr;
    WindowLevel m_recommendedWindowLevel;
    WindowLevel m_windowLevel;
    ImageView *m_preview = nullptr;
    RasterImage m_image;
    bool m_presetsVisible;
};
