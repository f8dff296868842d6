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
#include <optional>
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

// A timer and an event that the wake sets for good; for an alarm that follows the zone, the
// zone's key and an event that a change of it sets. A loop's handle is its timer, which stays
// signalled until clear_alarm; a thread's wait sees and resets its own.
struct Alarm {
    HANDLE timer = nullptr;
    HANDLE woken = nullptr;
    int period_ms = 0;  // the period the timer is set with, if any: the alarm's own
    HKEY zone_key = nullptr;
    HANDLE zone_changed = nullptr;
    bool for_loop = false;
    // Until a wall time, a thread's wait also ends when the elapsed time left then has passed:
    // the wall clock set back, the absolute timer would wait for the old time again.
    std::optional<std::chrono::steady_clock::time_point> give_up;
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
bool notice_zone_change(const Alarm& alarm) {
    return RegNotifyChangeKeyValue(alarm.zone_key, FALSE,
                                   REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_THREAD_AGNOSTIC,
                                   alarm.zone_changed, TRUE) == ERROR_SUCCESS;
}

// Makes `alarm` follow the zone's setting, where the system lets it: otherwise the caller sees
// a change at its next look.
void follow_zone(Alarm& alarm) {
    if (std::getenv("TZ") != nullptr ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", 0, KEY_NOTIFY,
                      &alarm.zone_key) != ERROR_SUCCESS) {
        alarm.zone_key = nullptr;
        return;
    }
    alarm.zone_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (alarm.zone_changed == nullptr || !notice_zone_change(alarm)) {
        if (alarm.zone_changed != nullptr) {
            CloseHandle(alarm.zone_changed);
        }
        RegCloseKey(alarm.zone_key);
        alarm.zone_key = nullptr;
        alarm.zone_changed = nullptr;
    }
}

bool woken(const Alarm& alarm) {
    return WaitForSingleObject(alarm.woken, 0) == WAIT_OBJECT_0;
}

