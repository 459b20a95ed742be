/*
 * Tests the chart view and its painters on synthetic traces: time axis, mouse and wheel handling,
 * trace folding, sweep drawing, paper, scale bars and chart headers. A test builds a waveform, a
 * model over it and a view on that model, then either sends events and reads the model, or paints
 * into a recording device and inspects the lines, texts and images it caught. Expected pixels
 * follow from 96 dpi, where 10 mm are 37.8 px and one second at 25 mm/s is 94.49 px. Fixed
 * positions in the painters come out truncated to whole pixels.
 */
#include "BaseControllerTool.h"
#include "EcgColorSchema.h"
#include "EcgViewFixtures.h"
#include "Form.h"
#include "RecordingPaintDevice.h"
#include "SectionPaperPaintTool.h"
#include "VHScalePaintTool.h"
#include "WidgetPointChart.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The least that makes Form concrete, used to hold the active tool.
class ToolForm : public Form
{
public:
    ToolForm() : Form(-1) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

// A tool that takes every press, or none.
class PressTool : public BaseControllerTool
{
public:
    // With handles true the press is reported as taken and the view must not act on it; with false
    // the view goes on with its own handling. Presses are counted either way.
    explicit PressTool(bool handles) : m_handles(handles) {}
    QString id() const override { return QStringLiteral("press-tool"); }
    QString name() const override { return QStringLiteral("Press"); }
    QIcon icon() const override { return QIcon(); }
    bool mousePressEvent(BaseToolView *, QMouseEvent *) override
    {
        ++m_presses;
        return m_handles;
    }
    bool m_handles;
    int m_presses = 0;
};

// Buttons are those held after the event, so a release has to pass Qt::NoButton; the default suits
// presses and moves of a drag.
void send(QWidget *widget, QEvent::Type type, const QPointF &at, Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at.toPoint()),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

QStringList labels(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("L%1").arg(i);
    return list;
}

} // namespace

TEST(EcgChartView, TimeAxisAndDrag)
{
    // The record lasts only 0.1 s. The times below reach far past it, as the time axis does not
    // depend on the record's length.
    SyntheticWaveform record(labels(3), 100, [](int, int) { return 0.0; });
    auto model = modelOver(&record.waveform);
    MultiElectrocardiogramView view;
    view.setDpiOverride(96, 96);
    view.resize(1000, 400);
    view.setModel(model.get());
    model->setTapeSpeed(25);
    // 1000 px at 96 dpi are 264.58 mm, which take 10.583 s at 25 mm/s and half of that at 50.
    // Fractions of a nanosecond are cut off.
    const ViewportInfo info = viewport96(&view, 1000, 400);
    EXPECT_EQ(view.visibleDuration(info), 10583333333ULL);
    model->setTapeSpeed(50);
    EXPECT_EQ(view.visibleDuration(info), 5291666666ULL);
    model->setTapeSpeed(25);

    // Three charts in 400 px.
    EXPECT_EQ(model->chart(0)->level(), 100.0);
    // Levels are spread evenly with a gap at both ends: chart i of n lies at (i + 1) * height / (n
    // + 1), here in steps of 400 / 4.
    EXPECT_EQ(model->chart(1)->level(), 200.0);
    EXPECT_EQ(model->chart(2)->level(), 300.0);

    // The current timestamp is the time at the left edge, x = 0.
    model->setCurrentTimestamp(5000000000LL);
    EXPECT_EQ(view.timeAt(info, QPointF(0, 0)), 5000000000LL);
    EXPECT_DOUBLE_EQ(view.xAtTime(info, 5000000000LL), 0.0);
    EXPECT_NEAR(view.xAtTime(info, 6000000000LL), 94.488, 1e-3);   // 25 mm of 1 s

    // A 100-px drag to the right moves the time back by 100 D / width.
    send(&view, QEvent::MouseButtonPress, QPointF(200, 50));
    send(&view, QEvent::MouseMove, QPointF(300, 50));
    EXPECT_NEAR(double(model->currentTimestamp()), 5000000000.0 - 100 * 10583333333.0 / 1000, 2.0);
    // Far past the recording's start it stops at 0 instead of wrapping.
    send(&view, QEvent::MouseMove, QPointF(900, 50));
    // 700 px from the press would be about 7.4 s back from 5 s. The timestamp is compared as
    // unsigned, where a negative result would be a huge time.
    EXPECT_EQ(model->currentTimestamp(), 0u);
    send(&view, QEvent::MouseButtonRelease, QPointF(900, 50), Qt::NoButton);

    // No visible duration: no time, nothing divides by it.
    const ViewportInfo empty = viewport96(&view, 0, 400);
    EXPECT_EQ(view.visibleDuration(empty), 0u);
    EXPECT_EQ(view.timeAt(empty, QPointF(10, 0)), -1);
    model->setTapeSpeed(0);
    EXPECT_EQ(view.visibleDuration(info), 0u);
    // Paints the whole view while the tape speed is still 0.
    EXPECT_FALSE(view.grab().isNull());
}

