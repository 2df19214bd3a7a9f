"""Offsets and wall-clock resolutions from Python's zoneinfo, the reference the time-zone test
compares against. Prints, for each zone named on the command line:

  O <zone> <utc seconds> <offset seconds>         an instant every 5 days, 1970-2060
  L <zone> <local seconds> <utc seconds>          every 15 minutes of local time on the days
                                                  around each change of offset (fold 0: a
                                                  skipped time takes the offset before it, a
                                                  repeated one its first occurrence)
"""
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH = datetime(1970, 1, 1)


def main():
    out = sys.stdout
    for name in sys.argv[1:]:
        zone = ZoneInfo(name)
        t = datetime(1970, 1, 1, 12, tzinfo=timezone.utc)
        end = datetime(2060, 12, 31, tzinfo=timezone.utc)
        previous = None
        change_days = []
        while t < end:
            offset = int(t.astimezone(zone).utcoffset().total_seconds())
            out.write(f"O {name} {int(t.timestamp())} {offset}\n")
            if previous is not None and offset != previous:
                # The change happened in the last 5 days: find the day it did.
                day = t - timedelta(days=4)
                while day.astimezone(zone).utcoffset().total_seconds() == previous:
                    day += timedelta(days=1)
                change_days.append(day.astimezone(zone).replace(tzinfo=None).date())
            previous = offset
            t += timedelta(days=5)
        for day in change_days:
            local = datetime(day.year, day.month, day.day) - timedelta(days=1)
            stop = local + timedelta(days=3)
            while local < stop:
                utc = local.replace(tzinfo=zone, fold=0).timestamp()
                out.write(f"L {name} {int((local - EPOCH).total_seconds())} {int(utc)}\n")
                local += timedelta(minutes=15)


main()
