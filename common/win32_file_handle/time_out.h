#pragma once

#include <boost/chrono/duration.hpp>
#include <boost/optional/optional.hpp>

namespace win32_file {

// How long one step (an open, a reopen, a lock) may wait out refusals, counted from
// the step's own start: empty waits without limit, 0 ms gives up at the first refusal.
typedef boost::optional<boost::chrono::milliseconds> time_out;

}  // namespace win32_file
