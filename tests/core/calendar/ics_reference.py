"""python3-icalendar and python3-recurring-ical-events as the calendar files test's reference.

  read <file>                 each VEVENT of the file as one JSON line, as icalendar reads it
  write <file>                writes a calendar with icalendar; prints one JSON line per event
                              saying what a reader must find in it
  expand <file> <from> <to>   the occurrences recurring-ical-events finds between two UTC
                              instants (ISO), one "uid key" line each
  time-parse <file>           "<seconds> <events>": parsing the file and walking its events,
                              reading it from disk and starting Python left out (the calendar
                              benchmark's reference)
"""
import json
import sys
import time
from datetime import date, datetime, timedelta, timezone

import icalendar
import recurring_ical_events

UTC = timezone.utc


def when(value):
    """A date as YYYY-MM-DD, a date-time as the UTC instant with milliseconds."""
    if isinstance(value, datetime):
        return value.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%S.000Z")
    return value.isoformat()


def read(path):
    with open(path, "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    for event in calendar.walk("VEVENT"):
        exdates = []
        for line in event.get("EXDATE", []) if isinstance(event.get("EXDATE"), list) else [event.get("EXDATE")]:
            if line is not None:
                exdates.extend(when(d.dt) for d in line.dts)
        attendees = event.get("ATTENDEE", [])
        if not isinstance(attendees, list):
            attendees = [attendees]
        alarms = [int(a["TRIGGER"].dt.total_seconds()) for a in event.walk("VALARM")]
        rrule = event.get("RRULE")
        print(json.dumps({
            "uid": str(event["UID"]),
            "summary": str(event.get("SUMMARY", "")),
            "description": str(event.get("DESCRIPTION", "")),
            "location": str(event.get("LOCATION", "")),
            "url": str(event.get("URL", "")),
            "start": when(event["DTSTART"].dt),
            "end": when(event["DTEND"].dt),
            "rrule": rrule.to_ical().decode() if rrule is not None else None,
            "exdates": exdates,
            "attendees": [[str(a.params.get("CN", "")), str(a)] for a in attendees],
            "alarms": alarms,
        }))


def write(path):
    calendar = icalendar.Calendar()
    calendar.add("prodid", "-//Reference//Test//EN")
    calendar.add("version", "2.0")
    expected = []

    def event(uid, **fields):
        e = icalendar.Event()
        e.add("uid", uid)
        e.add("dtstamp", datetime(2024, 1, 1, tzinfo=UTC))
        for name, value in fields.items():
            if name in ("dtstart", "dtend", "exdate") and isinstance(value, tuple):
                value, zone = value
                e.add(name, value, parameters={"TZID": zone})
            elif name == "alarms":
                for trigger in value:
                    alarm = icalendar.Alarm()
                    alarm.add("action", "DISPLAY")
                    alarm.add("description", "x")
                    alarm.add("trigger", trigger)
                    e.add_component(alarm)
            elif name == "attendees":
                for cn, email in value:
                    e.add("attendee", "mailto:" + email, parameters={"CN": cn} if cn else {})
            else:
                e.add(name, value)
        calendar.add_component(e)

    long_text = "Grüße, naïve café; " * 12 + "😀 end"
    event("tz@ref", summary="Berlin, 9; at\\home", dtstart=(datetime(2024, 7, 5, 9, 0), "Europe/Berlin"),
          dtend=(datetime(2024, 7, 5, 10, 30), "Europe/Berlin"), description="one\ntwo, three",
          location=long_text, rrule={"FREQ": "WEEKLY", "BYDAY": ["MO", "FR"], "COUNT": 6},
          exdate=([datetime(2024, 7, 8, 9, 0), datetime(2024, 7, 12, 9, 0)], "Europe/Berlin"),
          alarms=[timedelta(minutes=-15), timedelta(days=-1), timedelta(minutes=10)],
          attendees=[("Lee, Ann", "ann@example.org"), ("", "bob@example.org")])
    expected.append({"uid": "tz@ref", "title": "Berlin, 9; at\\home", "start": "2024-07-05T07:00:00.000Z",
                     "end": "2024-07-05T08:30:00.000Z", "allDay": False, "description": "one\ntwo, three",
                     "location": long_text, "rrule": "FREQ=WEEKLY;COUNT=6;BYDAY=MO,FR",
                     "exdates": ["2024-07-08T07:00:00.000Z", "2024-07-12T07:00:00.000Z"], "reminders": [15, 1440],
                     "attendees": [{"name": "Lee, Ann", "email": "ann@example.org"},
                                   {"name": "", "email": "bob@example.org"}]})
    event("ny@ref", summary="Gap", dtstart=(datetime(2024, 3, 10, 2, 30), "America/New_York"),
          duration=timedelta(hours=1, minutes=15))
    expected.append({"uid": "ny@ref", "title": "Gap", "start": "2024-03-10T07:30:00.000Z",
                     "end": "2024-03-10T08:45:00.000Z", "allDay": False})
    event("day@ref", summary="Holiday", dtstart=date(2024, 12, 24), dtend=date(2024, 12, 27),
          rrule={"FREQ": "YEARLY"}, exdate=date(2025, 12, 24))
    expected.append({"uid": "day@ref", "title": "Holiday", "start": "2024-12-24", "end": "2024-12-27",
                     "allDay": True, "rrule": "FREQ=YEARLY", "exdates": ["2025-12-24"]})
    event("utc@ref", summary="Monthly", dtstart=datetime(2024, 1, 31, 18, 0, tzinfo=UTC),
          dtend=datetime(2024, 1, 31, 18, 0, tzinfo=UTC), rrule={"FREQ": "MONTHLY", "BYMONTHDAY": [-1], "UNTIL":
                                                                  datetime(2024, 6, 30, 18, 0, tzinfo=UTC)})
    expected.append({"uid": "utc@ref", "title": "Monthly", "start": "2024-01-31T18:00:00.000Z",
                     "end": "2024-01-31T18:00:00.000Z", "rrule": "FREQ=MONTHLY;UNTIL=20240630T180000Z;BYMONTHDAY=-1"})
    event("cancelled@ref", summary="Off", dtstart=datetime(2024, 2, 1, 9, 0, tzinfo=UTC), status="CANCELLED")

    with open(path, "wb") as f:
        f.write(calendar.to_ical())
    for e in expected:
        print(json.dumps(e))


def expand(path, begin, end):
    with open(path, "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    start = datetime.fromisoformat(begin.replace("Z", "+00:00"))
    stop = datetime.fromisoformat(end.replace("Z", "+00:00"))
    for occurrence in recurring_ical_events.of(calendar).between(start, stop):
        print(str(occurrence["UID"]), when(occurrence["DTSTART"].dt))


def time_parse(path):
    with open(path, "rb") as f:
        data = f.read()
    started = time.perf_counter()
    events = icalendar.Calendar.from_ical(data).walk("VEVENT")
    print(f"{time.perf_counter() - started:.6f} {len(events)}")


def main():
    mode = sys.argv[1]
    if mode == "read":
        read(sys.argv[2])
    elif mode == "write":
        write(sys.argv[2])
    elif mode == "time-parse":
        time_parse(sys.argv[2])
    elif mode == "expand":
        expand(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit("unknown mode " + mode)


main()
