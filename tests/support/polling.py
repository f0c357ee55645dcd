#!/usr/bin/env python3
"""Waiting for a state in a test, never for a time: the machine may be fast or slow."""
import time


def wait_for(predicate, seconds, interval=0.2):
    """What predicate gives once it gives something true, asked again every interval; None
    when it has given nothing true for seconds (a generous bound, not a pace)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return None
