#pragma once
// An awaited operation that did not complete in time (not an HTTP time-out: those are
// HttpException with a time-out failure type).
#include "ondrel_core/utils/errors.h"

namespace ondrel {

class TimeoutException : public Exception {
public:
    using Exception::Exception;
};

} // namespace ondrel
