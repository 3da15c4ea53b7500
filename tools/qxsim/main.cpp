// qxsim: runs the update tool on a simulated device folder, and makes such folders.
#include "CommandLine.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return qxsim::Main(std::vector<std::string>(argv, argv + argc));
}
