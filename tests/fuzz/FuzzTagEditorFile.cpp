// A DICOM file opened in the tag editor: loaded, rendered as XML, parsed,
// and shown as a tree.
#include "FuzzSupport.h"
#include "TagEditorFuzzWalk.h"

#include "DicomXmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::initialiseDcmtk();
    const QString path = FuzzSupport::writeInput(QStringLiteral("tags.dcm"), data, size);
    DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
    if (!document.ok())
        return 0;
    DomModel model(document.dom());
    walkTagEditorModel(model);
    reencodeDicomXmlDocument(document, QStringLiteral("utf-8"));
    return 0;
}
