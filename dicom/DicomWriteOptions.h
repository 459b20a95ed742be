#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcxfer.h>

// How a dataset is written back to a file: the transfer syntax (unknown keeps
// the dataset's own) and the length encoding of sequences and items.
struct DicomWriteOptions
{
    E_TransferSyntax transferSyntax = EXS_Unknown;
    E_EncodingType encodingType = EET_UndefinedLength;
};
