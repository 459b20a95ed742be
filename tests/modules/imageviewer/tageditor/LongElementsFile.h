#pragma once

#include "../../../dicom/SyntheticDicom.h"

#include <QByteArray>

// A file of long elements: a Referenced Image Sequence of `items` items,
// item n naming the instance "1.2.826.0.1.3680043.10.996.n", then Pixel
// Data of `fragments` fragments after its offset table (none for 0).
inline QByteArray longElementsFile(int items, int fragments)
{
    using namespace SyntheticDicom;
    QByteArray content;
    for (int i = 0; i < items; ++i)
        content += item(element(0x0008, 0x1155, "UI", "1.2.826.0.1.3680043.10.996." + QByteArray::number(i)));
    QByteArray dataset = element(0x0008, 0x1140, "SQ", content);
    if (fragments > 0)
        dataset += encapsulatedPixelDataOfItems(item(QByteArray("\xff\xd8", 2)).repeated(fragments));
    return part10("1.2.840.10008.1.2.4.50", dataset);
}
