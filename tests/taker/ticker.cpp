// ticker: prints the next three full minutes through the ticks library.
#include "ticks.h"

int main() {
    return ticks::print_minutes(3);
}
