#include "app/wakeup.h"

#include <wakeup/clock.h>

#include <atomic>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/output.h"
#include "platform/platform.h"

namespace wakeup {
namespace {

// How often the main thread looks for the wake-up, and how long it stays after going to work.
constexpr int wait_poll_ms = 1000;
constexpr int final_pause_ms = 1000;

// Set while the program waits for its wake-up; cleared by wake_up on the clock's worker.
std::atomic<bool> sleeping{false};

// The errno value of the first message that could not be written; 0 while all could. Both
// threads write messages, so either may be first.
std::atomic<int> write_failure{0};

void count_failure(const std::error_code& error) {
    if (error) {
        int none = 0;
        write_failure.compare_exchange_strong(none, error.value());
    }
}

void say(std::string_view message) {
    count_failure(platform::write_out(message));
}

bool writes_failed() {
    return write_failure.load() != 0;
}

// The program's one form of diagnostic; returns the exit status that goes with it.
int fail(std::string_view what, const std::error_code& why) {
    platform::write_err(
        std::string("wakeup: ").append(what).append(": ").append(why.message()).append("\n"));
    return 1;
}

// Closes standard output, where a file system may report a write that it lost only now, and
// returns the exit status of the output as a whole.
int finish_output() {
    count_failure(platform::close_out());
    if (writes_failed()) {
        return fail("write error", {write_failure.load(), std::generic_category()});
    }
    return 0;
}

// The clock's callback, on its worker at the full minute. The program wakes once: a later
// call (the clock may call once more after stop, or again after a suspend) does nothing. The
// clock's one worker is the only caller, so the test and the clearing cannot interleave. The
// message goes out before the flag clears, so that it always comes ahead of "go to work...".
void wake_up() {
    if (!sleeping.load()) {
        return;
    }
    say("wake up!!!\n");
    sleeping.store(false);
}

}  // namespace

int run_program() {
    write_failure.store(0);
    Clock clock;
    clock.set_callback(wake_up);
    // Asleep and said so before the clock runs, so that no wake-up can come first.
    sleeping.store(true);
    say("zzz...\n");
    if (writes_failed()) {
        return finish_output();  // nobody would hear the wake-up
    }
    if (const std::error_code error = clock.start()) {
        return fail("cannot start the clock", error);
    }
    while (sleeping.load()) {
        platform::sleep_ms(wait_poll_ms);
    }
    clock.stop();
    say("go to work...\n");
    platform::sleep_ms(final_pause_ms);
    return finish_output();
}

}  // namespace wakeup
