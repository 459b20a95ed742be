// A tag editor document as XML text: parsed, paired with a loaded file,
// shown as a tree.
#include "FuzzSupport.h"
#include "TagEditorFuzzWalk.h"

#include "DicomXmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::initialiseDcmtk();
    DicomXmlDocument document;
    setDicomXmlText(document,
                    QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)),
                    document.fileFormat());
    DomModel model(document.dom());
    walkTagEditorModel(model);
    return 0;
}
