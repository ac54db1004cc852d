#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Reads the stream from its current position to its end and appends its lines,
// without line ends, to the list. CR LF, lone CR and lone LF each end a line; the
// last line counts without a line end. The end of the input is no failure, whatever
// the stream's exception mask; the stream's state is left as it was. A read error of
// the stream sets its bad bit and throws (the stream's own exception when its mask
// asks for one, else std::ios_base::failure) and leaves the list as it was: part of a
// file is never taken for the whole.
void readLines(std::istream& in, std::vector<std::string>& lines);

// Writes every line followed by CR LF (line breaks inside a line become CR LF too)
// at the stream's current position and flushes it. Throws when any byte fails to
// reach the stream's device, including the last ones pushed out while the filter
// chain closes, so that a caller never goes on to truncate after a failed write.
void writeLines(std::ostream& out, const std::vector<std::string>& lines);
