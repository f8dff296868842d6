// wakeup: falls asleep, wakes at the next full minute of local time, and goes to work.
// Arguments are accepted and ignored.
#include "app/wakeup.h"

int main() {
    return wakeup::run_program();
}
