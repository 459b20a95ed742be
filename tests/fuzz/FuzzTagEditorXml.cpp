// A tag editor document as XML text: parsed, shown as a tree, and turned
// back into a DICOM data set as a save would (the schema check aside, which
// needs the application's schema file).
#include "FuzzSupport.h"
#include "TagEditorFuzzWalk.h"

#include "DicomXmlDocument.h"
#include "DicomXmlSaver.h"

#include <dcmtk/dcmdata/dcmetinf.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::initialiseDcmtk();
    DicomXmlDocument document;
    setDicomXmlText(document,
                    QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)),
                    document.fileFormat());
    DomModel model(document.dom());
    walkTagEditorModel(model);

    DicomXmlSaver saver(document, {}, FuzzSupport::scratchFolder() + QStringLiteral("/never-written.dcm"));
    DcmFileFormat fileFormat;
    const QDomElement root = document.dom().documentElement();
    saver.convertMetaHeader(fileFormat.getMetaInfo(), root.firstChildElement());
    saver.convertItemContent(fileFormat.getDataset(), root.firstChildElement().nextSiblingElement());
    return 0;
}
