// SPDX-License-Identifier: LGPL-2.1-or-later
#include <clocale>

#include "run_flow.h"

int main(int argc, char** argv) {
    // The operator's language for the parser's messages and help, but numbers on the wire and
    // in measurements always use a decimal point.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    return prt::run(argc, argv);
}
