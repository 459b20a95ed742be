#include "ApplicationMain.h"
#include "CrashDumpHandler.h"

int main(int argc, char *argv[])
{
    // A crash message is this binary started again with a private argument.
    if (CrashDumpHandler::isMessageMode(argc, argv))
        return CrashDumpHandler::runMessageMode(argc, argv);
    CrashDumpHandler::install();
    return applicationMain(argc, argv);
}
