#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>

#include <QString>

#include <cerrno>

// The refusals of a save, one code per cause. The text names the step that
// failed and, after a colon, what the system said of the call that failed.
namespace SaveFailure {

enum Code : unsigned short {
    kNotWritable = 1001,
    kCannotReplace = 1002,
    kNoTemporary = 1003,
    kNoSpace = 1004,
    kReplacedMeanwhile = 1005,
    kWriteFailed = 1006,
    kBeingSaved = 1007,
};

inline OFCondition failure(Code code, const QString &text)
{
    return OFCondition(OFM_dcmdata, code, OF_error, text.toUtf8().constData());
}

// `error` is the errno of the failing call: a full disk or quota is its own
// cause whichever step met it.
inline OFCondition failure(Code code, const QString &text, int error)
{
    return failure(error == ENOSPC || error == EDQUOT ? kNoSpace : code,
                   text + QStringLiteral(": ") + qt_error_string(error));
}

} // namespace SaveFailure
