/*
 * Fills the image-pixel attributes of a DCMTK dataset from a RasterImage, either as the image
 * stands or reduced to one grey sample per pixel. Both writers refuse a null dataset or an
 * oversized image before their first insertion, so a false return leaves the dataset untouched.
 * The bit depth derived from the image's format sets the declared depths and, in the pixel step
 * both share, the value representation of the pixel element.
 */
#include "DicomRasterImage.h"

#include "Logger.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <QByteArray>
#include <QVector>

#include <algorithm>

// Pixel bytes are written as the image holds them: little-endian words on the
// machines this runs on, RGB interleaved.

namespace {

// Bits per sample, not per pixel: Rgb24 gives 8 because its 24 bits are spread over three samples.
// A format not listed falls to 1, which makes the declared high bit 0.
Uint16 bitsAllocatedFor(int format)
{
    switch (format) {
    case RasterImage::Signed8:
    case RasterImage::Unsigned8:
    case RasterImage::Rgb24:
        return 8;
    case RasterImage::Signed16:
    case RasterImage::Unsigned16:
        return 16;
    default:
        return 1;
    }
}

// Six significant digits keep the text within the 16 characters of a DICOM decimal string: 1234567
// becomes "1.23457e+06". The conversion ignores the locale, so the separator is a point even where
// users write a comma.
QByteArray decimal(double value)
{
    return QByteArray::number(value, 'g', 6);
}

// Rows and Columns are 16-bit: a larger image cannot be described.
bool fitsModule(const RasterImage &image)
{
    // Both ends are allowed: 65535 passes, 65536 is refused. An invalid image is not measured and
    // passes, which is why dimension() still clamps: a width of -1 would otherwise wrap to 65535.
    const auto fits = [](int n) { return n >= 0 && n <= 0xFFFF; };
    if (image.isValid() && (!fits(image.width()) || !fits(image.height()))) {
        Logger::error() << "RasterImage::writeToDataset() - image of " << image.width() << "x"
                        << image.height() << " pixels is too large for a DICOM image";
        return false;
    }
    return true;
}

Uint16 dimension(int n)
{
    return Uint16(std::clamp(n, 0, 0xFFFF));
}

// The count is in bytes whatever the sample size. The element has to be inserted before it can be
// looked up and relabelled, and relabelling comes last so that the bytes go in as they are.
void putPixelData(DcmDataset *dataset, const uchar *bytes, qint64 count, Uint16 bitsAllocated)
{
    dataset->putAndInsertUint8Array(DCM_PixelData, bytes, static_cast<unsigned long>(count));
    // Words of more than 8 bits are OW in an explicit VR file.
    DcmElement *element = nullptr;
    if (bitsAllocated > 8 && dataset->findAndGetElement(DCM_PixelData, element).good()
        && element)
        element->setVR(EVR_OW);
}

} // namespace

bool DicomRasterImage::writeToDataset(const RasterImage &image, DcmDataset *dataset)
{
    if (!dataset || !fitsModule(image))
        return false;
    const Uint16 bits = bitsAllocatedFor(image.format());
    dataset->putAndInsertString(DCM_NumberOfFrames, "1");
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, image.format() == RasterImage::Rgb24 ? 3 : 1);
    // Required with more than one sample: readers refuse colour pixels whose
    // layout is not declared. Ours are interleaved.
    if (image.format() == RasterImage::Rgb24)
        dataset->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    dataset->putAndInsertUint16(DCM_Rows, dimension(image.height()));
    dataset->putAndInsertUint16(DCM_Columns, dimension(image.width()));
    dataset->putAndInsertUint16(DCM_BitsAllocated, bits);
    dataset->putAndInsertUint16(DCM_BitsStored, bits);
    // Bits are numbered from 0, so 16 stored bits have their highest at 15.
    dataset->putAndInsertUint16(DCM_HighBit, Uint16(bits - 1));
    dataset->putAndInsertUint16(DCM_PixelRepresentation, image.isSigned() ? 1 : 0);
    dataset->putAndInsertString(DCM_PhotometricInterpretation,
                                image.photometricInterpretation().toLatin1().constData());
    dataset->putAndInsertString(DCM_WindowCenter, decimal(image.windowLevel().center()).constData());
    dataset->putAndInsertString(DCM_WindowWidth, decimal(image.windowLevel().width()).constData());
    dataset->putAndInsertString(DCM_RescaleIntercept, decimal(image.rescaleIntercept()).constData());
    dataset->putAndInsertString(DCM_RescaleSlope, decimal(image.rescaleSlope()).constData());
    putPixelData(dataset, image.constBits(), image.byteCount(), bits);
    return true;
}

// Frame count, planar configuration, window and rescale are not written here: what the dataset
// already holds for them stays.
bool DicomRasterImage::writeGrayToDataset(const RasterImage &image, DcmDataset *dataset)
{
    if (!dataset || !fitsModule(image))
        return false;
    const Uint16 bits = bitsAllocatedFor(image.format());
    // A 16-bit image declares 12 stored bits and high bit 11, an 8-bit one 8 and 7.
    const Uint16 stored = std::min<Uint16>(bits, 12);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertUint16(DCM_Rows, dimension(image.height()));
    dataset->putAndInsertUint16(DCM_Columns, dimension(image.width()));
    dataset->putAndInsertUint16(DCM_BitsAllocated, bits);
    dataset->putAndInsertUint16(DCM_BitsStored, stored);
    dataset->putAndInsertUint16(DCM_HighBit, Uint16(stored - 1));
    dataset->putAndInsertUint16(DCM_PixelRepresentation, image.isSigned() ? 1 : 0);
    // A grey image keeps its own grey scale, so MONOCHROME1 stays inverted.
    dataset->putAndInsertString(DCM_PhotometricInterpretation,
                                image.format() == RasterImage::Rgb24 || image.photometricInterpretation().isEmpty()
                                    ? "MONOCHROME2"
                                    : image.photometricInterpretation().toLatin1().constData());
    if (image.format() != RasterImage::Rgb24) {
        putPixelData(dataset, image.constBits(), image.byteCount(), bits);
        return true;
    }
    // One sample per pixel as declared: the same grey weighting as toGray8,
    // (11 R + 16 G + 5 B) / 32, over every pixel.
    const qint64 count = image.isValid() ? qint64(image.width()) * image.height() : 0;
    QVector<uchar> grey(static_cast<int>(count));
    const uchar *rgb = image.constBits();
    // The weights add up to 32, so white stays 255 and the result fits a byte; pure red gives 2805
    // / 32 = 87, rounded down. Stepping 3 bytes per pixel relies on rows without padding.
    for (qint64 i = 0; i < count; ++i, rgb += 3)
        grey[int(i)] = uchar((11 * rgb[0] + 16 * rgb[1] + 5 * rgb[2]) / 32);
    putPixelData(dataset, grey.constData(), count, bits);
    return true;
}
