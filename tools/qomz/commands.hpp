// The subcommands main dispatches to (qomz checksum, qomz bench): each takes
// the arguments after its name and returns the process exit status.
#pragma once

namespace qomz {

int checksumCommand(int argc, char** argv);
int benchCommand(int argc, char** argv);

}  // namespace qomz
