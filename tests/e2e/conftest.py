"""End-to-end tests of the brantle binary.

    /usr/bin/python3 -m pytest tests/e2e -q -n 2 --brantle build/brantle
    /usr/bin/python3 -m pytest tests/e2e -q -n 2 --brantle build-win/brantle.exe --wine

With --wine the program runs as `wine <exe>`; WINEPREFIX, WINEDEBUG and
WINEDLLOVERRIDES are taken from the environment (start a persistent
wineserver first).  Tests marked `concurrency` exercise several workers at the
same moment and are also run against a ThreadSanitizer build.
"""

import subprocess
from pathlib import Path

import pytest

from harness import Brantle, Target


def pytest_addoption(parser):
    group = parser.getgroup("brantle")
    group.addoption("--brantle", default="build/brantle",
                    help="path of the brantle binary under test")
    group.addoption("--wine", action="store_true",
                    help="run the binary (a Windows build) with wine")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "concurrency: several workers matching or switching files at the same moment")
    exe = Path(config.getoption("--brantle")).resolve()
    if not exe.is_file():
        raise pytest.UsageError(f"brantle binary not found: {exe}")


# Modules whose tests share one running program: all their tests go to one
# worker, so the program starts once.
ONE_PROCESS_MODULES = ("test_watcher.py", "test_follow.py", "test_rotation.py", "test_utf16.py")


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_make_scheduler(config, log):
    if config.getvalue("dist") != "load":
        return None
    from xdist.scheduler import LoadScopeScheduling

    class Scheduling(LoadScopeScheduling):
        def _split_scope(self, nodeid):
            module = nodeid.split("::", 1)[0]
            return module if module.endswith(ONE_PROCESS_MODULES) else nodeid

    return Scheduling(config, log)


@pytest.fixture(scope="session")
def target(request):
    cfg = request.config
    t = Target(Path(cfg.getoption("--brantle")).resolve(), cfg.getoption("--wine"))
    if t.wine:
        # The first Wine process of a prefix starts Wine's services, which
        # would inherit a test's pipes; start them here with no pipes at all.
        subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=t.base_env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180, check=False)
    return t


@pytest.fixture
def run(target, tmp_path):
    """Starts brantle in a fresh working directory.

        proc = run(tasks="Name|logs/*.log|ERROR\\n", lang="zh_CN.UTF-8")

    `tasks` (bytes or str) is written as tasks.txt unless None.  At the end the
    process is killed, and the test fails if the program printed anything on
    stderr or changed a tasks.txt that the test wrote.
    """
    started = []

    def start(tasks=None, lang=None, tz="UTC", env=None, workdir=None):
        wd = Path(workdir) if workdir else tmp_path
        wd.mkdir(parents=True, exist_ok=True)
        written = None
        if tasks is not None:
            written = tasks.encode() if isinstance(tasks, str) else tasks
            (wd / "tasks.txt").write_bytes(written)
        p = Brantle(target, wd, lang=lang, tz=tz, env=env)
        p.written_tasks = written
        started.append(p)
        return p.start()

    yield start

    problems = []
    for p in started:
        p.stop()
        err = p.stderr_lines()
        if err:
            problems.append(f"stderr: {b''.join(err)[:4000].decode('utf-8', 'replace')}")
        if p.proc.returncode == 66:
            problems.append("sanitizer reported an error (exit code 66)")
        if p.written_tasks is not None:
            now = (p.workdir / "tasks.txt").read_bytes()
            if now != p.written_tasks:
                problems.append(f"tasks.txt changed: {now[:500]!r}")
    assert not problems, "\n".join(problems)

