#!/usr/bin/python3
"""Sample application-log writer for the brantle demo.

Appends realistic application-log lines to LOGDIR/app1.log every 0.3-0.7 s,
now and then with Error or Critical in assorted letter cases, and after
--rotate-after seconds rotates: it writes a closing line to app1.log and goes
on in app2.log, whose first lines (one of them an Error, written before the
watcher's next poll) the watcher reads from the start.  It stops on SIGTERM, after --duration seconds when given, or
as soon as the process that started it has gone (so it never outlives the
demo).  Standard library only.
"""

import argparse
import os
import random
import signal
import sys
import time

HOSTS = ["web-01", "web-02"]

COMPONENTS = {
    "http": ["http-nio-8080-exec-1", "http-nio-8080-exec-4", "http-nio-8080-exec-7"],
    "sched": ["scheduler-1", "scheduler-2"],
    "db": ["HikariPool-1", "db-writer"],
    "main": ["main"],
}

# (level, thread family, logger, message template); "{n}" style fields are
# filled from fill() below.
ROUTINE = [
    ("INFO", "http", "c.e.shop.OrderController", "POST /api/orders -> 201 in {ms} ms (order {order}, {items} items)"),
    ("INFO", "http", "c.e.shop.OrderController", "GET /api/orders/{order} -> 200 in {ms} ms"),
    ("INFO", "http", "c.e.shop.CartService", "cart {cart} updated: {items} items, total {amount} EUR"),
    ("DEBUG", "http", "c.e.shop.PriceCache", "cache hit for sku {sku} (age {age} s)"),
    ("DEBUG", "db", "c.e.db.ConnectionPool", "pool stats: total={pool}, active={active}, idle={idle}, waiting=0"),
    ("INFO", "sched", "c.e.jobs.ReportJob", "nightly-report chunk {chunk}/40 written ({rows} rows)"),
    ("INFO", "http", "c.e.auth.LoginService", "user u{user} signed in from 10.0.{net}.{hostpart}"),
    ("WARN", "http", "c.e.shop.PaymentClient", "payment gateway slow: {slow} ms for order {order}"),
    ("INFO", "sched", "c.e.jobs.StockSync", "stock sync: {rows} SKUs checked, {changed} changed"),
    ("WARN", "db", "c.e.db.ConnectionPool", "connection leak suspected, held for {age} s by {thread}"),
    ("INFO", "http", "c.e.shop.OrderController", "DELETE /api/cart/{cart} -> 204 in {ms} ms"),
    ("DEBUG", "main", "c.e.app.Metrics", "heap used {heap} MB of 2048 MB, gc pauses {gc} ms"),
]

# Lines that carry one of the default task's keywords, in assorted letter case.
ALARMING = [
    ("ERROR", "db", "c.e.db.ConnectionPool", "connection to db-primary:5432 failed after {ms} ms, retrying"),
    ("ERROR", "http", "c.e.shop.PaymentClient", "payment for order {order} declined by gateway: code 51"),
    ("WARN", "http", "c.e.shop.OrderController", "request {req} returned an error page to the client (HTTP 500)"),
    ("INFO", "sched", "c.e.jobs.ReportJob", "nightly-report finished with 1 Error, see chunk {chunk}"),
    ("FATAL", "main", "c.e.app.Watchdog", "CRITICAL: disk /var/lib/shop at 97% used"),
    ("WARN", "sched", "c.e.jobs.StockSync", "supplier feed marked Critical: {changed} SKUs out of stock"),
    ("ERROR", "http", "c.e.auth.LoginService", "token validation error for user u{user}: signature expired"),
    ("FATAL", "db", "c.e.db.Replication", "replica lag critical: {slow} ms behind primary"),
]

STACK = [
    "    at c.e.db.ConnectionPool.acquire(ConnectionPool.java:212)",
    "    at c.e.shop.OrderService.place(OrderService.java:88)",
]


def fill(template, rng):
    return template.format(
        ms=rng.randint(3, 480), order=rng.randint(10000, 99999), items=rng.randint(1, 9),
        cart=rng.randint(100, 999), amount=f"{rng.uniform(5, 400):.2f}",
        sku=f"SKU-{rng.randint(1000, 9999)}", age=rng.randint(1, 600),
        pool=20, active=rng.randint(1, 20), idle=rng.randint(0, 10),
        chunk=rng.randint(1, 40), rows=rng.randint(100, 5000), user=rng.randint(1000, 9999),
        net=rng.randint(0, 9), hostpart=rng.randint(2, 250), slow=rng.randint(2000, 9000),
        changed=rng.randint(0, 60), thread=rng.choice(COMPONENTS["http"]),
        heap=rng.randint(300, 1900), gc=rng.randint(1, 90), req=f"{rng.getrandbits(32):08x}",
        pid=rng.randint(1000, 60000), secs=f"{rng.uniform(2, 9):.3f}",
    )


def stamp():
    now = time.time()
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(now)) + f".{int(now * 1000) % 1000:03d}"


def line(entry, rng, host):
    level, family, logger, template = entry
    thread = rng.choice(COMPONENTS[family])
    return f"{stamp()} {level:<5} {host} [{thread}] {logger} - {fill(template, rng)}\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("logdir", help="directory that receives app1.log and app2.log")
    ap.add_argument("--rotate-after", type=float, default=15.0, help="seconds before switching to app2.log")
    ap.add_argument("--duration", type=float, default=0.0, help="stop after this many seconds (0: run until stopped)")
    ap.add_argument("--seed", type=int, default=None, help="random seed (default: varies)")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    host = rng.choice(HOSTS)
    parent = os.getppid()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    os.makedirs(args.logdir, exist_ok=True)
    started = time.monotonic()
    names = [os.path.join(args.logdir, "app1.log"), os.path.join(args.logdir, "app2.log")]
    current = 0
    out = open(names[current], "a", encoding="utf-8")

    def write(text):
        out.write(text)
        out.flush()

    # What a service prints when it comes up; it is there before the watcher
    # takes the file up, so it is never reported.
    write(line(("INFO", "main", "c.e.app.Application", "Starting shop-service 4.2.1 with PID {pid}"), rng, host))
    write(line(("INFO", "main", "c.e.app.Application", "Started in {secs} s, listening on :8080"), rng, host))

    try:
        while True:
            elapsed = time.monotonic() - started
            if args.duration and elapsed >= args.duration:
                break
            if os.getppid() != parent:
                break
            if current == 0 and elapsed >= args.rotate_after:
                write(line(("INFO", "main", "c.e.app.LogRotator", "rotating log, continuing in app2.log"), rng, host))
                out.close()
                current = 1
                out = open(names[current], "a", encoding="utf-8")
                # Written at once into the new file, before the watcher's next
                # poll finds it: reported all the same, after its notice.
                write(line(("INFO", "main", "c.e.app.LogRotator", "log continued from app1.log"), rng, host))
                write(line(("ERROR", "main", "c.e.app.Application",
                            "cache warm-up failed for region eu-west, continuing without it"), rng, host))
            if rng.random() < 0.25:
                entry = rng.choice(ALARMING)
                text = line(entry, rng, host)
                if entry[0] == "ERROR" and entry[1] == "db" and rng.random() < 0.5:
                    text += "".join(s + "\n" for s in STACK)
                write(text)
            else:
                write(line(rng.choice(ROUTINE), rng, host))
            time.sleep(rng.uniform(0.3, 0.7))
    finally:
        out.close()


if __name__ == "__main__":
    main()
