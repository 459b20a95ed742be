// Colour tables against an independent reference: numpy.interp over the
// mapped densities, constant beyond the end points.
#include "RenderConfig.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {

// One table request: the preset, the mapping from stored values to densities, and the stored
// range, whose two ends are both included.
struct OracleCase
{
    RenderConfig config;
    Rescale rescale;
    WindowLevel window;
    int from;
    int to;
};

// Every draw comes from the one generator passed in, so adding, removing or reordering a draw
// changes the rest of this case and the cases after it.
OracleCase randomCase(std::mt19937 &random)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    OracleCase c{RenderConfig(), Rescale(), WindowLevel(), 0, 0};
    const int type = random() % 2;
    c.config.setType(type);

    // The magnitude lies between 0.25 and 4 and so is never zero. Half the cases get a negative
    // slope, where densities fall as stored values rise.
    const double slopeMagnitude = 0.25 + unit(random) * 3.75;
    c.rescale = Rescale(random() % 2 ? slopeMagnitude : -slopeMagnitude, -1100.0 + unit(random) * 1200.0);
    // Now and then an invalid window: the percentages then count as values.
    const bool validWindow = random() % 5 != 0;
    // A width of 0 is what makes the window invalid. Valid widths start at 1, so cutting them to
    // thousandths cannot turn them into 0.
    c.window = WindowLevel(float(-500.0 + unit(random) * 1500.0), validWindow ? float(1.0 + unit(random) * 2000.0) : 0.0f, 0.0f);

    RenderConfigChart chart;
    chart.name = QStringLiteral("Main");
    const int count = 2 + int(random() % 7);
    // Window densities are percentages from -20 to 120, so points can lie outside the window.
    // Absolute ones run from -1500 to 3000.
    const double low = type == RenderConfig::WindowType ? -20.0 : -1500.0;
    const double span = type == RenderConfig::WindowType ? 140.0 : 4500.0;
    QVector<double> densities;
    while (densities.size() < count) {
        // Densities are cut to the three decimals that FixedDecimal keeps before they are
        // compared. Two draws such as 12.3451 and 12.3458 both become 12.345 and the second is
        // rejected; checked uncut, they would end as two points at one density.
        const double d = std::trunc((low + unit(random) * span) * 1000.0) / 1000.0;
        if (!densities.contains(d))
            densities.append(d);
    }
    std::sort(densities.begin(), densities.end());
    for (double d : densities) {
        ChartPoint p;
        p.opacity = FixedDecimal(unit(random), 3);
        p.r = FixedDecimal(unit(random) * 255.0, 3);
        p.g = FixedDecimal(unit(random) * 255.0, 3);
        p.b = FixedDecimal(unit(random) * 255.0, 3);
        // Now and then a flat stretch between two points.
        if (!chart.points.isEmpty() && random() % 4 == 0)
            p = chart.points.last();
        // Set after the possible copy of the previous point, so a flat stretch repeats colour and
        // opacity but still moves on to its own density.
        p.density = FixedDecimal(d, 3);
        chart.points.append(p);
    }
    c.config.addChart(chart);
    // The range covers between 30002 and 40000 stored values, from well below zero to well above
    // it.
    c.from = -20000 + int(random() % 5000);
    c.to = 15000 + int(random() % 5000);
    return c;
}

// Writes one "case" line followed by a "p" line per point. Seventeen significant digits are enough
// for a double to survive the trip through text unchanged. The field order is a contract with the
// script that reads it.
void writeCase(QTextStream &out, const OracleCase &c)
{
    out << "case " << c.from << ' ' << c.to << ' ' << c.config.type() << ' '
        << QString::number(double(c.rescale.slope()), 'g', 17) << ' '
        << QString::number(double(c.rescale.intercept()), 'g', 17) << ' '
        << QString::number(c.window.center(), 'g', 17) << ' ' << QString::number(c.window.width(), 'g', 17)
        << ' ' << (c.window.isValid() ? 1 : 0) << '\n';
    for (const ChartPoint &p : c.config.chartPointsCopy(QStringLiteral("Main"))) {
        out << "p " << p.density.toString() << ' ' << p.opacity.toString() << ' ' << p.r.toString() << ' '
            << p.g.toString() << ' ' << p.b.toString() << '\n';
    }
}

} // namespace

TEST(TableOracleTest, RgbaFloatTableMatchesNumpyInterp)
{
    // The fixed seed repeats the same cases on each run with the same standard library, so a
    // reported case number can be reproduced.
    std::mt19937 random(20261213);
    QVector<OracleCase> cases;
    for (int i = 0; i < 40; ++i)
        cases.append(randomCase(random));

    QFile caseFile(QStringLiteral("oracle-cases.txt"));
    ASSERT_TRUE(caseFile.open(QIODevice::WriteOnly | QIODevice::Text));
    {
        // The inner scope destroys the stream, and so flushes its buffer, before the file is
        // closed. The script would otherwise find a truncated case file.
        QTextStream out(&caseFile);
        for (const OracleCase &c : cases)
            writeCase(out, c);
    }
    caseFile.close();

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORBILUX_RENDERCONFIG_TEST_DIR "/table_oracle.py"), caseFile.fileName(),
                  QStringLiteral("oracle-expected.bin")});
    // Also fails when the interpreter cannot be started, not just after the two minutes run out.
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    QFile expectedFile(QStringLiteral("oracle-expected.bin"));
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    const QByteArray expected = expectedFile.readAll();
    qint64 offset = 0;
    for (int i = 0; i < cases.size(); ++i) {
        const OracleCase &c = cases[i];
        const int entries = c.to - c.from + 1;
        // Each entry has four channels of 8 bytes, so 30002 entries take 960064 bytes. Checking
        // this first keeps the memcpy below inside the array when the script wrote too little.
        ASSERT_LE(offset + qint64(entries) * 4 * 8, expected.size());
        // The deleter is std::free to match how the table is handed out, and it also runs when an
        // ASSERT leaves the test early.
        std::unique_ptr<float, decltype(&std::free)> table(
            c.config.createRgbaFloatTable(c.from, c.to, c.rescale, c.window), &std::free);
        ASSERT_TRUE(table);
        for (int k = 0; k < entries * 4; ++k) {
            double reference = 0.0;
            std::memcpy(&reference, expected.constData() + offset + qint64(k) * 8, sizeof reference);
            // Entries are interleaved: k = 10 is the third stored value (10 / 4 = 2) and its blue
            // channel (10 % 4 = 2).
            ASSERT_NEAR(table.get()[k], reference, 1e-5)
                << "case " << i << " stored value " << (c.from + k / 4) << " channel " << k % 4;
        }
        offset += qint64(entries) * 4 * 8;
    }
    // Leftover bytes would mean that the script and the test disagree about the number of cases or
    // entries.
    EXPECT_EQ(offset, expected.size());
}
