#pragma once

// The decoded waveform of one ECG object, as the pixel-data cache holds it.
// Its channels and samples come with the waveform loader.
class DicomWaveform
{
public:
    DicomWaveform() = default;
    DicomWaveform(const DicomWaveform &) = delete;
    DicomWaveform &operator=(const DicomWaveform &) = delete;
};
