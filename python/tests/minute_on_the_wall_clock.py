"""The asyncio form over a real minute's start, on the wall clock: it waits up to a minute, so
it is not among the tests that pytest finds; tests/python_package.sh --wall-clock runs it."""

from __future__ import annotations

import asyncio
import time
from typing import List, Tuple

import pytest

import wakeup_clock


def test_asyncio_takes_the_next_minutes_start_on_time_with_one_wake(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    wakes = 0
    dispatch = wakeup_clock.LoopClock.dispatch

    def counted(clock: wakeup_clock.LoopClock) -> bool:
        nonlocal wakes
        wakes += 1
        return dispatch(clock)

    async def two() -> List[Tuple[wakeup_clock.Start, float]]:
        told: List[Tuple[wakeup_clock.Start, float]] = []
        async for start in wakeup_clock.each(wakeup_clock.minutes(1)):
            told.append((start, time.time()))
            if len(told) == 2:
                break
        return told

    monkeypatch.setattr(wakeup_clock.LoopClock, "dispatch", counted)
    (now, _), (start, told) = asyncio.run(asyncio.wait_for(two(), timeout=90))
    assert start.time == now.time + 60
    assert start.datetime.second == 0
    assert start.why == wakeup_clock.Why.PERIOD_BEGAN
    late = told - start.time
    # Late by a loaded machine's scheduling, not by a second or a minute.
    assert 0 <= late < 0.5, f"told {late:.3f} s after the minute's start"
    assert wakes == 1, f"{wakes} wakes for one minute"
    print(f"the minute's start told {late * 1000:.1f} ms after it, with one wake")
