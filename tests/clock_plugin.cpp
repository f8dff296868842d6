// A plugin as a status bar loads one: the clock inside it, one loop clock started and ended
// per run, the whole unloaded again when the bar reloads its configuration.
#include <wakeup/clock.h>

namespace {

void ignore(void* /*context*/, const wakeup::Minute& /*minute*/) {}

}  // namespace

// Whether a loop clock started and ended, which also makes the zone's watch.
extern "C" __attribute__((visibility("default"))) int wakeup_test_plugin_run() {
    wakeup::LoopClock clock;
    if (clock.start(&ignore, nullptr)) {
        return 1;
    }
    clock.stop();
    return clock.dispatch() ? 1 : 0;
}
