/* The cost of starting any dynamically linked process at all, under the same launcher. */
#include <stdio.h>

int main(void) {
    puts("minimal");
    return 0;
}
