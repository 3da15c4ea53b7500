// The qxpkg program: its command line and its commands.
#pragma once

namespace qxpkg {

// Runs the command that the words of the command line name; returns the exit code.
int Main(int argc, char** argv);

} // namespace qxpkg
