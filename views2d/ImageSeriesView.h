#pragma once

#include "DicomFrameRef.h"
#include "ImageFrameInfo.h"
#include "RasterImage.h"
#include "SeriesView.h"
#include "WindowLevel.h"

#include <QPointer>
#include <QMap>
#include <QPoint>
#include <QStringList>

class ImageFrameSlider;
class ImageView;
class LoadSeriesImagesThread;
class LoadSeriesThread;
class ProgressIndicator;
class QGridLayout;
class QProgressBar;
class QSlider;
class QWheelEvent;
class KeptOriginalNotes;
class TimerWidget;

// The series cell of the 2-D image viewer: a grid of image views holding
// consecutive images of one series, with the image scroll bar, the phase and
// frame sliders and their cine players. It keeps one display state for the
// whole series (mode, window per mode, DSA mask, zoom, rotation, flips,
// calibration, colour table) and rebuilds its cells' layers from it lazily,
// once per paint after a change.
class ImageSeriesView : public SeriesView
{
    Q_OBJECT

public:
    // The frame sequence the loader has a series prepare: the spatial order.
    static constexpr int kPreparedSequenceKind = 1;

    explicit ImageSeriesView(QWidget *parent = nullptr);
    ~ImageSeriesView() override;

    void setSeries(const QSharedPointer<Study> &study, const QString &seriesUid,
                   int startImage) override;
    void replaceSeries(const QSharedPointer<Series> &series, int startImage) override;
    void refreshSeries(const QString &seriesUid) override;
    void copySettingsFrom(SeriesView *other) override;
    void createControls() override;
    int lastPageIndex() override;

    // The start image that shows the frame in a new view of the series: its
    // index in the order the view takes, the spatial one once the series has
    // it; 0 when the series does not hold the frame.
    static int openingStartImage(const Series &series, const DicomFrameRef &frame);
    // The frame such a new view shows first.
    static DicomFrameRef openingFrame(const Series &series, const DicomFrameRef &frame);

    void loadSeriesImages(const QSharedPointer<Series> &series);
    bool isLoading() const;
    virtual ImageView *createImageView();

    // Grid and navigation.
    void setArrangement(int rows, int columns);
    int rowCount() const { return m_rows; }
    int columnCount() const { return m_columns; }
    int imagesPerPage() const { return m_rows * m_columns; }
    ImageView *imageView(int cell) const;
    int imageIndex(int cell) const { return m_startImage + cell; }
    void setStartImage(int start, int phase, int frame);
    void scrollBy(int images);
    int scrollStep() const;
    int phase() const { return m_phase; }
    int currentFrame() const;
    int sequenceKind() const { return m_sequenceKind; }
    void setSequenceKind(int kind) { m_sequenceKind = kind; }
    void updateFrameSlider(int frame);

    DicomFrameRef frameRef() const;
    ImageFrameInfo frameInfo(int index) const;
    RasterImage frameImage(int index) const;
    QString unitText(int layer) const;

    // Display state; each setter has the layers rebuilt at the next paint.
    void setWindowLevel(const WindowLevel &windowLevel);
    WindowLevel windowLevel() const;
    WindowLevel defaultWindowLevel() const;
    int displayMode() const { return m_displayMode; }
    void setDsaMask(int maskIndex, bool autoAdjust);
    int dsaMaskIndex() const { return m_dsaMaskIndex; }
    bool isDsaAutoAdjust() const { return m_dsaAutoAdjust; }
    bool setAdcMode(bool on, double factor);
    void setRotationAngle(double degrees);
    void rotate(double delta);
    int rotationAngle() const { return int(m_rotation); }
    void flip(Qt::Axis axis, bool on);
    bool isFlipped(Qt::Axis axis) const;
    void setCalibration(double spacing);
    void setRenderConfigId(int id);
    int renderConfigId() const { return m_renderConfigId; }
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }
    void setLabelsVisible(bool visible);
    bool labelsVisible() const { return m_labelsVisible; }
    void shiftImages(const QPointF &delta);
    void invalidateImages();
    void setSyncDistance(double distance) { m_syncDistance = distance; }
    double syncDistance() const { return m_syncDistance; }
    void initSyncDistance();

    void updateImageLayers();
    void initWindowLevels();
    void updateCornerTexts();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // For the form's tool bar and the tests.
    QScrollBar *imageScrollBar() const { return m_imageSlider; }
    QSlider *phaseSlider() const { return m_phaseSlider; }
    ImageFrameSlider *frameSlider() const { return m_frameSlider; }
    TimerWidget *phasePlayer() const { return m_phasePlayer; }
    TimerWidget *framePlayer() const { return m_framePlayer; }
    QProgressBar *progressBar() const { return m_progressBar; }
    bool layersDirty() const { return m_layersDirty; }

