// The platform layer on Windows: its clocks, threads and timers.
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/platform.h"

static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "wakeup needs a 64-bit time_t");

// Windows 10 1803's, which older headers (mingw-w64 before 10) do not name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#ifndef CREATE_WAITABLE_TIMER_MANUAL_RESET
#define CREATE_WAITABLE_TIMER_MANUAL_RESET 0x00000001
#endif

namespace wakeup::platform {

// A timer for the wall-clock sleeps and the periods, and an event that the wake sets for good;
// for a sleeper that follows the zone, the zone's key and an event that a change of it sets.
// An alarm's handle is its timer.
struct Sleeper {
    HANDLE timer = nullptr;
    HANDLE woken = nullptr;
    int period_ms = 0;  // the period the timer is set with, if any: the sleeper's own
    HKEY zone_key = nullptr;
    HANDLE zone_changed = nullptr;
    bool alarm = false;
};

struct Thread {
    HANDLE handle = nullptr;
    ThreadRoutine routine = nullptr;
    void* argument = nullptr;
};

namespace {

// 100 ns ticks since 1601-01-01, 11644473600 s before 1970.
constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_per_ms = 10'000;
constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;

// The wall clock in ticks, as precisely as the system keeps it: its plain reading moves only
// every 15.6 ms or so, long enough for polls that keep their place in the second to read each
// second late.
std::int64_t ticks_now() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32U) |
                                     now.dwLowDateTime);
}

// Windows 8's, which older headers do not name: the notice outlives the thread that asked.
#ifndef REG_NOTIFY_THREAD_AGNOSTIC
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L
#endif

// Asks for the next change of the zone's setting, which sets `zone_changed`; false if not.
bool notice_zone_change(const Sleeper& sleeper) {
    return RegNotifyChangeKeyValue(sleeper.zone_key, FALSE,
                                   REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_THREAD_AGNOSTIC,
                                   sleeper.zone_changed, TRUE) == ERROR_SUCCESS;
}

// Makes `sleeper` follow the zone's setting, where the system lets it: otherwise the caller sees
// a change at its next look.
void follow_zone(Sleeper& sleeper) {
    if (std::getenv("TZ") != nullptr ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", 0, KEY_NOTIFY,
                      &sleeper.zone_key) != ERROR_SUCCESS) {
        sleeper.zone_key = nullptr;
        return;
    }
    sleeper.zone_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (sleeper.zone_changed == nullptr || !notice_zone_change(sleeper)) {
        if (sleeper.zone_changed != nullptr) {
            CloseHandle(sleeper.zone_changed);
        }
        RegCloseKey(sleeper.zone_key);
        sleeper.zone_key = nullptr;
        sleeper.zone_changed = nullptr;
    }
}

bool woken(const Sleeper& sleeper) {
    return WaitForSingleObject(sleeper.woken, 0) == WAIT_OBJECT_0;
}

// Sets the timer to be due in `milliseconds` of elapsed time (at least one): relative, so that a
// wall clock set meanwhile neither stretches nor shortens it.
bool set_after(const Sleeper& sleeper, std::int64_t milliseconds) {
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<std::int64_t>(milliseconds, 1) * ticks_per_ms;
    return SetWaitableTimer(sleeper.timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

unsigned __stdcall run_thread(void* thread) {
    const Thread& self = *static_cast<const Thread*>(thread);
    self.routine(self.argument);
    return 0;
}

}  // namespace

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::int64_t calendar_time() {
    return ticks_now() / ticks_per_second - seconds_from_1601_to_1970;
}

namespace {

// The C runtime's zone is a few globals that _tzset rewrites in place, and a conversion in
// another thread meanwhile reads them half written (1 in 20, under Wine, with 8 threads): so
// every clock's reading and conversion take turns.
std::mutex zone_lock;

}  // namespace

// The C runtime reads the zone at its first conversion, and again only at _tzset.
void refresh_zone() {
    const std::lock_guard lock(zone_lock);
    _tzset();
}

bool to_local_time(std::int64_t time, std::tm& local) {
    const auto t = static_cast<std::time_t>(time);
    std::tm result{};
    // Into the caller's buffer: plain localtime() hands out a static one that another thread
    // may be overwriting.
    const std::lock_guard lock(zone_lock);
    if (localtime_s(&result, &t) != 0) {
        return false;
    }
    local = result;
    return true;
}

std::error_code start_thread(Thread*& thread, ThreadRoutine routine, void* argument,
                             std::size_t stack_bytes) {
    std::unique_ptr<Thread> made;
    try {
        made = std::make_unique<Thread>(Thread{nullptr, routine, argument});
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    // The C runtime's own start, so that the thread may use all of it; the stack size is what
    // the thread reserves.
    const std::uintptr_t handle =
        _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_thread, made.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        return {errno, std::generic_category()};
    }
    made->handle = reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
    thread = made.release();
    return {};
}

void join_thread(Thread* thread) {
    const std::unique_ptr<Thread> ended(thread);
    WaitForSingleObject(ended->handle, INFINITE);
    CloseHandle(ended->handle);
}

// By SetThreadDescription, where the system has it (Windows 10 1607 on): looked up, so that the
// program still starts on an older one.
void name_this_thread(const char* name) {
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how Windows hands it out
    const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (describe == nullptr) {
        return;
    }
    std::wstring wide;
    for (const char* c = name; *c != '\0'; ++c) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));  // ASCII names
    }
    describe(GetCurrentThread(), wide.c_str());
}

