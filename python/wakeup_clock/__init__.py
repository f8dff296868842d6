"""A call at each start of a period of local time: a second, minutes, hours or a day.

The clock follows the system's zone and wall clock however they change, as wakeup's clock does
for C++ and C; this package takes its C interface through ctypes. Three forms:

- ``each(period)``, an asynchronous iterator of starts on asyncio's running loop, which waits on
  the clock's descriptor (``loop.add_reader``): no thread;
- ``LoopClock``, for any other loop (GLib, selectors): wait on ``fileno()``, call ``dispatch()``;
- ``Clock``, which calls its handler from a thread of its own.

A period is a number of seconds: ``SECOND``, ``minutes(n)`` for n that divides an hour,
``hours(n)`` for n that divides a day, or ``DAY``, which begins at local midnight. Any other is
refused with a ``ValueError``; the system's errors are ``OSError``s with their errno.
"""

from __future__ import annotations

import asyncio
import ctypes
import datetime
import enum
import os
import sys
from dataclasses import dataclass
from typing import AsyncIterator, Callable, Optional

__all__ = [
    "SECOND",
    "DAY",
    "minutes",
    "hours",
    "Why",
    "Start",
    "Clock",
    "LoopClock",
    "each",
    "ClockError",
]

SECOND = 1
DAY = 86_400


def minutes(count: int) -> int:
    """A period of ``count`` minutes, which must divide an hour."""
    return count * 60


def hours(count: int) -> int:
    """A period of ``count`` hours, which must divide a day."""
    return count * 3600


class Why(enum.IntEnum):
    """Why a start is told: a period began, or local time moved to another period's start."""

    PERIOD_BEGAN = 0
    CLOCK_SET = 1
    ZONE_CHANGED = 2


_ERROR_RUNNING = 1
_ERROR_STOPPED = 2
_ERROR_PERIOD = 3


class ClockError(RuntimeError):
    """The clock's own refusal: it runs already, or it has stopped (a clock runs once)."""


class _CStart(ctypes.Structure):
    _fields_ = [
        ("time", ctypes.c_int64),
        ("year", ctypes.c_int32),
        ("month", ctypes.c_int32),
        ("day", ctypes.c_int32),
        ("hour", ctypes.c_int32),
        ("minute", ctypes.c_int32),
        ("second", ctypes.c_int32),
        ("weekday", ctypes.c_int32),
        ("day_of_year", ctypes.c_int32),
        ("summer_time", ctypes.c_int32),
        ("utc_offset", ctypes.c_int32),
        ("why", ctypes.c_int32),
        ("zone", ctypes.c_char * 16),
    ]


@dataclass(frozen=True)
class Start:
    """The start of a period of local time.

    ``time`` is its calendar time (seconds since 1970 UTC), which tells apart a start that local
    time reads twice; ``datetime`` its local time, with the zone's offset as its ``tzinfo``;
    ``second`` is 60 in a leap second, which ``datetime`` cannot hold and reads as 59.
    """

    time: int
    datetime: datetime.datetime
    second: int
    summer_time: Optional[bool]
    zone: str
    why: Why


def _start_of(told: _CStart) -> Start:
    zone = told.zone.decode("ascii", "replace")
    offset = datetime.timedelta(seconds=told.utc_offset)
    tzinfo = datetime.timezone(offset, zone) if zone else datetime.timezone(offset)
    local = datetime.datetime(
        told.year, told.month, told.day, told.hour, told.minute, min(told.second, 59),
        tzinfo=tzinfo,
    )
    summer = None if told.summer_time < 0 else told.summer_time == 1
    return Start(told.time, local, told.second, summer, zone, Why(told.why))


_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_CStart))
_HANDLE = ctypes.c_void_p if sys.platform == "win32" else ctypes.c_int


def _load() -> ctypes.CDLL:
    """The clock's library: WAKEUP_CLOCK_LIBRARY's, the DLL beside this package, or the system's."""
    named = os.environ.get("WAKEUP_CLOCK_LIBRARY")
    if named:
        return ctypes.CDLL(named)
    if sys.platform == "win32":
        return ctypes.CDLL(os.path.join(os.path.dirname(__file__), "libwakeup-clock.dll"))
    return ctypes.CDLL("libwakeup-clock.so.1")


_lib = _load()


def _declare(name: str, result: object, *arguments: object) -> None:
    function = getattr(_lib, name)
    function.restype = result
    function.argtypes = list(arguments)


_declare("wakeup_error_message", ctypes.c_char_p, ctypes.c_int)
_declare("wakeup_clock_new", ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.c_int64,
         ctypes.c_int)
_declare("wakeup_clock_free", None, ctypes.c_void_p)
_declare("wakeup_clock_set_handler", ctypes.c_int, ctypes.c_void_p, _HANDLER, ctypes.c_void_p)
_declare("wakeup_clock_start", ctypes.c_int, ctypes.c_void_p)
_declare("wakeup_clock_stop", None, ctypes.c_void_p)
_declare("wakeup_clock_now", ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_CStart))
_declare("wakeup_loop_clock_new", ctypes.c_int, ctypes.POINTER(ctypes.c_void_p))
_declare("wakeup_loop_clock_free", None, ctypes.c_void_p)
_declare("wakeup_loop_clock_start", ctypes.c_int, ctypes.c_void_p, ctypes.c_int64, _HANDLER,
         ctypes.c_void_p, ctypes.c_int)
