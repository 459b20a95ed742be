/*
 * Builds the models and viewports that the ECG view tests share. A waveform, synthetic or read
 * from a file, is passed to modelOver(), which gives a chart for each channel it finds; the
 * viewport helper then fixes the resolution so that pixel results do not depend on the screen. The
 * model receives the waveform by pointer, so the waveform has to be declared first and outlive it.
 */
#pragma once

#include "DicomWaveform.h"
#include "EcgModel.h"
#include "EcgSamples.h"
#include "EcgSource.h"
#include "MultiEcgModel.h"
#include "MultiElectrocardiogramView.h"

#include <QVector>

#include <functional>
#include <memory>

// A waveform of synthetic traces, one channel per label, at 1000 Hz in µV.
struct SyntheticWaveform
{
    DicomWaveform waveform;

    // value(c, i) gives the stored value of channel c at sample i, which at the default rate lies
    // at i ms. It is called only in here.
    SyntheticWaveform(const QStringList &labels, int samples, const std::function<double(int, int)> &value,
                      double hertz = 1000.0)
    {
        waveform.setChannelCount(quint16(labels.size()));
        waveform.setSamplingFrequency(hertz);
        for (int c = 0; c < labels.size(); ++c) {
            auto *channel = new DicomWaveformChannel;
            channel->setLabel(labels[c]);
            // Microvolts per stored unit: a stored 200 is 1000 µV, or 1 mV.
            channel->setSensitivity(5.0);
            channel->setUnits(QStringLiteral("uV"));
            QVector<double> values(samples);
            for (int i = 0; i < samples; ++i)
                values[i] = value(c, i);
            auto *block = new DicomWaveformSamples;
            block->setValues(values);
            channel->setSamples(block);
            waveform.addChannel(channel);
        }
    }
};

// A model in time position mode 0 with a chart per channel, as the panel makes it.
inline std::unique_ptr<DicomMultiEcgModel> modelOver(const DicomWaveform *waveform)
{
    auto model = std::make_unique<DicomMultiEcgModel>();
    model->setTimePositionMode(0);
    model->setWaveform(waveform);
    for (int c = 0; c < waveform->channelCount(); ++c) {
        // A channel that is null gets no chart, so later charts then have a lower index than their
        // channel.
        if (const DicomWaveformChannel *channel = waveform->channel(c))
            model->addChart(DicomEcgSource(channel->label()));
    }
    return model;
}

// At 96 dpi a millimetre is 96 / 25.4 = 3.78 px. The size is independent of the widget's, so a
// width of 0 can be tried.
inline ViewportInfo viewport96(MultiElectrocardiogramView *view, int width, int height)
{
    return ViewportInfo(view, QSize(width, height), 96, 96, QTransform());
}