namespace {

// A sleeper, its timer a synchronization timer (which the wait that sees it resets), or one
// that stays signalled until it is set again (`manual_reset`).
std::error_code open_sleeper(Sleeper*& sleeper, bool follows_zone, bool manual_reset) {
    std::unique_ptr<Sleeper> made;
    try {
        made = std::make_unique<Sleeper>();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    // A high-resolution timer ends on time, not up to a tick of 15.6 ms late; where the system
    // has none, a plain one.
    const DWORD reset = manual_reset ? CREATE_WAITABLE_TIMER_MANUAL_RESET : 0;
    made->timer = CreateWaitableTimerExW(
        nullptr, nullptr, reset | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (made->timer == nullptr) {
        made->timer = CreateWaitableTimerExW(nullptr, nullptr, reset, TIMER_ALL_ACCESS);
    }
    made->woken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (made->timer == nullptr || made->woken == nullptr) {
        const DWORD error = GetLastError();
        close_sleeper(made.release());
        return {static_cast<int>(error), std::system_category()};
    }
    if (follows_zone) {
        follow_zone(*made);
    }
    sleeper = made.release();
    return {};
}

}  // namespace

std::error_code open_sleeper(Sleeper*& sleeper, bool follows_zone) {
    return open_sleeper(sleeper, follows_zone, false);
}

void close_sleeper(Sleeper* sleeper) {
    const std::unique_ptr<Sleeper> closed(sleeper);
    if (closed->timer != nullptr) {
        CloseHandle(closed->timer);
    }
    if (closed->woken != nullptr) {
        CloseHandle(closed->woken);
    }
    if (closed->zone_key != nullptr) {
        RegCloseKey(closed->zone_key);
        CloseHandle(closed->zone_changed);
    }
}

// Ends a period the timer is set with, whose ticks would end a later sleep.
void end_period(Sleeper& sleeper) {
    if (sleeper.period_ms != 0) {
        CancelWaitableTimer(sleeper.timer);
        sleeper.period_ms = 0;
    }
}

// Until the deadline of elapsed time: a wait's timeout may end a fraction of a tick early.
void sleep_ms(Sleeper& sleeper, int milliseconds) {
    end_period(sleeper);
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0 ||
            WaitForSingleObject(sleeper.woken, static_cast<DWORD>(left)) == WAIT_OBJECT_0) {
            return;
        }
    }
}

