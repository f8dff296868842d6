"""The Python package on the clock's shared library (WAKEUP_CLOCK_LIBRARY names the build's).

The tests that need time to pass run under a faked clock that runs fast, which CTest sets up
(FAKETIME); without it they take a few real seconds.
"""

from __future__ import annotations

import asyncio
import datetime
import errno
import os
import selectors
import threading
import time
from typing import Callable, List

import pytest

import wakeup_clock


def test_a_period_that_divides_no_day_is_a_value_error() -> None:
    with wakeup_clock.LoopClock() as clock:
        with pytest.raises(ValueError, match="divides no day"):
            clock.start(wakeup_clock.minutes(7), lambda start: None)
    with wakeup_clock.Clock(wakeup_clock.hours(5), lambda start: None) as threaded:
        with pytest.raises(ValueError, match="divides no day"):
            threaded.start()


def test_a_clock_runs_once() -> None:
    with wakeup_clock.Clock(wakeup_clock.SECOND, lambda start: None) as clock:
        clock.stop()
        with pytest.raises(wakeup_clock.ClockError, match="runs once"):
            clock.start()


def test_no_descriptor_left_is_an_os_error_with_its_errno() -> None:
    taken: List[int] = []
    try:
        while True:
            try:
                taken.append(os.open(os.devnull, os.O_RDONLY))
            except OSError:
                break
        with wakeup_clock.LoopClock() as clock:
            with pytest.raises(OSError) as raised:
                clock.start(wakeup_clock.SECOND, lambda start: None)
            assert raised.value.errno == errno.EMFILE
    finally:
        for descriptor in taken:
            os.close(descriptor)


@pytest.mark.parametrize(
    "period, field",
    [(wakeup_clock.SECOND, "microsecond"), (wakeup_clock.minutes(1), "second"),
     (wakeup_clock.hours(1), "minute"), (wakeup_clock.DAY, "hour")],
)
def test_the_time_now_is_its_periods_start(period: int, field: str) -> None:
    with wakeup_clock.LoopClock() as clock:
        clock.start(period, lambda start: None)
        now = clock.now()
    assert now.why == wakeup_clock.Why.PERIOD_BEGAN
    assert getattr(now.datetime, field) == 0
    assert now.datetime.timestamp() == now.time
    assert now.datetime.utcoffset() is not None
    assert now.time <= datetime.datetime.now().timestamp() < now.time + period


def test_a_loop_of_selectors_takes_each_second() -> None:
    told: List[wakeup_clock.Start] = []
    with wakeup_clock.LoopClock() as clock:
        clock.start(wakeup_clock.SECOND, told.append)
        with selectors.DefaultSelector() as selector:
            selector.register(clock.fileno(), selectors.EVENT_READ)
            while len(told) < 3:
                assert selector.select(timeout=10), "no start within 10 s"
                assert clock.dispatch()
        clock.stop()
        assert not clock.dispatch()
    assert [start.time - told[0].time for start in told] == [0, 1, 2]
    assert all(start.datetime.microsecond == 0 for start in told)


def test_a_threaded_clock_calls_from_its_own_thread() -> None:
    called = threading.Event()
    threads: List[threading.Thread] = []

    def handler(start: wakeup_clock.Start) -> None:
        threads.append(threading.current_thread())
        called.set()

    with wakeup_clock.Clock(wakeup_clock.SECOND, handler) as clock:
        clock.start()
        assert called.wait(timeout=10), "no call within 10 s"
    assert threads[0] is not threading.main_thread()


class _LoopWithoutReaders(asyncio.SelectorEventLoop):
    """A loop that watches no handle, as Windows' proactor loop: add_reader is not there."""

    def add_reader(self, *_: object) -> None:
        raise NotImplementedError


# On the loop's reader, no thread; on a loop without readers, from the clock's thread alone.
@pytest.mark.parametrize(
    "loop_of, threads_then",
    [(asyncio.new_event_loop, 1), (_LoopWithoutReaders, 2)],
    ids=["on-its-reader", "without-readers"],
)
def test_asyncio_takes_each_start_as_it_comes(
    loop_of: Callable[[], asyncio.AbstractEventLoop], threads_then: int
) -> None:
    threads: List[int] = []
    late: List[float] = []

    async def three() -> List[wakeup_clock.Start]:
        starts: List[wakeup_clock.Start] = []
        async for start in wakeup_clock.each(wakeup_clock.SECOND):
            starts.append(start)
            threads.append(len(os.listdir("/proc/self/task")))
            late.append(time.time() - start.time)
            if len(starts) == 3:
                break
        return starts

    loop = loop_of()
    try:
        began = time.time()
        starts = loop.run_until_complete(asyncio.wait_for(three(), timeout=10))
        loop.run_until_complete(loop.shutdown_asyncgens())
    finally:
        loop.close()
    # The first is the time now, at once; then each second's start, as it comes.
    assert starts[0].time <= began < starts[0].time + 1
    assert [start.time - starts[0].time for start in starts] == [0, 1, 2]
    assert threads == [threads_then] * 3, "a thread of asyncio's, or one more of the clock's"
    assert max(late[1:]) < 3, f"the loop woke late for a start: {late}"
    assert len(os.listdir("/proc/self/task")) == 1, "the clock's thread outlived the loop"
