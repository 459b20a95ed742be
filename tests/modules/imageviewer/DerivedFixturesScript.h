#pragma once

// The derived fixtures and numpy references of the image viewer's real-file
// tests, as a script for Debian's python3 with pydicom and numpy.
static const char *const kDerivedFixturesScript = R"PY(
"""Derived fixtures and numpy references for the image viewer's real-file tests.

Usage: python3 - KIND OUTPUT_DIR SOURCE...
  spacing   CT_small with Pixel Spacing 0.5\\0.5           -> OUTPUT_DIR/derived-spacing/CT05.dcm
  aspect    CT_small with Pixel Spacing 0.5\\0.8, and with only a Pixel Aspect Ratio 2\\1
                                                            -> OUTPUT_DIR/derived-aspect-spacing/, -ratio/
  dsa-ref   the cine decoded by dcmdjpeg (SOURCE): frame 50 - frame 1 as int16 -> OUTPUT_DIR/dsa50.raw
  shifted   a two-frame 8-bit copy of cine frame 50 whose second frame is the
            first moved by (2, -1) px                      -> OUTPUT_DIR/derived-shifted/SHIFT.dcm
  adc       brain_001..020 (SOURCE folder): per slice a b=0 copy and a b=1000
            copy of the next slice, in (0018,9087); and numpy's ADC map of every slice
            with factor 1000000, in order                       -> OUTPUT_DIR/derived-adc/, OUTPUT_DIR/adc.raw
  adc-scaled  as adc, with the b=1000 copies stored under Rescale Slope 2 (their
            signal doubled, as scanners scale each weighting by itself)
                                                 -> OUTPUT_DIR/derived-adc-scaled/, OUTPUT_DIR/adc-scaled.raw
  dsa-scaled  two slices of CT_small 1 mm apart with the same stored values, PRE under
            its own rescale (1, -1024) and POST under (2, -1024); numpy's difference
            of the rescaled values, shown-minus-mask in the shown image's slope, for
            each of them shown  -> OUTPUT_DIR/derived-dsa-scaled/, OUTPUT_DIR/dsa-pre.raw, dsa-post.raw
  adc-enhanced  an enhanced MR object of 3 slices x (b=0, b=1000), 16 x 16, b-values
            in per-frame MR Diffusion items and rescales per frame (b=0 slope 1,
            b=1000 slope 0.5); ADC 0.0015 in the square 4..7, 0.0008 elsewhere
            (SOURCE unused)                       -> OUTPUT_DIR/derived-adc-enhanced/ENH.dcm
"""
import os
import sys

import numpy as np
import pydicom
from pydicom.uid import generate_uid, ExplicitVRLittleEndian


def derived(ds):
    ds.ImageType = ['DERIVED', 'SECONDARY']
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian = True
    ds.is_implicit_VR = False


def spacing(out, source):
    ds = pydicom.dcmread(source)
    derived(ds)
    ds.PixelSpacing = ['0.5', '0.5']
    os.makedirs(os.path.join(out, 'derived-spacing'), exist_ok=True)
    ds.save_as(os.path.join(out, 'derived-spacing', 'CT05.dcm'), write_like_original=False)


def aspect(out, source):
    ds = pydicom.dcmread(source)
    derived(ds)
    ds.PixelSpacing = ['0.5', '0.8']
    os.makedirs(os.path.join(out, 'derived-aspect-spacing'), exist_ok=True)
    ds.save_as(os.path.join(out, 'derived-aspect-spacing', 'CTA.dcm'), write_like_original=False)
    ds = pydicom.dcmread(source)
    derived(ds)
    del ds.PixelSpacing
    ds.PixelAspectRatio = [2, 1]
    os.makedirs(os.path.join(out, 'derived-aspect-ratio'), exist_ok=True)
    ds.save_as(os.path.join(out, 'derived-aspect-ratio', 'CTR.dcm'), write_like_original=False)


def dsa_ref(out, source):
    frames = pydicom.dcmread(source).pixel_array.astype(np.int16)
    (frames[50] - frames[1]).astype('<i2').tofile(os.path.join(out, 'dsa50.raw'))


def shifted(out, source):
    ds = pydicom.dcmread(source)
    first = ds.pixel_array[50].astype(np.uint8)
    second = np.zeros_like(first)
    # Moved right by 2 and up by 1.
    second[:-1, 2:] = first[1:, :-2]
    derived(ds)
    ds.NumberOfFrames = 2
    ds.PixelData = np.stack([first, second]).tobytes()
    ds.SeriesInstanceUID = generate_uid()
    os.makedirs(os.path.join(out, 'derived-shifted'), exist_ok=True)
    ds.save_as(os.path.join(out, 'derived-shifted', 'SHIFT.dcm'), write_like_original=False)


