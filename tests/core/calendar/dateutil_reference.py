"""Expands repeating events with python-dateutil's rrule and zoneinfo, for the expansion test.

Reads one case per line (JSON) from the file named on the command line and prints, per case,
its id and the keys of the occurrences it finds, separated by spaces:

  {"id", "zone", "allDay", "start": "YYYY-MM-DDTHH:MM:SS" (wall clock), "durationMs",
   "lengthDays", "freq", "interval", "count", "until": "YYYYMMDD" | "YYYYMMDDTHHMMSSZ" | null,
   "byday": [[n, weekday 0=Sunday]], "bymonthday": [..], "exdates": [keys], "from", "to", "limit"}

With --time it prints only "<seconds> <occurrences>": the expansion's own time, reading the cases
and starting Python left out (the calendar benchmark's reference).

Wall-clock times resolve with fold 0 (a skipped time takes the offset before the shift, a
repeated one its first occurrence); weeks start on Sunday.
"""
import json
import sys
import time
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

from dateutil import rrule

FREQ = {"DAILY": rrule.DAILY, "WEEKLY": rrule.WEEKLY, "MONTHLY": rrule.MONTHLY, "YEARLY": rrule.YEARLY}
DAYS = [rrule.SU, rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR, rrule.SA]
UTC = timezone.utc


def ms(dt):
    return round(dt.timestamp() * 1000)


def until_of(text, zone):
    if text is None:
        return None
    y, m, d = int(text[0:4]), int(text[4:6]), int(text[6:8])
    if len(text) == 8:
        return datetime(y, m, d, 23, 59, 59, tzinfo=zone)
    return datetime(y, m, d, int(text[9:11]), int(text[11:13]), int(text[13:15]), tzinfo=UTC)


def expand(case):
    zone = ZoneInfo(case["zone"])
    start = datetime.fromisoformat(case["start"]).replace(tzinfo=zone, fold=0)
    byweekday = [DAYS[d](n) if n else DAYS[d] for n, d in case["byday"]] or None
    rule = rrule.rrule(FREQ[case["freq"]], dtstart=start, interval=case["interval"], count=case["count"],
                       until=until_of(case["until"], zone), byweekday=byweekday,
                       bymonthday=case["bymonthday"] or None, wkst=rrule.SU, cache=False)
    skipped = set(case["exdates"])
    begin, end = case["from"], case["to"]
    keys = []
    for seen, wall in enumerate(rule, start=1):
        if seen > 20000:
            break
        if case["allDay"]:
            day = wall.date()
            first = ms(datetime(day.year, day.month, day.day, tzinfo=zone))
            last_day = day + timedelta(days=case["lengthDays"])
            last = ms(datetime(last_day.year, last_day.month, last_day.day, tzinfo=zone))
            key = day.isoformat()
        else:
            first = ms(wall)
            last = first + case["durationMs"]
            key = datetime.fromtimestamp(first / 1000, UTC).strftime("%Y-%m-%dT%H:%M:%S.") + f"{first % 1000:03d}Z"
        if first >= end:
            break
        overlaps = last > begin if last > first else first >= begin
        if overlaps and key not in skipped:
            keys.append(key)
            if len(keys) >= case["limit"]:
                break
    return keys


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = [json.loads(line) for line in f]
    if "--time" in sys.argv[2:]:
        started = time.perf_counter()
        found = sum(len(expand(case)) for case in cases)
        print(f"{time.perf_counter() - started:.6f} {found}")
        return
    for case in cases:
        print(case["id"], *expand(case), flush=False)
    sys.stdout.flush()


main()