// An absolute timer follows the wall clock set forward. Set back, it would wait for the old
// time again; so the wait also ends when the elapsed time that the timer had to go has passed,
// and the caller, looking at the time, finds it earlier than it should be and sleeps anew.
void sleep_until(Sleeper& sleeper, std::int64_t time) {
    end_period(sleeper);
    const std::int64_t due_ticks = (time + seconds_from_1601_to_1970) * ticks_per_second;
    LARGE_INTEGER due{};
    due.QuadPart = due_ticks;  // positive: an absolute time
    if (SetWaitableTimer(sleeper.timer, &due, 0, nullptr, nullptr, FALSE) == 0) {
        sleep_ms(sleeper, 1000);  // the caller looks at the time, and sleeps again
        return;
    }
    const std::int64_t left_ms =
        std::max<std::int64_t>((due_ticks - ticks_now()) / ticks_per_ms, 0);
    constexpr std::int64_t longest_ms = 0x7FFF'FFFF;
    // NOLINTNEXTLINE(*-avoid-c-arrays)
    const HANDLE any[] = {sleeper.woken, sleeper.timer, sleeper.zone_changed};
    const DWORD count = sleeper.zone_changed != nullptr ? 3 : 2;
    const DWORD ended = WaitForMultipleObjects(
        count, any, FALSE, static_cast<DWORD>(std::min(left_ms + 1, longest_ms)));
    CancelWaitableTimer(sleeper.timer);
    if (ended == WAIT_OBJECT_0 + 2 && !notice_zone_change(sleeper)) {
        RegCloseKey(sleeper.zone_key);  // no more notices: the caller's looks see a change
        CloseHandle(sleeper.zone_changed);
        sleeper.zone_key = nullptr;
        sleeper.zone_changed = nullptr;
    }
}

// A periodic timer, relative and so of elapsed time, set once; each later sleep is one wait. It
// resets as the wait ends, and a tick that passed meanwhile ends the next wait at once.
void sleep_each(Sleeper& sleeper, int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    if (sleeper.period_ms != milliseconds) {
        LARGE_INTEGER due{};
        due.QuadPart = -std::int64_t{milliseconds} * ticks_per_ms;  // negative: relative
        if (SetWaitableTimer(sleeper.timer, &due, milliseconds, nullptr, nullptr, FALSE) == 0) {
            sleep_ms(sleeper, milliseconds);
            return;
        }
        sleeper.period_ms = milliseconds;
    }
    const HANDLE either[] = {sleeper.woken, sleeper.timer};  // NOLINT(*-avoid-c-arrays)
    WaitForMultipleObjects(2, either, FALSE, INFINITE);
}

void wake_for_good(Sleeper& sleeper) {
    SetEvent(sleeper.woken);
    if (sleeper.alarm) {
        set_after(sleeper, 0);  // the handle the loop waits on
    }
}

// A timer that stays signalled until dispatch clears it, as a descriptor stays ready on Linux:
// a loop that only looks (a wait of no time) leaves it for its next wait. Windows gives no
// handle that a set clock or a changed zone makes ready besides the timer: the loop's next
// look sees them.
std::error_code open_alarm(Sleeper*& alarm, Handle& handle) {
    Sleeper* made = nullptr;
    if (const std::error_code error = open_sleeper(made, true, true)) {
        return error;
    }
    made->alarm = true;
    handle = made->timer;
    alarm = made;
    return {};
}

namespace {

// Sets the alarm's timer, unless it is woken; a wake between the check and the setting, whose
// own setting this one may have replaced, is set again.
void set_alarm_after(const Sleeper& alarm, std::int64_t milliseconds) {
    if (!woken(alarm)) {
        set_after(alarm, milliseconds);
        if (woken(alarm)) {
            set_after(alarm, 0);
        }
    }
}

}  // namespace

// Relative: an absolute timer set back by an hour would make an hour without calls.
// cppcheck-suppress constParameter ; the platform's signature, which others' alarms change
void alarm_until(Sleeper& alarm, std::int64_t time) {
    const std::int64_t due_ticks = (time + seconds_from_1601_to_1970) * ticks_per_second;
    const std::int64_t left_ticks = due_ticks - ticks_now();
    set_alarm_after(alarm, (left_ticks + ticks_per_ms - 1) / ticks_per_ms);
}

// cppcheck-suppress constParameter ; the platform's signature
void alarm_after(Sleeper& alarm, int milliseconds) {
    set_alarm_after(alarm, milliseconds);
}

// Setting a timer unsignals it, and cancelling it then leaves it so until the next alarm.
// cppcheck-suppress constParameter ; the platform's signature
void clear_alarm(Sleeper& alarm) {
    if (set_after(alarm, std::numeric_limits<std::int32_t>::max())) {
        CancelWaitableTimer(alarm.timer);
    }
}

}  // namespace wakeup::platform