def adc(out, folder, name='adc', high_slope=1):
    names = sorted(n for n in os.listdir(folder) if n.startswith('brain_'))
    series = generate_uid()
    target = os.path.join(out, 'derived-' + name)
    os.makedirs(target, exist_ok=True)
    slices = [pydicom.dcmread(os.path.join(folder, n)) for n in names]
    for i, ds in enumerate(slices):
        other = slices[(i + 1) % len(slices)]
        for b, pixels, number in ((0, ds.pixel_array, i + 1), (1000, other.pixel_array, 100 + i + 1)):
            copy = pydicom.dcmread(os.path.join(folder, names[i]))
            derived(copy)
            copy.SeriesInstanceUID = series
            copy.InstanceNumber = number
            copy.add_new(0x00189087, 'FD', float(b))
            if b:
                copy.RescaleSlope = str(high_slope)
                copy.RescaleIntercept = '0'
            copy.PixelData = pixels.astype(ds.pixel_array.dtype).tobytes()
            copy.save_as(os.path.join(target, 'IM%03d_%d.dcm' % (i + 1, b)), write_like_original=False)
    maps = []
    for i in range(len(slices)):
        low = slices[i].pixel_array.astype(np.float64)
        high = slices[(i + 1) % len(slices)].pixel_array.astype(np.float64) * high_slope
        with np.errstate(divide='ignore', invalid='ignore'):
            value = -np.log(high / low) * 1000000.0 / 1000.0
        value[(low <= 0) | (high <= 0) | ~np.isfinite(value)] = 0
        maps.append(np.clip(np.trunc(value), -32768, 32767))
    np.stack(maps).astype('<i2').tofile(os.path.join(out, name + '.raw'))


def dsa_scaled(out, source):
    target = os.path.join(out, 'derived-dsa-scaled')
    os.makedirs(target, exist_ok=True)
    series = generate_uid()
    stored = pydicom.dcmread(source).pixel_array.astype(np.float64)
    real = {}
    for name, slope, dz in (('PRE', 1, 0.0), ('POST', 2, -1.0)):
        ds = pydicom.dcmread(source)
        derived(ds)
        ds.SeriesInstanceUID = series
        position = [float(v) for v in ds.ImagePositionPatient]
        ds.ImagePositionPatient = [position[0], position[1], position[2] + dz]
        ds.RescaleSlope, ds.RescaleIntercept = str(slope), '-1024'
        ds.save_as(os.path.join(target, name + '.dcm'), write_like_original=False)
        real[name] = (stored * slope - 1024, slope)
    for shown, mask in (('PRE', 'POST'), ('POST', 'PRE')):
        difference = np.round((real[shown][0] - real[mask][0]) / real[shown][1])
        np.clip(difference, -32768, 32767).astype('<i2').tofile(os.path.join(out, 'dsa-%s.raw' % shown.lower()))


def adc_enhanced(out, _):
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.sequence import Sequence

    def item(**values):
        ds = Dataset()
        for key, value in values.items():
            setattr(ds, key, value)
        return ds

    s0 = np.full((16, 16), 1000.0)
    s0[4:8, 4:8] = 2000.0
    coefficient = np.full((16, 16), 0.0008)
    coefficient[4:8, 4:8] = 0.0015
    slopes = {0: 1.0, 1000: 0.5}
    frames, per_frame = [], []
    for z in range(3):
        for b in (0, 1000):
            signal = s0 * np.exp(-b * coefficient) * (1 + 0.1 * z)
            frames.append(np.round(signal / slopes[b]).astype(np.uint16))
            per_frame.append(item(
                PlanePositionSequence=Sequence([item(ImagePositionPatient=[0, 0, float(5 * z)])]),
                MRDiffusionSequence=Sequence([item(DiffusionBValue=float(b), DiffusionDirectionality='NONE')]),
                PixelValueTransformationSequence=Sequence([item(RescaleSlope=str(slopes[b]), RescaleIntercept='0',
                                                                RescaleType='US')]),
                FrameContentSequence=Sequence([item(StackID='1', InStackPositionNumber=z + 1,
                                                    TemporalPositionIndex=1 if b == 0 else 2)])))
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.4.1'
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Modality, ds.PatientName, ds.PatientID, ds.InstanceNumber = 'MR', 'ADC^Enhanced', 'ADC1', 1
    ds.Rows = ds.Columns = 16
    ds.NumberOfFrames = len(frames)
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.SharedFunctionalGroupsSequence = Sequence([item(
        PlaneOrientationSequence=Sequence([item(ImageOrientationPatient=[1, 0, 0, 0, 1, 0])]),
        PixelMeasuresSequence=Sequence([item(PixelSpacing=[1, 1], SliceThickness=5)]))])
    ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    ds.PixelData = np.stack(frames).tobytes()
    derived(ds)
    os.makedirs(os.path.join(out, 'derived-adc-enhanced'), exist_ok=True)
    ds.save_as(os.path.join(out, 'derived-adc-enhanced', 'ENH.dcm'), write_like_original=False)


if __name__ == '__main__':
    kind, out, source = sys.argv[1], sys.argv[2], sys.argv[3]
    {'spacing': spacing, 'aspect': aspect, 'dsa-ref': dsa_ref, 'shifted': shifted, 'adc': adc,
     'adc-scaled': lambda out, source: adc(out, source, 'adc-scaled', 2),
     'adc-enhanced': adc_enhanced, 'dsa-scaled': dsa_scaled}[kind](out, source)
)PY";
