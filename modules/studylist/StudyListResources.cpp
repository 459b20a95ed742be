#include "StudyListResources.h"

#include <QtGlobal>

#include <mutex>

// Outside any namespace, as the resource initialiser requires.
static void registerStudyListResources()
{
    Q_INIT_RESOURCE(StudyListViewerModule);
}

void ensureStudyListResources()
{
    static std::once_flag once;
    std::call_once(once, registerStudyListResources);
}
