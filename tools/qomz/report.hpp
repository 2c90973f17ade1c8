// Messages on standard error and the exit status they add up to, in gzip's
// terms: 0 success, 1 error, 2 warning (an error is never lowered to a warning).
#pragma once

#include <string>

namespace qomz {

// The name messages start with: the base name the program was run under.
void setProgramName(const char* argv0);
const std::string& programName();

// Error: always shown, exit status 1.
void complain(const std::string& msg);
// Warning: hidden by -q, exit status 2 unless an error came first.
void warn(const std::string& msg, bool quiet);
// An error already reported elsewhere, or one that -q keeps silent.
void setError();
void setWarning();
int exitStatus();

// Flushes standard output; a failed write there (a full disk, a closed pipe)
// is an error like any other. Returns the final exit status.
int finishOutput();

}  // namespace qomz