signals:
    void startImageChanged(const QString &seriesUID, int startImageIndex);
    void imageFrameChanged(int frame);
    void arrangementChanged();
    void seriesSortingFinished();

public slots:
    void onSeriesViewPhasesChanged();
    void onPhaseSliderValueChanged(int value);
    void onSliderValueChanged(int value) override;
    void updateViewFromSeries() override;

protected slots:
    virtual void onLoadSeriesImagesThreadFinished(LoadSeriesThread *thread);

private slots:
    void onFrameSliderValueChanged(int frame);
    void onPhasePlayerTimeout();
    void onPhasePlayerStart();
    void onBeforePhasePlayerStart();
    void onImageFramePlayerTimeout();
    void onImageFramePlayerStart();
    void onBeforeImageFramePlayerStart();
    void onImageLoaded(int currentImage, int imagesCount);
    void showProgressBar();
    void showProgressIndicator();
    void hideProgressWidgets();
    void onDcmObjectAddedToSeries(const QString &sopInstanceUid);
    void onNeedRenderImage(const QString &sopInstanceUid);
    void updateSeriesView();
    void onWindowLoaderFinished(LoadSeriesThread *thread);
    void onSeriesWindowFound();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // How far a cell's frame is read and decoded, found without reading.
    enum class FrameReadiness { Unread, HeaderRead, Decoded };
    FrameReadiness frameReadiness(int image, int frame) const;
    // While a loader of this view decodes the series, this thread reads and
    // decodes nothing: a cell shows its frame once the loader has decoded it
    // (or someone had before) and the series' window is known.
    bool decodesOffThread() const;
    bool isHeaderReady(int image, int frame) const;
    bool isCellReady(int image, int frame) const;
    ImageFrameInfo readFrameInfo(int image, int frame) const;
    bool isSeriesWindowReady() const;
    void applySeriesWindow(const WindowLevel &seriesDefault);
    void setUpFramePlayer();
    void takeArrivedFrames();
    void markLayersDirty();
    void startHookLoader();
    // The loader decodes around the image on show; after a load whose frames
    // did not all fit the cache, a window loader follows the image.
    void followShownImage();
    void stopWindowLoader();
    void startPendingLoader();
    void applyDisplayMode(int cell, int image, int frame, RasterImage &image_);
    void addFurtherLayers(ImageView *view, int image, int frame, const ImageFrameInfo &info);
    int cellAt(const QPoint &globalPosition) const;
    int groupCount() const;
    void repaintStudyView();

    int m_columns = 0;
    int m_rows = 0;
    int m_phase = 0;
    int m_dsaMaskIndex = -1;
    bool m_dsaAutoAdjust = false;
    double m_adcFactor = 1.0;
    int m_sequenceKind = 0;
    int m_preparedSequenceKind = kPreparedSequenceKind;
    int m_scrollOneImage = 0;
    QGridLayout *m_grid = nullptr;
    QProgressBar *m_progressBar = nullptr;
    ProgressIndicator *m_progressIndicator = nullptr;
    QSlider *m_phaseSlider = nullptr;
    ImageFrameSlider *m_frameSlider = nullptr;
    TimerWidget *m_phasePlayer = nullptr;
    TimerWidget *m_framePlayer = nullptr;
    int m_displayMode = 0;
    WindowLevel m_windowLevels[3];
    WindowLevel m_defaultWindowLevels[3];
    int m_renderConfigId = 0;
    double m_rotation = 0.0;
    bool m_flippedY = false;
    bool m_flippedX = false;
    double m_calibratedSpacing = -1.0;
    qint64 m_lastPhaseTick = 0;
    qint64 m_lastFrameTick = 0;
    bool m_followImageSlider = true;
    bool m_syncSliders = true;
    double m_zoom = -1.0;
    int m_pressCell = -1;
    bool m_labelsVisible = false;
    int m_wheelCell = -1;
    bool m_rebuilding = false;
    double m_syncDistance = 0.0;
    QPoint m_zoomAnchor;
    bool m_layersDirty = false;
    QStringList m_pendingObjectUids;
    // Looked for off the GUI thread; a file found left by a killed save
    // rebuilds the layers to say so.
    KeptOriginalNotes *m_keptOriginalNotes = nullptr;
    QWheelEvent *m_forwardedWheelEvent = nullptr;
    QMap<int, int> m_wheelOperations;
    bool m_hookLoading = false;
    bool m_restartLoader = false;
    bool m_windowLimited = false;
    LoadSeriesImagesThread *m_windowLoader = nullptr;
    // A loader made but not started yet: it starts after the paint that the
    // opening asked for, so its decoding does not share the cores with it.
    QPointer<LoadSeriesImagesThread> m_pendingLoader;
    // Set while the view is built, before its loader is made.
    bool m_buildingBeforeLoader = false;
    bool m_seriesWindowKnown = false;
    bool m_cellsWaiting = false;
    bool m_framePlayerSetUp = false;
};