// Sets the timer to be due in `milliseconds` of elapsed time (at least one): relative, so that a
// wall clock set meanwhile neither stretches nor shortens it.
bool set_after(const Alarm& alarm, std::int64_t milliseconds) {
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<std::int64_t>(milliseconds, 1) * ticks_per_ms;
    return SetWaitableTimer(alarm.timer, &due, 0, nullptr, nullptr, FALSE) != 0;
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

std::error_code open_alarm(Alarm*& alarm, bool follows_zone, Handle* handle) {
    std::unique_ptr<Alarm> made;
    try {
        made = std::make_unique<Alarm>();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    // A high-resolution timer ends on time, not up to a tick of 15.6 ms late; where the system
    // has none, a plain one. A loop's stays signalled until it is set again, as a descriptor
    // stays ready on Linux: a loop that only looks (a wait of no time) leaves it for its next
    // wait.
    made->for_loop = handle != nullptr;
    const DWORD reset = made->for_loop ? CREATE_WAITABLE_TIMER_MANUAL_RESET : 0;
    made->timer = CreateWaitableTimerExW(
        nullptr, nullptr, reset | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (made->timer == nullptr) {
        made->timer = CreateWaitableTimerExW(nullptr, nullptr, reset, TIMER_ALL_ACCESS);
    }
    made->woken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (made->timer == nullptr || made->woken == nullptr) {
        const DWORD error = GetLastError();
        close_alarm(made.release());
        return {static_cast<int>(error), std::system_category()};
    }
    if (follows_zone) {
        follow_zone(*made);
    }
    if (handle != nullptr) {
        *handle = made->timer;
    }
    alarm = made.release();
    return {};
}

void close_alarm(Alarm* alarm) {
    const std::unique_ptr<Alarm> closed(alarm);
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

namespace {

// Sets a loop's timer, unless it is woken; a wake between the check and the setting, whose own
// setting this one may have replaced, is set again. A thread's wait sees the wake's event.
void set_alarm_after(Alarm& alarm, std::int64_t milliseconds) {
    alarm.period_ms = 0;
    alarm.give_up.reset();
    if (!alarm.for_loop) {
        set_after(alarm, milliseconds);
    } else if (!woken(alarm)) {
        set_after(alarm, milliseconds);
        if (woken(alarm)) {
            set_after(alarm, 0);
        }
    }
}

}  // namespace

// A thread's: an absolute timer, which follows the wall clock set forward, and the elapsed time
// left, which ends its wait when the clock was set back. A loop's: relative, as an absolute timer
// set back by an hour would make an hour without calls.
void alarm_until(Alarm& alarm, std::int64_t time) {
    const std::int64_t due_ticks = (time + seconds_from_1601_to_1970) * ticks_per_second;
    const std::int64_t left_ms =
        std::max<std::int64_t>((due_ticks - ticks_now() + ticks_per_ms - 1) / ticks_per_ms, 0);
    if (alarm.for_loop) {
        set_alarm_after(alarm, left_ms);
        return;
    }
    alarm.period_ms = 0;
    LARGE_INTEGER due{};
    due.QuadPart = due_ticks;  // positive: an absolute time
    if (SetWaitableTimer(alarm.timer, &due, 0, nullptr, nullptr, FALSE) == 0) {
        set_alarm_after(alarm, 1000);  // the caller looks at the time, and sets it again
        return;
    }
    alarm.give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(left_ms + 1);
}

void alarm_after(Alarm& alarm, int milliseconds) {
    set_alarm_after(alarm, milliseconds);
}

// A periodic timer, relative and so of elapsed time, set once; a thread's wait resets it as it
// ends, and a tick that passed meanwhile ends the next wait at once. For a thread's alarm: a
// loop's timer stays signalled, and its clearing would end the period.
void alarm_each(Alarm& alarm, int milliseconds) {
    if (milliseconds <= 0 || alarm.period_ms == milliseconds) {
        return;
    }
    alarm.give_up.reset();
    LARGE_INTEGER due{};
    due.QuadPart = -std::int64_t{milliseconds} * ticks_per_ms;  // negative: relative
    if (SetWaitableTimer(alarm.timer, &due, milliseconds, nullptr, nullptr, FALSE) == 0) {
        set_alarm_after(alarm, milliseconds);
        return;
    }
    alarm.period_ms = milliseconds;
}

void wait_alarm(Alarm& alarm) {
    // NOLINTNEXTLINE(*-avoid-c-arrays)
    const HANDLE any[] = {alarm.woken, alarm.timer, alarm.zone_changed};
    const DWORD count = alarm.zone_changed != nullptr ? 3 : 2;
    for (;;) {
        DWORD timeout = INFINITE;
        if (alarm.give_up) {
            using namespace std::chrono;
            const auto left = ceil<milliseconds>(*alarm.give_up - steady_clock::now()).count();
            constexpr std::int64_t longest_ms = 0x7FFF'FFFF;
            timeout = static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, longest_ms));
        }
        const DWORD ended = WaitForMultipleObjects(count, any, FALSE, timeout);
        if (ended == WAIT_TIMEOUT && alarm.give_up &&
            std::chrono::steady_clock::now() < *alarm.give_up) {
            continue;  // a wait's timeout may end a fraction of a tick early
        }
        if (ended == WAIT_OBJECT_0 + 2 && !notice_zone_change(alarm)) {
            RegCloseKey(alarm.zone_key);  // no more notices: the caller's looks see a change
            CloseHandle(alarm.zone_changed);
            alarm.zone_key = nullptr;
            alarm.zone_changed = nullptr;
        }
        return;
    }
}

void wake_for_good(Alarm& alarm) {
    SetEvent(alarm.woken);
    if (alarm.for_loop) {
        set_after(alarm, 0);  // the handle the loop waits on
    }
}

// A loop's: setting a timer unsignals it, and cancelling it then leaves it so until the next
// alarm. A thread's: its wait reset the timer; one that a wake, a set clock or the zone ended
// first is cancelled, so that it ends no later wait; a period goes on.
void clear_alarm(Alarm& alarm) {
    if (alarm.for_loop) {
        if (set_after(alarm, std::numeric_limits<std::int32_t>::max())) {
            CancelWaitableTimer(alarm.timer);
        }
    } else if (alarm.period_ms == 0) {
        CancelWaitableTimer(alarm.timer);
    }
}

}  // namespace wakeup::platform