TEST(EcgChartView, ToolsPressesAndWheel)
{
    SyntheticWaveform record(labels(2), 100, [](int, int) { return 0.0; });
    auto model = modelOver(&record.waveform);
    ToolForm form;
    MultiElectrocardiogramView view;
    view.resize(400, 300);
    view.setForm(&form);
    view.setModel(model.get());
    model->setTapeSpeed(25);
    model->setCurrentTimestamp(1000000000LL);

    PressTool taking(true);
    form.setActiveTool(&taking);
    // A selection is made first, so that the test can tell whether a press clears it.
    model->onCurrentChartChanged(model->chart(1));
    send(&view, QEvent::MouseButtonPress, QPointF(100, 50));
    send(&view, QEvent::MouseMove, QPointF(200, 50));
    send(&view, QEvent::MouseButtonRelease, QPointF(200, 50), Qt::NoButton);
    EXPECT_EQ(taking.m_presses, 1);
    EXPECT_EQ(model->currentTimestamp(), 1000000000u);   // no drag
    EXPECT_EQ(model->currentChart(), model->chart(1));

    PressTool declining(false);
    form.setActiveTool(&declining);
    send(&view, QEvent::MouseButtonPress, QPointF(100, 50));
    send(&view, QEvent::MouseButtonRelease, QPointF(100, 50), Qt::NoButton);
    EXPECT_EQ(declining.m_presses, 1);
    EXPECT_EQ(model->currentChart(), nullptr);   // a drag started: the selection is cleared

    // The wheel without a current chart goes on to the scroll area.
    QWheelEvent wheel(QPointF(10, 10), view.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // An event that is not accepted is passed on by Qt to the parent widget, which is how the
    // surrounding area gets to scroll.
    QApplication::sendEvent(&view, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    model->onCurrentChartChanged(model->chart(0));
    QWheelEvent second(QPointF(10, 10), view.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &second);
    EXPECT_TRUE(second.isAccepted());
    // A wheel delta of 120 is one notch; upwards it takes the chart from its initial 10 mm/mV to
    // 20.
    EXPECT_DOUBLE_EQ(model->chart(0)->mmPerMv(), 20.0);
    // The tools are destroyed before the form, so the form has to let go of them here.
    form.setActiveTool(nullptr);
}

TEST(EcgChartView, ScalesUnitsAndLabels)
{
    const QString micro = QString(QChar(0x00B5)) + QLatin1Char('V');
    // Only mV below 1 switch to microvolts; 0.5 V stays in volts. Numbers keep three significant
    // digits, so 12.345 reads 12.3, and an empty unit still leaves the separating space.
    const struct { double value; const char *unit; QString text; } cases[] = {
        {0.5, "mV", "500 " + micro}, {1.5, "mV", "1.5 mV"}, {12.345, "mV", "12.3 mV"}, {0.5, "V", "0.5 V"},
        {0.98, "", "0.98 "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatValueWithUnit(c.value, QString::fromLatin1(c.unit)), c.text) << c.value;

    SyntheticWaveform record(labels(2), 10, [](int, int) { return 0.0; });
    auto model = modelOver(&record.waveform);
    MultiElectrocardiogramView view;
    EXPECT_TRUE(view.amplitudeLabel(10).isEmpty());   // no model
    view.setModel(model.get());
    double scale = 0;
    ASSERT_TRUE(view.commonMmPerMv(&scale));
    EXPECT_DOUBLE_EQ(scale, 10.0);
    EXPECT_EQ(view.amplitudeLabel(10.0), QStringLiteral("1 mV"));
    model->chart(1)->setMmPerMv(20);
    // With charts at 10 and 20 mm/mV, 10 mm mean two different voltages, so there is no common
    // label. Asking for one chart still works: 10 / 20 = 0.5 mV.
    EXPECT_FALSE(view.commonMmPerMv(&scale));
    EXPECT_TRUE(view.amplitudeLabel(10.0).isEmpty());
    EXPECT_EQ(view.chartAmplitudeLabel(model->chart(1), 10.0), QStringLiteral("500 ") + micro);

    // An uncalibrated chart beside calibrated ones: no common unit.
    model->chart(1)->setMmPerMv(10);
    model->chart(1)->setSensitivity(0, QStringLiteral("uV"));
    // Set again after the sensitivity so that the scales agree, as the next check asserts, and
    // only the units can be what withholds the label.
    model->chart(1)->setMmPerMv(10);
    ASSERT_TRUE(view.commonMmPerMv(&scale));
    EXPECT_FALSE(view.commonUnits(nullptr));
    EXPECT_TRUE(view.amplitudeLabel(10.0).isEmpty());

    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    int baseline = 0;
    const QRect box = MultiElectrocardiogramView::labelBox(100, QStringLiteral("II"), metrics, &baseline);
    EXPECT_EQ(baseline, 104);
    EXPECT_EQ(box.height(), metrics.height() + 4);
    EXPECT_EQ(box.top(), int(102.0 - (metrics.height() + 4) / 2 - 2.0));
    // The font's height depends on the platform, so the literal pixels are checked only where it
    // is 12: 102 - 16 / 2 - 2 = 92, and 92 + 16 = 108. QRect::bottom() is the last row inside,
    // hence the + 1.
    if (metrics.height() == 12) {
        EXPECT_EQ(box.top(), 92);
        EXPECT_EQ(box.bottom() + 1, 108);
    }
}

// Traces: at most two segments per pixel column, plus one per chunk; flat
// traces lie on their level and positive values go up.
TEST(EcgChartView, FoldingAndDirection)
{
    // At 1000 Hz and 94.49 px per second about 10.6 samples share a pixel column. Trace A changes
    // with every sample, so without folding it would need nearly 10000 segments.
    SyntheticWaveform record({"A", "B"}, 10000, [](int c, int i) {
        if (c == 1)
            return i == 5000 ? 200.0 : 0.0;   // 1 mV spike at 5 s on a flat line
        return 100.0 * std::sin(i * 0.37) + (i % 7) * 10.0;
    });
    auto model = modelOver(&record.waveform);
    MultiElectrocardiogramView view;
    view.setDpiOverride(96, 96);
    view.resize(1920, 400);
    view.setModel(model.get());
    model->setTapeSpeed(25);
    // A whole number in place of the even spread of 266.7, so that flat lines can be compared
    // exactly.
    model->chart(1)->setLevel(300);
    view.changeRepaintType(0);

    RecordingDevice device(1920, 400);
    {
        QPainter painter(&device);
        const ViewportInfo info = viewport96(&view, 1920, 400);
        view.drawCharts(info, &painter, 0.0, 0, qint64(view.visibleDuration(info)));
    }
    // One entry more than the width, for a line that starts exactly at x = 1920.
    QVector<int> perColumn(1921, 0);
    int spikeTop = 400;
    for (const RecordingEngine::Line &l : device.engine().m_lines) {
        const double x = std::min(l.line.x1(), l.line.x2());
        // Separates the traces by height: A stays within about 31 px of its level 133, while a
        // segment of B has at least one end near 262 or 300.
        if (std::max(l.line.y1(), l.line.y2()) < 250) {   // chart A (level 133)
            ++perColumn[int(std::floor(x))];
        } else {
            // Chart B: on its level except for the spike.
            for (double y : {l.line.y1(), l.line.y2()})
                spikeTop = std::min(spikeTop, int(std::lround(y)));
            // The spike at 5 s lies at 5 * 94.488 = 472.4 px. Segments with an end within a pixel
            // of it may leave the level; the others must lie on it exactly.
            if (std::fabs(l.line.x1() - 472.4) > 1 && std::fabs(l.line.x2() - 472.4) > 1) {
                EXPECT_DOUBLE_EQ(l.line.y1(), 300.0);
                EXPECT_DOUBLE_EQ(l.line.y2(), 300.0);
            }
        }
    }
    int total = 0;
    for (int c = 0; c < perColumn.size(); ++c) {
        EXPECT_LE(perColumn[c], 3) << c;   // two, plus the closing one of the chunk
        total += perColumn[c];
    }
    // The 10 s record is 945 px wide, so it touches at most 946 columns. The lower limit below
    // makes sure the trace was drawn at all.
    EXPECT_LE(total, 2 * 946 + 1);
    EXPECT_GT(total, 900);
    // 1 mV at 10 mm/mV: 37.8 px above the zero line.
    EXPECT_EQ(spikeTop, 300 - 38);
}

TEST(EcgChartView, SweepErasesAheadAndWraps)
{
    // 20 s of samples, longer than the roughly 11.6 s the sweep reaches, so an untraced pixel
    // means erased or not yet drawn, not the end of the data.
    SyntheticWaveform record({"A"}, 20000, [](int, int) { return 0.0; });
    auto model = modelOver(&record.waveform);
    MultiElectrocardiogramView view;
    view.setDpiOverride(96, 96);
    view.resize(1000, 100);
    view.setModel(model.get());
    model->setTapeSpeed(25);
    model->chart(0)->setLevel(50);
    view.changeRepaintType(1);
    const ViewportInfo info = viewport96(&view, 1000, 100);
    const quint64 d = view.visibleDuration(info);

    // The trace is flat at level 50, so row 50 of the cached image is opaque where the trace was
    // drawn and transparent where it was erased.
    const auto traced = [&](int x) { return qAlpha(view.cacheImage().pixel(x, 50)) > 0; };
    // Three tenths of the width, plus a ten-thousandth so that truncation cannot land on 299. The
    // trace ends at 300, and sweepX() is 310 because 10 px ahead of it are cleared.
    model->setCurrentTimestamp(qint64(d * 3 / 10 + d / 10000));
    view.renderSweep(info);
    EXPECT_EQ(view.sweepX(), 310);
    EXPECT_TRUE(traced(200));
    EXPECT_FALSE(traced(305));

    model->setCurrentTimestamp(qint64(d * 3 / 10 + d / 10000 + 1000000000ULL));   // 1 s more: 94.5 px
    view.renderSweep(info);
    // 300.1 + 94.5 = 394.6, cut to 394, plus the 10 px gap. The call continues from the previous
    // one, and the old gap at 305 to 310 is traced over.
    EXPECT_EQ(view.sweepX(), 404);
    EXPECT_TRUE(traced(200));
    EXPECT_TRUE(traced(350));
    EXPECT_FALSE(traced(400));
    EXPECT_EQ(view.sweepDrawnUntil(), d * 3 / 10 + d / 10000 + 1000000000ULL);

    model->setCurrentTimestamp(qint64(d + d / 10 + d / 10000));   // past the right edge
    view.renderSweep(info);
    // The position wraps: 1100.1 - 1000 gives 100, plus the gap. Pixel 600 was traced on the way
    // to the right edge and stays until the sweep comes round to it.
    EXPECT_EQ(view.sweepX(), 110);
    EXPECT_TRUE(traced(50));
    EXPECT_FALSE(traced(105));
    EXPECT_TRUE(traced(600));

    // A time that moves back draws nothing new.
    model->setCurrentTimestamp(10);
    view.renderSweep(info);
    EXPECT_EQ(view.sweepX(), 110);
    // No visible duration: nothing, and no division by it.
    model->setTapeSpeed(0);
    model->setCurrentTimestamp(qint64(3 * d));
    view.renderSweep(viewport96(&view, 1000, 100));
    EXPECT_FALSE(view.grab().isNull());
}

TEST(EcgPaper, CellsBlocksAndLines)
{
    SectionPaperPaintTool paper;
    const double k = 96 / 25.4;
    // A cell is 5 mm, or 18.9 px, cut to 18. The dots mark the millimetres between its borders:
    // 3.78, 7.56, 11.34 and 15.12 px, cut to 3, 7, 11 and 15.
    const QImage cell = paper.cellImage(k, k);
    EXPECT_EQ(cell.size(), QSize(18, 18));
    const QRgb black = qRgb(0, 0, 0);
    for (int at : {3, 7, 11, 15})
        EXPECT_NE(cell.pixel(at, at), black) << at;
    EXPECT_EQ(cell.pixel(5, 5), black);
    EXPECT_EQ(cell.pixel(0, 0), black);   // no dot on the border

    MultiElectrocardiogramView view;
    view.resize(200, 120);
    RecordingDevice device(200, 120);
    {
        QPainter painter(&device);
        EXPECT_TRUE(paper.paintGL(viewport96(&view, 200, 120), &painter));
        // Without a view in the viewport there is nothing to paint for, and the call reports
        // false.
        EXPECT_FALSE(paper.paintGL(ViewportInfo(nullptr, QSize(200, 120), 96, 96, QTransform()), &painter));
    }
    const RecordingEngine &engine = device.engine();
    ASSERT_FALSE(engine.m_images.isEmpty());
    // A block is 25 mm, 94.49 px cut to 94; 200 px need three of them across and 120 px two down.
    EXPECT_EQ(engine.m_images.first().second, QSize(94, 94));
    EXPECT_EQ(engine.m_images.size(), 6);   // 3 columns x 2 rows of 25-mm blocks
    QVector<double> verticals;
    for (const RecordingEngine::Line &l : engine.m_lines) {
        EXPECT_EQ(l.pen.color(), QColor(20, 100, 0));
        if (l.line.x1() == l.line.x2())
            verticals << l.line.x1();
    }
    ASSERT_EQ(verticals.size(), 11);   // 0 .. 189 px in steps of 18.9
    // Lines are placed from the exact 18.9 px pitch, not from the truncated cell, so the rounding
    // does not add up across the page.
    for (int i = 0; i < verticals.size(); ++i)
        EXPECT_NEAR(verticals[i], i * 5 * k, 1e-9);

    // Valid schema colours replace the paper's; invalid ones leave them.
    EcgColorSchema schema;
    // Only the paper colour is set. The background colour stays invalid in the schema, so the
    // paper has to keep its own black.
    schema.setSectionPaperColor(QColor(200, 0, 0));
    view.setColorSchema(&schema);
    QImage image(50, 50, QImage::Format_ARGB32);
    {
        QPainter painter(&image);
        paper.paintGL(viewport96(&view, 50, 50), &painter);
    }
    EXPECT_EQ(paper.lineColor(), QColor(200, 0, 0));
    EXPECT_EQ(paper.backgroundColor(), QColor(Qt::black));
    // Pixel (9, 9) lies between dots and lines. A new QImage is uninitialised, so black here comes
    // from the painted background.
    EXPECT_EQ(image.pixel(9, 9), black);
}

TEST(EcgScaleBars, BarsMarkAndAmplitude)
{
    SyntheticWaveform record(labels(2), 10, [](int, int) { return 0.0; });
    auto model = modelOver(&record.waveform);
    MultiElectrocardiogramView view;
    view.resize(400, 300);
    view.setModel(model.get());
    VHScalePaintTool bars(nullptr, 10.0);

    // The time bar is one second long: 25 mm are 94 px, 50 mm 188. Its mark sits at 10 mm, which
    // is 10 / 25 = 0.4 s or 10 / 50 = 0.2 s. The amplitude bar is 1 mV: 10 mm are 37 px, 20 mm 75.
    const struct { float speed; double mmPerMv; int bar; QString mark; int amplitude; } cases[] = {
        {25, 10, 94, "0.4s", 37}, {50, 10, 188, "0.2s", 37}, {25, 20, 94, "0.4s", 75},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bar);
        model->setTapeSpeed(c.speed);
        for (EcgModel *chart : model->charts())
            chart->setMmPerMv(c.mmPerMv);
        RecordingDevice device(400, 300);
        {
            QPainter painter(&device);
            EXPECT_TRUE(bars.paint(viewport96(&view, 400, 300), &painter));
        }
        const RecordingEngine &engine = device.engine();
        // The checks below pick lines by drawing order: 0 is the time bar, 2 the mark on it and 3
        // the amplitude bar. Changing that order in the painter breaks them.
        ASSERT_GE(engine.m_lines.size(), 5);
        const QLineF time = engine.m_lines[0].line;
        EXPECT_EQ(time.p1(), QPointF(37, 37));
        EXPECT_EQ(time.length(), c.bar);
        EXPECT_EQ(engine.m_lines[2].line.x1(), 37 + 37);   // the 10-mm mark
        EXPECT_EQ(engine.m_lines[3].line.length(), c.amplitude);
        QStringList texts;
        for (const RecordingEngine::Text &t : engine.m_texts)
            texts << t.text;
        EXPECT_EQ(texts, QStringList({"1s", c.mark, "1mV"}));
    }
    // Chart 0 keeps 20 mm/mV from the last case, so the scales now differ and a single 1 mV bar
    // would be wrong for one of the charts.
    model->chart(1)->setMmPerMv(10);
    RecordingDevice device(400, 300);
    QPainter painter(&device);
    EXPECT_FALSE(bars.paint(viewport96(&view, 400, 300), &painter));
    EXPECT_TRUE(device.engine().m_lines.isEmpty());
}

TEST(EcgChartHeader, DragSelectAndHide)
{
    SyntheticWaveform record(labels(1), 2000, [](int, int i) { return i < 1000 ? 100.0 : 300.0; });
    auto model = modelOver(&record.waveform);
    QWidget container;
    // Declared after its parent, so it is destroyed first and leaves the parent's child list; in
    // the other order the container would delete an object on the stack.
    MultiElectrocardiogramView view(&container);
    view.resize(400, 300);
    view.setHeaderParent(&container);
    view.setModel(model.get());
    model->setTapeSpeed(25);
    ASSERT_EQ(view.headers().size(), 1);
    WidgetPointChart *header = view.headers().first();
    // A header is 25 by 20 px at the left edge, centred on its chart's level, here 300 / 2 = 150.
    EXPECT_EQ(header->geometry(), QRect(0, 140, 25, 20));

    send(header, QEvent::MouseButtonPress, QPointF(5, 5));
    EXPECT_EQ(model->currentChart(), model->chart(0));
    // Positions are relative to the header: 30 px down from the press moves the level from 150 to
    // 180.
    send(header, QEvent::MouseMove, QPointF(5, 35));
    EXPECT_EQ(model->chart(0)->level(), 180.0);
    send(header, QEvent::MouseButtonRelease, QPointF(5, 35), Qt::NoButton);

    // "Adjust level": the mean of the visible samples.
    header->menu()->actions().first()->trigger();
    // Half the samples are 100 and half 300, so the mean is 200 in stored units, not multiplied by
    // the sensitivity. All 2 s count, as they take up only 50 mm of the view.
    EXPECT_NEAR(model->chart(0)->meanLevel(), 200.0f, 1e-3);

    QString removed;
    // Names are appended, not assigned, so a signal sent twice would show as L0L0.
    QObject::connect(&view, &MultiElectrocardiogramView::chartRemoved,
                     [&](const EcgSource &source) { removed += source.name(); });
    header->menu()->actions().last()->trigger();
    EXPECT_EQ(model->chartCount(), 0);
    // The header goes with its chart, so the pointer taken above is not used past this point.
    EXPECT_TRUE(view.headers().isEmpty());
    EXPECT_EQ(removed, QStringLiteral("L0"));
}
