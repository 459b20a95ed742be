#include "StackBoundedInputStream.h"

namespace StackBound {

OFCondition exceededCondition()
{
    return makeOFCondition(OFM_dcmdata, 1003, OF_error, "Sequences nested too deeply to read");
}

OFCondition overBudgetCondition()
{
    return makeOFCondition(OFM_dcmdata, 1004, OF_error, "Dataset expands past what its header may take");
}

// Not inlined, so its frame lies below every caller's.
__attribute__((noinline)) std::uintptr_t position()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

} // namespace StackBound