_declare("wakeup_loop_clock_handle", _HANDLE, ctypes.c_void_p)
_declare("wakeup_loop_clock_dispatch", ctypes.c_int, ctypes.c_void_p)
_declare("wakeup_loop_clock_stop", None, ctypes.c_void_p)
_declare("wakeup_loop_clock_now", ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_CStart))


def _check(error: int) -> None:
    """Raises what ``error`` says, if anything."""
    if error == 0:
        return
    message = (_lib.wakeup_error_message(error) or b"").decode("utf-8", "replace")
    if error == _ERROR_PERIOD:
        raise ValueError(message)
    if error in (_ERROR_RUNNING, _ERROR_STOPPED):
        raise ClockError(message)
    if error < 0:
        raise OSError(-error, message)
    raise RuntimeError(message)


def _calls(also_when_moved: bool) -> int:
    return 1 if also_when_moved else 0


Handler = Callable[[Start], None]


class Clock:
    """A clock that calls ``handler`` at each start of ``period`` from a thread of its own.

    With ``also_when_moved``, it also calls at once when a set wall clock or a changed zone moves
    local time to another period's start. The handler must not raise; what it raises is printed
    and lost. ``close()`` (or leaving a ``with`` block) stops the clock and waits for its thread.
    """

    def __init__(self, period: int, handler: Handler, also_when_moved: bool = False) -> None:
        self._clock = ctypes.c_void_p()
        _check(_lib.wakeup_clock_new(ctypes.byref(self._clock), period,
                                     _calls(also_when_moved)))
        self._handler = _HANDLER(lambda _context, told: handler(_start_of(told.contents)))
        _check(_lib.wakeup_clock_set_handler(self._clock, self._handler, None))

    def start(self) -> None:
        """Takes the first reading and starts the thread."""
        _check(_lib.wakeup_clock_start(self._clock))

    def stop(self) -> None:
        """Stops the clock, at once: a call in progress finishes, and no other begins."""
        if self._clock:
            _lib.wakeup_clock_stop(self._clock)

    def now(self) -> Start:
        """The start of the period that local time is in now."""
        told = _CStart()
        _check(_lib.wakeup_clock_now(self._clock, ctypes.byref(told)))
        return _start_of(told)

    def close(self) -> None:
        """Stops the clock, waits for its thread and frees it."""
        if self._clock:
            _lib.wakeup_clock_free(self._clock)
            self._clock = ctypes.c_void_p()

    def __enter__(self) -> Clock:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


class LoopClock:
    """A clock for a loop of the taker's own, with no thread: wait for ``fileno()`` to be
    readable (a descriptor on Linux; a HANDLE on Windows), then call ``dispatch()``, which calls
    the handler there, on the loop's thread."""

    def __init__(self) -> None:
        self._clock = ctypes.c_void_p()
        self._handler: Optional[object] = None  # the callback, kept while the clock may call it
        _check(_lib.wakeup_loop_clock_new(ctypes.byref(self._clock)))

    def start(self, period: int, handler: Handler, also_when_moved: bool = False) -> None:
        """Takes the first reading and opens the handle; ``handler`` is called from dispatch."""
        callback = _HANDLER(lambda _context, told: handler(_start_of(told.contents)))
        _check(_lib.wakeup_loop_clock_start(self._clock, period, callback, None,
                                            _calls(also_when_moved)))
        self._handler = callback

    def fileno(self) -> int:
        """The handle to wait on, once started."""
        handle = _lib.wakeup_loop_clock_handle(self._clock)
        return int(handle or 0) if sys.platform == "win32" else int(handle)

    def dispatch(self) -> bool:
        """Looks at the time and calls the handler if a period began; whether the clock runs."""
        return bool(_lib.wakeup_loop_clock_dispatch(self._clock))

    def stop(self) -> None:
        """Stops the clock; the next dispatch says so. From any thread, or a signal handler."""
        if self._clock:
            _lib.wakeup_loop_clock_stop(self._clock)

    def now(self) -> Start:
        """The start of the period that local time is in now (the minute's before start)."""
        told = _CStart()
        _check(_lib.wakeup_loop_clock_now(self._clock, ctypes.byref(told)))
        return _start_of(told)

    def close(self) -> None:
        """Closes the handle (take it out of the loop first) and frees the clock."""
        if self._clock:
            _lib.wakeup_loop_clock_free(self._clock)
            self._clock = ctypes.c_void_p()

    def __enter__(self) -> LoopClock:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


async def each(period: int, also_when_moved: bool = False) -> AsyncIterator[Start]:
    """The starts of ``period`` as they come, on the running asyncio loop's reader: no thread.

    The first is the start that local time is in now, so that a display draws at once. A loop
    that watches no handle (Windows' own, the proactor) is handed each start by the clock's own
    thread instead, as ``Clock`` calls it.
    """
    loop = asyncio.get_running_loop()
    starts: asyncio.Queue[Start] = asyncio.Queue()
    clock = LoopClock()
    try:
        clock.start(period, starts.put_nowait, also_when_moved)
        try:
            loop.add_reader(clock.fileno(), clock.dispatch)
        except NotImplementedError:
            clock.close()
            # Here, in this generator, so that its closing stops the thread and waits for it.
            def hand_over(start: Start) -> None:
                loop.call_soon_threadsafe(starts.put_nowait, start)

            with Clock(period, hand_over, also_when_moved) as threaded:
                threaded.start()
                yield threaded.now()
                while True:
                    yield await starts.get()
        try:
            yield clock.now()
            while True:
                yield await starts.get()
        finally:
            loop.remove_reader(clock.fileno())
    finally:
        clock.close()
