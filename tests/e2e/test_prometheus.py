"""The metrics file in a real monitoring chain: Debian's node_exporter reads
brantle.prom from its text-file directory, Prometheus scrapes it every second
and evaluates the shipped rules (a copy with short windows, thresholds and no
`for:`), and Alertmanager sends what fires to a webhook served here. All on
the loopback, on free ports, started by the test.

POSIX only: the program runs in its systemd service mode (a notify socket of
the test's own), where counters are kept across a restart. The Windows
build's file is checked by the MSI check under Wine (packaging/check_msi.py);
windows_exporter does not run there.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from harness import Brantle, append, match, notice, write_new

RULES = Path(__file__).resolve().parents[2] / "packaging" / "brantle.rules.yml"
PROGRAMS = {
    "node_exporter": "prometheus-node-exporter",
    "prometheus": "prometheus",
    "alertmanager": "prometheus-alertmanager",
    "promtool": "promtool",
}
# How long a task may go without a poll in the test's rules: above the
# program's 10 s refresh of poll times, plus a poll and a scrape.
STALL_SECONDS = 16
# The window of increase() in the test's rules.
WINDOW = "8s"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=2):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read()


def wait_until(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        got = pred()
        if got:
            return got
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.2)


class Webhook:
    """Alertmanager's receiver: every alert of every notification, in order."""

    def __init__(self):
        self.alerts = []  # (time.monotonic(), alert dict)
        self.cond = threading.Condition()
        hook = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                with hook.cond:
                    for a in body["alerts"]:
                        hook.alerts.append((time.monotonic(), a))
                    hook.cond.notify_all()
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait(self, pred, timeout, what):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for when, a in self.alerts:
                    if pred(a):
                        return when, a
                left = deadline - time.monotonic()
                assert left > 0, f"no {what} at the webhook; got {[a for _, a in self.alerts]}"
                self.cond.wait(left)

    def since(self, t):
        with self.cond:
            return [a for when, a in self.alerts if when >= t]

    def close(self):
        self.server.shutdown()


def firing(name, **labels):
    def pred(a):
        return (a["status"] == "firing" and a["labels"].get("alertname") == name
                and all(a["labels"].get(k) == v for k, v in labels.items()))
    return pred


def test_rules(dest):
    """The shipped rules with short windows and thresholds, and no `for:`."""
    import yaml
    doc = yaml.safe_load(RULES.read_text())
    for group in doc["groups"]:
        for rule in group["rules"]:
            rule.pop("for", None)
            expr = re.sub(r"\[\d+m\]", f"[{WINDOW}]", rule["expr"])
            rule["expr"] = re.sub(r"seconds > \d+", f"seconds > {STALL_SECONDS}", expr)
    dest.write_text(yaml.safe_dump(doc))


test_rules.__test__ = False  # a helper, not a test


