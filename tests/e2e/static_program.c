// SPDX-License-Identifier: LGPL-2.1-or-later
/* A statically linked program: LD_PRELOAD means nothing to it, so umockdev cannot reach it. */
#include <stdio.h>

int main(void) {
    puts("the static program ran");
    return 0;
}
