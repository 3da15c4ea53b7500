// qxpkg: builds the update packages of the QX-TM5 and inspects them.
#include "tools/qxpkg/Commands.h"

int main(int argc, char** argv) {
    return qxpkg::Main(argc, argv);
}