class Chain:
    """node_exporter, Prometheus and Alertmanager, and the webhook."""

    def __init__(self, root):
        self.root = root
        self.textfiles = root / "textfiles"
        self.textfiles.mkdir()
        self.hook = Webhook()
        self.procs = []
        ne, pr, am = free_port(), free_port(), free_port()
        self.prom_url = f"http://127.0.0.1:{pr}"
        self.ne_url = f"http://127.0.0.1:{ne}"
        test_rules(root / "rules.yml")
        (root / "alertmanager.yml").write_text(f"""
route:
  receiver: hook
  group_by: [alertname, task, keyword]
  group_wait: 0s
  group_interval: 1s
  repeat_interval: 1h
receivers:
  - name: hook
    webhook_configs:
      - url: http://127.0.0.1:{self.hook.port}/
        send_resolved: true
""")
        (root / "prometheus.yml").write_text(f"""
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: [{root / "rules.yml"}]
alerting:
  alertmanagers:
    - static_configs:
        - targets: ["127.0.0.1:{am}"]
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ["127.0.0.1:{ne}"]
""")
        self.start("node_exporter", "--collector.disable-defaults", "--collector.textfile",
                   f"--collector.textfile.directory={self.textfiles}",
                   f"--web.listen-address=127.0.0.1:{ne}")
        self.start("alertmanager", f"--config.file={root / 'alertmanager.yml'}",
                   f"--storage.path={root / 'am'}", f"--web.listen-address=127.0.0.1:{am}",
                   "--cluster.listen-address=")
        self.start("prometheus", f"--config.file={root / 'prometheus.yml'}",
                   f"--storage.tsdb.path={root / 'tsdb'}", f"--web.listen-address=127.0.0.1:{pr}",
                   "--rules.alert.resend-delay=1s")
        for url in (f"{self.ne_url}/metrics", f"http://127.0.0.1:{am}/-/ready", f"{self.prom_url}/-/ready"):
            wait_until(lambda: self.ready(url), 30, url)

    def start(self, name, *args):
        log = open(self.root / f"{name}.log", "wb")
        self.procs.append(subprocess.Popen([PROGRAMS[name], *args], stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=subprocess.STDOUT))
        log.close()

    @staticmethod
    def ready(url):
        try:
            get(url)
            return True
        except OSError:
            return False

    def query(self, expr):
        """The instant vector of expr: {labels as a frozenset: value}."""
        q = urllib.parse.urlencode({"query": expr})
        data = json.loads(get(f"{self.prom_url}/api/v1/query?{q}"))["data"]["result"]
        return {frozenset(r["metric"].items()): float(r["value"][1]) for r in data}

    def alerts(self, name):
        """Prometheus' own alerts of that name, pending or firing."""
        data = json.loads(get(f"{self.prom_url}/api/v1/alerts"))["data"]["alerts"]
        return [a for a in data if a["labels"].get("alertname") == name]

    def close(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.hook.close()


class Notify:
    """Stands in for systemd's notify socket; the messages are not looked at."""

    def __init__(self, path):
        self.path = str(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        while True:
            try:
                self.sock.recv(4096)
            except OSError:
                return

    def close(self):
        self.sock.close()


@pytest.fixture(scope="module")
def chain(tmp_path_factory, request):
    if request.config.getoption("--wine"):
        pytest.skip("the monitoring chain runs against the native build; the MSI check covers Windows")
    missing = [p for p in PROGRAMS.values() if not shutil.which(p)]
    if missing:
        pytest.skip(f"not installed: {' '.join(missing)} (tools/install-deps.sh installs them)")
    c = Chain(tmp_path_factory.mktemp("chain"))
    yield c
    c.close()


def promql_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def scraped_start(chain):
    got = chain.query("brantle_start_time_seconds")
    return next(iter(got.values())) if got else None


def test_match_stall_and_restart_through_the_chain(target, tmp_path, chain):
    wd = tmp_path / "work"
    wd.mkdir()
    write_new(wd / "logs" / "app.log", b"")
    # The keyword as written, with characters the format escapes.
    keyword = 'Disk "full" \\ now'
    # Broken: a directory of its pattern cannot be queried (a name too long
    # for the system, which fails even for root), so no poll of it can read.
    broken = "d" * 300
    (wd / "tasks.txt").write_text(f"App | logs/app.log | error,{keyword}\nNothing | nowhere/*.log | x\n"
                                  f"Broken | {broken}/*.log | x\n")
    notify = Notify(tmp_path / "notify.sock")
    env = {"NOTIFY_SOCKET": notify.path, "BRANTLE_METRICS_DIR": str(chain.textfiles)}
    prom = chain.textfiles / "brantle.prom"
    p = Brantle(target, wd, env=env).start()
    try:
        p.wait_line(notice("logs/app.log"))
        # The series are there, at 0, before the first match.
        wait_until(lambda: chain.query('brantle_matches_total{task="App"}'), 15, "the first scrape")
        subprocess.run(["promtool", "check", "metrics"], input=prom.read_bytes(), check=True,
                       capture_output=True)

        # A task that follows no file.
        chain.hook.wait(firing("BrantleTaskFollowsNoFile", task="Nothing"), 20, "no-file alert")

        # A match reaches the webhook with the task and the keyword as written.
        t0 = time.monotonic()
        append(wd / "logs" / "app.log", "the disk \"FULL\" \\ NOW here\n")
        p.wait_line(match("App", keyword, 'the disk "FULL" \\ NOW here'))
        when, _ = chain.hook.wait(firing("BrantleKeywordMatched", task="App", keyword=keyword), 30,
                                  "the match alert")
        print(f"match alert after {when - t0:.1f} s")
        assert not [a for a in chain.hook.since(0)
                    if a["labels"].get("alertname") == "BrantleKeywordMatched"
                    and a["labels"].get("keyword") != keyword], "an alert for a keyword that did not match"
        chain.hook.wait(lambda a: a["status"] == "resolved"
                        and a["labels"].get("alertname") == "BrantleKeywordMatched", 30,
                        "the match alert resolved once the window passed")

        # A plain restart: the counters go on from where they were, nothing
        # is read again, and no match alert follows.
        before = scraped_start(chain)
        broken_poll = chain.query('brantle_last_poll_timestamp_seconds{task="Broken"}')
        p.stop()
        restarted = time.monotonic()
        p = Brantle(target, wd, env=env).start()
        p.wait_line(notice("logs/app.log"))
        wait_until(lambda: (scraped_start(chain) or before) != before, 20, "the restarted run's file")
        # Long enough for a false increase to show in the rules' window.
        time.sleep(6)
        series = chain.query(f'brantle_matches_total{{task="App",keyword={promql_string(keyword)}}}')
        assert list(series.values()) == [1.0], series
        assert not chain.alerts("BrantleKeywordMatched"), chain.alerts("BrantleKeywordMatched")
        assert not [a for a in chain.hook.since(restarted) if firing("BrantleKeywordMatched")(a)]
        # A task that never read stays as old across the restart.
        assert chain.query('brantle_last_poll_timestamp_seconds{task="Broken"}') == broken_poll
        assert list(broken_poll.values())[0] < before + 1, (broken_poll, before)
        assert list(chain.query('brantle_read_errors_total{task="Broken"}').values())[0] > 0

        # A task made to stall: the whole process stopped.
        p.proc.send_signal(signal.SIGSTOP)
        t1 = time.monotonic()
        try:
            when, _ = chain.hook.wait(firing("BrantleTaskStalled", task="App"), STALL_SECONDS + 20,
                                      "the stall alert")
            print(f"stall alert {when - t1:.1f} s after the stop")
        finally:
            p.proc.send_signal(signal.SIGCONT)
        assert not [a for a in chain.hook.since(0) if firing("BrantleRecordsNotWritten")(a)]
        chain.hook.wait(firing("BrantleTaskStalled", task="Broken"), 5,
                        "the stall alert of the task that cannot read")
    finally:
        p.stop()
        notify.close()
    assert not p.stderr_lines()


def test_console_writes_the_metrics_file_only_when_asked(run, target, tmp_path):
    """A console run writes brantle.prom when BRANTLE_METRICS_DIR names a
    directory (counting from 0), replaced whole, with nothing else left there;
    without the variable it writes none. Both builds."""
    write_new(tmp_path / "logs" / "app.log", b"")
    (tmp_path / "prom").mkdir()
    prom = tmp_path / "prom" / "brantle.prom"
    p = run(tasks="App | logs/app.log | error\n", env={"BRANTLE_METRICS_DIR": "prom"})
    p.wait_line(notice("logs/app.log"))
    append(tmp_path / "logs" / "app.log", "an error\nfine\n")
    p.wait_line(match("App", "error", "an error"))
    text = lambda: prom.read_text() if prom.exists() else ""
    wait_until(lambda: 'brantle_matches_total{task="App",keyword="error"} 1' in text(), target.timeout,
               "the match counted in brantle.prom")
    assert 'brantle_lines_read_total{task="App"} 2\n' in text(), text()
    assert 'brantle_read_bytes_total{task="App"} 14\n' in text(), text()
    assert 'brantle_following{task="App"} 1\n' in text(), text()
    assert [x.name for x in prom.parent.iterdir()] == ["brantle.prom"]
    if shutil.which("promtool"):
        subprocess.run(["promtool", "check", "metrics"], input=prom.read_bytes(), check=True,
                       capture_output=True)
    p.stop()
    assert not (tmp_path / "state.dat").exists()

    other = tmp_path / "other"
    write_new(other / "logs" / "app.log", b"")
    q = run(tasks="App | logs/app.log | error\n", workdir=other)
    q.wait_line(notice("logs/app.log"))
    append(other / "logs" / "app.log", "an error\n")
    q.wait_line(match("App", "error", "an error"))
    q.stop()
    assert not list(other.rglob("*.prom*"))
